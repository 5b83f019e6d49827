/*
 * Reads and writes both selections through the compositor's data-control protocol. A write creates
 * a Source that keeps the content in memory until the compositor cancels it; each send event is
 * answered from there by a PipeWriter. For reading, events record the offers and their types, and
 * the bytes come through one pipe per type, which finish() empties within a time limit. While a
 * Source of ours holds a selection, reads are answered from it directly: finish() blocks without
 * handling Wayland events, so a request to ourselves would go unanswered until the time ran out.
 */
#include "platform/clipboard/WaylandPasteboard.h"

#include "platform/log/Logger.h"
#include "platform/wayland/WaylandConnection.h"

#include <wayland/ext-data-control-v1-client.h>
#include <wayland/wlr-data-control-unstable-v1-client.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The two protocols have the same requests and events with the same opcodes and
// arguments; only the interfaces of the objects they create differ. So one code path
// serves both: objects are created through the protocol the manager belongs to, and every
// later request goes through the wlroots names.

namespace mb {

namespace {

const Logger& log() { return Logger::general(); }

// Plain-text types, the preferred one first; the text is offered under all of them.
const QStringList textTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                               QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT")};

// One text becomes five representations with the same bytes, so a reader gets it under whichever
// of these types it asks for.
PasteboardItem textItem(const QString& text) {
    PasteboardItem item;
    const QByteArray utf8 = text.toUtf8();
    for (const QString& type : textTypes) item.append({type, utf8});
    return item;
}

// Writes one answer to a reader without ever blocking: what the pipe takes now, the rest
// when the reader has read, until all is written, the reader goes away or the time is up.
class PipeWriter : public QObject {
public:
    // Takes over the descriptor. An answer that fits into the pipe is finished here, with no
    // notifier or timer; deleteLater leaves the object valid until control is back in the event
    // loop.
    PipeWriter(int fd, QByteArray bytes, QObject* parent) : QObject(parent), fd_(fd), bytes_(std::move(bytes)) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (writeSome()) return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { writeSome(); });
        // The time runs from the start of the answer, and progress does not extend it. The timer
        // is tied to this object and goes away with it.
        QTimer::singleShot(WaylandPasteboard::sendTimeout, this, [this] {
            log().notice("⌨️ Clipboard: a program asked for the clipboard and stopped reading it — given up");
            finish();
        });
    }
    ~PipeWriter() override {
        // Covers a pasteboard destroyed in the middle of an answer, which deletes its writers as
        // children. After finish() the descriptor is -1 and is not closed twice.
        if (fd_ >= 0) close(fd_);
    }

private:
    // True when the writing is over.
    bool writeSome() {
        // Empty content skips the loop and just closes the pipe, which the reader sees as the end
        // of the data.
        while (offset_ < bytes_.size()) {
            const ssize_t n = ::write(fd_, bytes_.constData() + offset_, size_t(bytes_.size() - offset_));
            if (n > 0) {
                offset_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The pipe is full; the notifier calls again once the reader has made room.
            if (n < 0 && errno == EAGAIN) return false;
            break;  // the reader went away
        }
        finish();
        return true;
    }
    void finish() {
        // The notifier must stop before the descriptor is closed, because the system may give the
        // same number to another file at once. Deletion is deferred since this can run inside the
        // notifier's own signal.
        if (notifier_) notifier_->setEnabled(false);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        deleteLater();
    }

    int fd_;
    QByteArray bytes_;
    qsizetype offset_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

// Its address is the user data of the source's listener, so it must not move. sources_ therefore
// holds pointers, and growth of that list leaves the objects where they are.
struct WaylandPasteboard::Source {
    WaylandPasteboard* owner = nullptr;
    zwlr_data_control_source_v1* proxy = nullptr;
    PasteboardItem representations;
};

// The static functions libwayland calls, each getting its object back from the data pointer. A new
// offer is announced first, its types follow one by one, and a selection event then says what the
// offer is for.
struct WaylandPasteboard::Listeners {
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        self->offerTypes_.insert(offer, {});
        // The listener has to be in place before the next event is handled, or the types that
        // follow the announcement would be lost.
        zwlr_data_control_offer_v1_add_listener(offer, &offerEvents, self);
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        // The old offer is dropped before the new one is stored, as its pointer would be lost
        // otherwise. A null offer means an empty clipboard.
        if (self->clipboardOffer_ != offer) self->dropOffer(self->clipboardOffer_);
        self->clipboardOffer_ = offer;
        ++self->changeCount_;
    }
    static void finished(void* data, zwlr_data_control_device_v1*) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        // Only the flag is set here. isUsable() then answers false, and the protocol objects stay
        // until the destructor.
        self->finished_ = true;
        log().notice("⌨️ Clipboard: the compositor ended our clipboard access");
    }
    static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        // Unlike the clipboard's, a change of the primary selection does not move the change
        // count.
        if (self->primaryOffer_ != offer) self->dropOffer(self->primaryOffer_);
        self->primaryOffer_ = offer;
    }
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        auto it = self->offerTypes_.find(offer);
        // Types are taken only for offers still recorded. They keep the order in which the owner
        // named them, without repeats.
        if (it == self->offerTypes_.end()) return;
        const QString t = QString::fromUtf8(type);
        if (!it->contains(t)) it->append(t);
    }
    static void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
        auto* source = static_cast<Source*>(data);
        source->owner->onSend(source, type, fd);
    }
    static void cancelled(void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        source->owner->onCancelled(source);
    }

    // The functions must stand in the order of the protocol's events. libwayland keeps the pointer
    // to each table, so the tables have to outlive the objects, which static storage ensures.
    static constexpr zwlr_data_control_device_v1_listener deviceEvents = {dataOffer, selection, finished,
                                                                          primarySelection};
    static constexpr zwlr_data_control_offer_v1_listener offerEvents = {offerType};
    static constexpr zwlr_data_control_source_v1_listener sourceEvents = {send, cancelled};
};

