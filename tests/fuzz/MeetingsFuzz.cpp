// "meetings.json": a file that decodes is written back and read again unchanged.
#include "FuzzQt.h"

#include "notes/record/MeetingsFile.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::storeRoundTrip(data, size, MeetingsFile::decode, MeetingsFile::encode);
    return 0;
}
