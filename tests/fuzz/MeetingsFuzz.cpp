// "meetings.json": a file that decodes is written back and read again unchanged, and the
// fast reading of the written form agrees with the general one on every input.
#include "FuzzQt.h"

#include "notes/record/MeetingsFile.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::storeRoundTrip(data, size, MeetingsFile::decode, MeetingsFile::encode);
    const QByteArray json = fuzz::bytes(data, size);
    QString fastError, generalError;
    const auto fast = MeetingsFile::decode(json, fastError);
    const auto general = MeetingsFile::decodeInGeneral(json, generalError);
    if (fast != general || fastError != generalError) __builtin_trap();
    return 0;
}
