#include "sessions/MeetingStore.h"
