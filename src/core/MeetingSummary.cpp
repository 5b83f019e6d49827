// A plain record; this unit gives the library its object file.
#include "core/MeetingSummary.h"