// Tries the ext protocol first and the wlroots one second, and returns null when neither can be
// used, so the caller can turn to another clipboard.
std::unique_ptr<WaylandPasteboard> WaylandPasteboard::create(WaylandConnection& connection, QObject* parent) {
    if (!connection.isAlive() || !connection.seat()) return nullptr;
    // A reader that closes its pipe early must not end this process.
    struct sigaction current {};
    // The signal is ignored only when it still has its default action, so a handler set elsewhere
    // in the program is kept. A write to a closed pipe then fails with an error, which PipeWriter
    // takes as the end.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    if (auto* ext = static_cast<ext_data_control_manager_v1*>(connection.bind(&ext_data_control_manager_v1_interface, 1)))
        return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(
            connection, reinterpret_cast<zwlr_data_control_manager_v1*>(ext), true, parent));
    std::uint32_t version = 0;
    const auto offered = connection.global(zwlr_data_control_manager_v1_interface.name);
    if (!offered || offered->version < 2) return nullptr;  // version 1 has no primary selection
    auto* wlr = static_cast<zwlr_data_control_manager_v1*>(
        connection.bind(&zwlr_data_control_manager_v1_interface, 2, &version));
    if (!wlr) return nullptr;
    return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(connection, wlr, false, parent));
}

WaylandPasteboard::WaylandPasteboard(WaylandConnection& connection, zwlr_data_control_manager_v1* manager, bool ext,
                                     QObject* parent)
    : QObject(parent), connection_(connection), manager_(manager), ext_(ext),
      protocol_(ext ? QStringLiteral("ext-data-control-v1") : QStringLiteral("wlr-data-control-unstable-v1")) {
    if (ext_)
        device_ = reinterpret_cast<zwlr_data_control_device_v1*>(ext_data_control_manager_v1_get_data_device(
            reinterpret_cast<ext_data_control_manager_v1*>(manager_), connection_.seat()));
    else
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, connection_.seat());
    // The listener must be set before the roundtrip below, whose events already fill the offers
    // and the change count while the constructor runs.
    zwlr_data_control_device_v1_add_listener(device_, &Listeners::deviceEvents, this);
    // The current selections arrive right after the device is made.
    connection_.roundtrip();
}

