#include "platform/tray/fakes/FakeTrayIcon.h"
