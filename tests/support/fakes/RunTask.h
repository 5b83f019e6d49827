#pragma once

// Tests wait for tasks the way blocking product code does.
#include "support/AsyncTestSupport.h"
