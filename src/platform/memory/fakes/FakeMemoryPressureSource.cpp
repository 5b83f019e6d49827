#include "platform/memory/fakes/FakeMemoryPressureSource.h"
