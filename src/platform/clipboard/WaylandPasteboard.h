#pragma once

#include "platform/clipboard/PasteboardWriting.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace mb {

class WaylandConnection;

// The clipboard through the compositor's data-control protocol on a Wayland connection of
// ours: ext-data-control-v1, else wlroots' data-control at version 2. It reads and writes
// the clipboard and the primary selection whatever window has the focus. The change count
// moves on every selection event; another program's content is read over a pipe within a
// time and size bound; content of ours is sent without blocking, and every send is a read
// by another program. Main thread only.
class WaylandPasteboard : public QObject, public PasteboardWriting {
    Q_OBJECT
public:
    // How long one read of another program's content may take, and how much of it is read
    // at most (one byte beyond the largest kept contents, so the caller sees it is too large).
    static constexpr std::chrono::milliseconds readTimeout{150};
    static constexpr qint64 readLimit = 52428800 + 1;
    // A reader that stops reading is given up on after this long.
    static constexpr std::chrono::milliseconds sendTimeout{3000};

    // Nothing when the compositor offers neither data-control protocol or the seat is missing.
    static std::unique_ptr<WaylandPasteboard> create(WaylandConnection& connection, QObject* parent = nullptr);
    ~WaylandPasteboard() override;

    // "ext-data-control-v1" or "wlr-data-control-unstable-v1".
    QString protocolName() const { return protocol_; }
    // The compositor ended the device (or the connection died): nothing more is seen or set.
    bool isUsable() const;

    qint64 changeCount() const override { return changeCount_; }
    void replaceWithString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(qsizetype item, const QString& type) const override;
    void replaceWithItems(const QList<PasteboardItem>& items) override;
    std::optional<qint64> contentReadCount() const override { return reads_; }
    void offerAsPrimary(const QString& text) override;
    std::optional<PasteboardItem> primaryItem() const override;
    void replacePrimaryWithItem(const PasteboardItem& item) override;

    // The primary selection's plain text, when there is one (tests and diagnostics).
    std::optional<QString> primaryString() const;

    struct Source;
    struct Listeners;

private:
    WaylandPasteboard(WaylandConnection& connection, zwlr_data_control_manager_v1* manager, bool ext, QObject* parent);

    void setSource(const PasteboardItem& representations, bool primary);
    // One transfer of another program's content, read as it arrives.
    struct Transfer {
        QString type;
        int fd = -1;
        QByteArray bytes;
        bool done = false;
    };
    Transfer startTransfer(zwlr_data_control_offer_v1* offer, const QString& type) const;
    // Reads every open transfer as data arrives until `wanted` is complete, the bound is
    // hit or the time is up; its bytes when complete and not empty.
    std::optional<QByteArray> finish(std::vector<Transfer>& transfers, qsizetype wanted) const;
    std::optional<QByteArray> receive(zwlr_data_control_offer_v1* offer, const QString& type) const;
    void dropTransfers() const;
    std::optional<QString> textOf(const Source* source, zwlr_data_control_offer_v1* offer) const;
    void dropOffer(zwlr_data_control_offer_v1* offer);
    void onSend(Source* source, const char* type, int fd);
    void onCancelled(Source* source);

    WaylandConnection& connection_;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    bool ext_ = false;
    QString protocol_;
    qint64 changeCount_ = 0;
    qint64 reads_ = 0;
    QHash<zwlr_data_control_offer_v1*, QStringList> offerTypes_;
    zwlr_data_control_offer_v1* clipboardOffer_ = nullptr;
    zwlr_data_control_offer_v1* primaryOffer_ = nullptr;
    // The item's types are asked for all at once when its types are listed, so a reading
    // of all of them costs about one transfer's time, not one per type.
    mutable zwlr_data_control_offer_v1* transfersOffer_ = nullptr;
    mutable std::vector<Transfer> transfers_;
    std::vector<std::unique_ptr<Source>> sources_;
    Source* clipboardSource_ = nullptr;
    Source* primarySource_ = nullptr;
    bool finished_ = false;
};

}  // namespace mb
