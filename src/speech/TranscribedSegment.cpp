// The speech records are plain values; this unit gives the library its object file.
#include "speech/TranscribedSegment.h"
#include "speech/TranscriptionEngineProtocol.h"
