#include "core/AppStatus.h"
