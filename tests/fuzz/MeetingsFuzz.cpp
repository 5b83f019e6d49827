// "meetings.json": a file that decodes is written back and read again unchanged, and read in
// parts it gives the sessions of the whole, or nothing where the whole does not read.
#include "FuzzQt.h"

#include "notes/record/MeetingsFile.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::storeRoundTrip(data, size, MeetingsFile::decode, MeetingsFile::encode);
    const QByteArray json = fuzz::bytes(data, size);
    QString error;
    const auto whole = MeetingsFile::decodeInGeneral(json, error);
    for (const int parts : {2, 5})
        if (const auto inParts = MeetingsFile::decodeInParts(json, parts); inParts && inParts != whole) __builtin_trap();
    return 0;
}
