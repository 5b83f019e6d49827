// "formats.json" and the legacy "prompt-templates.json": a formats file that decodes is
// written back and read again unchanged.
#include "FuzzQt.h"

#include "formats/FormatLibrary.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Content = FormatLibrary::FileContent;
    const QByteArray input = fuzz::bytes(data, size);
    QString error;
    if (const auto content = FormatLibrary::decodeFile(input, error)) {
        fuzz::roundTrip(*content, FormatLibrary::encodeFile, FormatLibrary::decodeFile, [](const Content& a, const Content& b) {
            return a.overrides == b.overrides && a.userFormats == b.userFormats;
        });
    }
    (void)FormatLibrary::decodeTemplates(input, error);
    return 0;
}
