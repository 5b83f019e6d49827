// "history.json": a file that decodes is written back and read again unchanged.
#include "FuzzQt.h"

#include "history/TranscriptionHistory.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::storeRoundTrip(data, size, TranscriptionHistory::decodeEntries, TranscriptionHistory::encodeEntries);
    return 0;
}
