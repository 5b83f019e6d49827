// The monitor is header-only; this unit gives the library its object file.
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
