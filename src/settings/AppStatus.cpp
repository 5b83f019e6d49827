#include "settings/AppStatus.h"
