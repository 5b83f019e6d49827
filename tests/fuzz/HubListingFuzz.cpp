// The hub's answers: a listing page is read or refused, and every file it accepts has a safe
// path, a byte count a double holds exactly (or none) and a digest in lower-case hex (or
// none); a revision's information gives a full commit id or is refused. The same input goes
// to both readers.
#include "FuzzSupport.h"

#include "platform/paths/Paths.h"
#include "runtimes/hub/HubError.h"
#include "runtimes/hub/HubListing.h"

#include <QRegularExpression>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    try {
        for (const HubFile& f : HubListing::readPage(input)) {
            const std::string path = f.path.toStdString();
            fuzz::check(Paths::isSafeRelativePath(f.path), "an unsafe path was accepted: " + path);
            fuzz::check(f.size >= -1 && f.size <= (qint64(1) << 53), "a size out of range was accepted for " + path);
            fuzz::check(f.sha256.isEmpty() || digest.match(f.sha256).hasMatch(), "a malformed digest was accepted for " + path);
        }
    } catch (const HubError&) {
    }
    try {
        const QString commit = HubListing::readCommit(input);
        fuzz::check(HubListing::isCommitId(commit), "a malformed commit was accepted: " + commit.toStdString());
    } catch (const HubError&) {
    }
    return 0;
}
