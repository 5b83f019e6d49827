// The update feed: a feed is read as an offer or refused, and build texts compare as an
// order (never both newer than each other). After the feed, a NUL and the running build.
#include "FuzzSupport.h"

#include "platform/updates/UpdateFeed.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const size_t split = input.find('\0');
    const QByteArray feed(input.data(), qsizetype(std::min(split, input.size())));
    const QString running = split == std::string_view::npos ? QStringLiteral("1")
                                                            : QString::fromUtf8(input.data() + split + 1, qsizetype(input.size() - split - 1));
    if (const auto offer = UpdateFeed::readFeed(feed)) {
        fuzz::check(!offer->build.isEmpty() && !offer->displayVersion.isEmpty(), "an offer without a build or version");
        const bool newer = isNewerBuild(offer->build, running), older = isNewerBuild(running, offer->build);
        fuzz::check(!(newer && older), "two builds each newer than the other");
        fuzz::check(!isNewerBuild(offer->build, offer->build), "a build newer than itself");
    }
    return 0;
}
