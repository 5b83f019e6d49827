// The side file of a session's audio spill: one that decodes is written back and read
// again unchanged.
#include "FuzzQt.h"

#include "audio/MeetingAudioBuffer.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Metadata = MeetingAudioBuffer::SpillMetadata;
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1740830400, Qt::UTC);
    auto decode = [](const QByteArray& json, QString& why) { return Metadata::decode(json, now, &why); };
    QString why;
    if (const auto metadata = decode(fuzz::bytes(data, size), why))
        fuzz::roundTrip(*metadata, [](const Metadata& m) { return m.encode(); }, decode);
    return 0;
}