WaylandPasteboard::~WaylandPasteboard() {
    // The pipes are closed whatever state the connection is in; the protocol objects are destroyed
    // only while it is alive.
    dropTransfers();
    if (!connection_.isAlive()) return;
    dropOffer(clipboardOffer_);
    dropOffer(primaryOffer_);
    for (auto& s : sources_) zwlr_data_control_source_v1_destroy(s->proxy);
    zwlr_data_control_device_v1_destroy(device_);
    zwlr_data_control_manager_v1_destroy(manager_);
    connection_.flush();
}

bool WaylandPasteboard::isUsable() const { return !finished_ && connection_.isAlive(); }

// Forgets the offer everywhere before destroying it. A later offer may be given the same address,
// so a pointer left in transfersOffer_ could make old pipes pass for the new content.
void WaylandPasteboard::dropOffer(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    if (offer == transfersOffer_) dropTransfers();
    offerTypes_.remove(offer);
    if (offer == clipboardOffer_) clipboardOffer_ = nullptr;
    if (offer == primaryOffer_) primaryOffer_ = nullptr;
    zwlr_data_control_offer_v1_destroy(offer);
}

// Both selections are written through here. Nothing happens when the clipboard is no longer
// usable, and the caller is not told.
void WaylandPasteboard::setSource(const PasteboardItem& representations, bool primary) {
    if (!isUsable()) return;
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->representations = representations;
    if (ext_)
        source->proxy = reinterpret_cast<zwlr_data_control_source_v1*>(
            ext_data_control_manager_v1_create_data_source(reinterpret_cast<ext_data_control_manager_v1*>(manager_)));
    else
        source->proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source->proxy, &Listeners::sourceEvents, source.get());
    // All types have to be named before the source becomes a selection; the protocol does not
    // allow adding any afterwards.
    for (const PasteboardRepresentation& r : representations)
        zwlr_data_control_source_v1_offer(source->proxy, r.type.toUtf8().constData());
    // The member points to the new source before the roundtrip below. When the older source's
    // cancellation arrives there, onCancelled finds a different pointer and leaves the new one in
    // place.
    if (primary) {
        zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
        primarySource_ = source.get();
    } else {
        zwlr_data_control_device_v1_set_selection(device_, source->proxy);
        clipboardSource_ = source.get();
    }
    // Stored before any event is handled, since another program may take the selection at that
    // moment and the new source would then be cancelled during the roundtrip.
    sources_.push_back(std::move(source));
    // The older source's cancellation and the new selection are here before this returns,
    // so the change count read next already counts this write.
    connection_.roundtrip();
}

// Comes when another program takes the selection or a newer write of ours replaces it. In the
// first case the pointer is cleared and reads go to the offer from then on. The last line frees
// the source, so nothing may use it afterwards.
void WaylandPasteboard::onCancelled(Source* source) {
    if (clipboardSource_ == source) clipboardSource_ = nullptr;
    if (primarySource_ == source) primarySource_ = nullptr;
    zwlr_data_control_source_v1_destroy(source->proxy);
    std::erase_if(sources_, [source](const std::unique_ptr<Source>& s) { return s.get() == source; });
}

void WaylandPasteboard::onSend(Source* source, const char* type, int fd) {
    // Only other programs ask the compositor for content of ours: our own looks are
    // answered from the source itself.
    ++reads_;
    const QString wanted = QString::fromUtf8(type);
    for (const PasteboardRepresentation& r : source->representations) {
        if (r.type != wanted) continue;
        // The writer holds the bytes itself, so the source may be cancelled while a slow reader is
        // still being served.
        new PipeWriter(fd, r.data, this);
        return;
    }
    // A type we never offered gets an empty answer: closing the descriptor ends the reader's wait.
    close(fd);
}

// Asks the owner for one type and returns the reading end of the pipe. The request is only queued
// here, so the connection must be flushed before anyone waits for the answer.
WaylandPasteboard::Transfer WaylandPasteboard::startTransfer(zwlr_data_control_offer_v1* offer,
                                                             const QString& type) const {
    Transfer t;
    t.type = type;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        t.done = true;
        return t;
    }
    zwlr_data_control_offer_v1_receive(offer, type.toUtf8().constData(), fds[1]);
    // libwayland has made its own duplicate of the writing end for the request. Ours must be
    // closed, or the pipe would never report the end of the data.
    close(fds[1]);
    t.fd = fds[0];
    return t;
}

// Waits for one transfer but reads from all that are open, so the others progress in the same
// time. With three types under way, waiting for the first may complete the other two, and later
// calls for those return without waiting. Each call has its own readTimeout.
std::optional<QByteArray> WaylandPasteboard::finish(std::vector<Transfer>& transfers, qsizetype wanted) const {
    connection_.flush();
    const QDeadlineTimer deadline(readTimeout, Qt::PreciseTimer);
    const auto total = [&] {
        qint64 sum = 0;
        for (const Transfer& t : transfers) sum += t.bytes.size();
        return sum;
    };
    char buffer[65536];
    while (!transfers[size_t(wanted)].done && !deadline.hasExpired()) {
        // Rebuilt on every pass, as finished transfers drop out. With transfer 0 done and 1 and 2
        // open, which holds {1, 2}, so polls[0] belongs to transfer 1.
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < transfers.size(); ++i)
            if (!transfers[i].done) {
                polls.push_back({transfers[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        // The wait is at least 1 ms, because a timeout of 0 would make poll return at once.
        const int ready = poll(polls.data(), nfds_t(polls.size()), int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready <= 0) continue;
        for (size_t k = 0; k < polls.size(); ++k) {
            // Not only readable data counts: when the owner has closed its end, read returns 0 and
            // the transfer is done.
            if (!polls[k].revents) continue;
            Transfer& t = transfers[which[k]];
            const ssize_t n = ::read(t.fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // The limit applies to all transfers together. With 10 bytes left and 4096 read, only
            // 10 are kept and the limit is reached.
            if (n > 0) t.bytes.append(buffer, qsizetype(std::min<qint64>(n, readLimit - total())));
            // Past the bound every transfer stops: the caller only needs to see it is too large.
            if (n <= 0 || total() >= readLimit) {
                t.done = true;
                close(t.fd);
                t.fd = -1;
            }
            if (total() >= readLimit)
                for (Transfer& other : transfers)
                    if (!other.done) {
                        other.done = true;
                        close(other.fd);
                        other.fd = -1;
                    }
        }
    }
    Transfer& t = transfers[size_t(wanted)];
    // Only the wanted transfer is given up; the others stay open for later calls. This call
    // returns nothing, even if part of the content had arrived.
    if (!t.done) {
        log().debug("⌨️ Clipboard: the owner did not answer within {}ms", qint64(readTimeout.count()));
        close(t.fd);
        t.fd = -1;
        t.done = true;
        return std::nullopt;
    }
    if (t.bytes.isEmpty()) return std::nullopt;
    return t.bytes;
}

// Fetches one type with a transfer of its own. finish() closes the descriptor both on completion
// and on a timeout, so nothing is left to clean up here.
std::optional<QByteArray> WaylandPasteboard::receive(zwlr_data_control_offer_v1* offer, const QString& type) const {
    if (!offer || !isUsable()) return std::nullopt;
    std::vector<Transfer> one{startTransfer(offer, type)};
    if (one[0].done) return std::nullopt;
    return finish(one, 0);
}

// Closes the pipes itemTypes() opened ahead of time and have not been read to their end. An owner
// still writing to one then finds it closed.
void WaylandPasteboard::dropTransfers() const {
    for (Transfer& t : transfers_)
        if (t.fd >= 0) close(t.fd);
    transfers_.clear();
    transfersOffer_ = nullptr;
}

std::optional<QString> WaylandPasteboard::textOf(const Source* source, zwlr_data_control_offer_v1* offer) const {
    if (source) {
        for (const QString& type : textTypes)
            for (const PasteboardRepresentation& r : source->representations)
                if (r.type == type) return QString::fromUtf8(r.data);
        return std::nullopt;
    }
    if (!offer) return std::nullopt;
    const QStringList offered = offerTypes_.value(offer);
    // Types are tried in our order of preference, not the owner's. When one brings nothing the
    // next is tried, and each try may wait for the whole readTimeout.
    for (const QString& type : textTypes)
        if (offered.contains(type))
            if (const auto bytes = receive(offer, type)) return QString::fromUtf8(*bytes);
    return std::nullopt;
}

std::optional<QString> WaylandPasteboard::string() const { return textOf(clipboardSource_, clipboardOffer_); }

std::optional<QString> WaylandPasteboard::primaryString() const { return textOf(primarySource_, primaryOffer_); }

QList<QStringList> WaylandPasteboard::itemTypes() const {
    QStringList types;
    if (clipboardSource_) {
        for (const PasteboardRepresentation& r : clipboardSource_->representations) types << r.type;
    } else if (clipboardOffer_) {
        types = offerTypes_.value(clipboardOffer_);
        // Listing the types also requests the content of each, so that the data() calls which
        // usually follow share the waiting time. Pipes from an earlier listing are closed first,
        // along with anything already read from them.
        dropTransfers();
        if (isUsable()) {
            transfersOffer_ = clipboardOffer_;
            for (const QString& type : types) transfers_.push_back(startTransfer(clipboardOffer_, type));
            // Sends the requests now, so the owner can start writing before data() is called.
            connection_.flush();
        }
    }
    if (types.isEmpty()) return {};
    return {types};
}

std::optional<QByteArray> WaylandPasteboard::data(qsizetype item, const QString& type) const {
    if (item != 0) return std::nullopt;
    if (clipboardSource_) {
        // Empty content of our own counts as none, just as finish() treats empty content from
        // another program.
        for (const PasteboardRepresentation& r : clipboardSource_->representations)
            if (r.type == type) return r.data.isEmpty() ? std::nullopt : std::optional<QByteArray>(r.data);
        return std::nullopt;
    }
    // With an empty clipboard the offer is null and has no recorded types, so the call ends here.
    if (!offerTypes_.value(clipboardOffer_).contains(type)) return std::nullopt;
    // Transfers opened by itemTypes() are used only if they belong to the current offer. Without
    // such a listing, the type is requested by itself below.
    if (transfersOffer_ == clipboardOffer_)
        for (size_t i = 0; i < transfers_.size(); ++i)
            if (transfers_[i].type == type) {
                return finish(transfers_, qsizetype(i));
            }
    return receive(clipboardOffer_, type);
}

void WaylandPasteboard::replaceWithString(const QString& text) { setSource(textItem(text), false); }

void WaylandPasteboard::offerAsPrimary(const QString& text) { setSource(textItem(text), true); }

std::optional<PasteboardItem> WaylandPasteboard::primaryItem() const {
    if (primarySource_) return primarySource_->representations;
    if (!primaryOffer_ || !isUsable()) return std::nullopt;
    // Every type at once, as for the clipboard, so the whole reading takes one transfer's time.
    const QStringList types = offerTypes_.value(primaryOffer_);
    // Kept apart from transfers_, so reading the primary selection does not disturb clipboard
    // transfers still under way.
    std::vector<Transfer> transfers;
    for (const QString& type : types) transfers.push_back(startTransfer(primaryOffer_, type));
    PasteboardItem item;
    for (size_t i = 0; i < transfers.size(); ++i) {
        // The first wait usually collects much of the rest too. A type that brings nothing is left
        // out and does not spoil the others.
        if (const auto bytes = finish(transfers, qsizetype(i))) item.append({transfers[i].type, *bytes});
    }
    for (Transfer& t : transfers)
        if (t.fd >= 0) close(t.fd);
    if (item.isEmpty()) return std::nullopt;
    return item;
}

void WaylandPasteboard::replacePrimaryWithItem(const PasteboardItem& item) { setSource(item, true); }

void WaylandPasteboard::replaceWithItems(const QList<PasteboardItem>& items) {
    // The clipboard holds one item; later items' types join it unless already there.
    PasteboardItem merged;
    // The order of the items decides: image/png in the first item is kept, and a second image/png
    // in a later one is passed over.
    for (const PasteboardItem& item : items)
        for (const PasteboardRepresentation& r : item)
            if (std::none_of(merged.begin(), merged.end(), [&](const auto& m) { return m.type == r.type; }))
                merged.append(r);
    setSource(merged, false);
}

}  // namespace mb
