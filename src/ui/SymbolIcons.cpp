#include "ui/SymbolIcons.h"

#include "platform/log/Logger.h"
#include "ui/UiKit.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSet>

#include <cmath>
#include <mutex>
#include <string_view>

static void initUiIcons() { Q_INIT_RESOURCE(ui_icons); }

namespace mb {

namespace {

// Our own icons stand where the theme has no close match: a circled check or cross
// (the theme's are bare or a backspace key), an outline star (the theme's is faint), two
// people with the sound waves of a conversation (the theme has only the people), a
// straight arrow (the theme's "next" is a chevron).
constexpr SymbolIcons::Entry kTable[] = {
    // The kit's own components.
    {"star.fill", "starred-symbolic", nullptr},
    {"checkmark.circle.fill", nullptr, ":/mb/ui/icons/checkmark-circle-fill.svg"},
    {"internaldrive", "drive-harddisk-symbolic", nullptr},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", nullptr},
    // The menus, settings, onboarding and session views.
    {"exclamationmark.triangle", "dialog-warning-symbolic", nullptr},
    {"star", nullptr, ":/mb/ui/icons/star.svg"},
    {"checkmark", "object-select-symbolic", nullptr},
    {"xmark", "window-close-symbolic", nullptr},
    {"xmark.circle.fill", nullptr, ":/mb/ui/icons/xmark-circle-fill.svg"},
    {"info.circle", nullptr, ":/mb/ui/icons/info-circle.svg"},
    {"gearshape", "emblem-system-symbolic", nullptr},
    {"mic", "audio-input-microphone-symbolic", nullptr},
    {"mic.circle", "audio-input-microphone-symbolic", nullptr},
    {"mic.circle.fill", "audio-input-microphone-symbolic", nullptr},
    {"mic.slash", "microphone-disabled-symbolic", nullptr},
    {"mic.fill", "audio-input-microphone-symbolic", nullptr},
    // Key access: on Linux the desktop grants it as keyboard shortcuts.
    {"hand.tap", "input-keyboard-symbolic", nullptr},
    {"doc.text", "text-x-generic-symbolic", nullptr},
    {"doc.on.doc", "edit-copy-symbolic", nullptr},
    {"trash", "user-trash-symbolic", nullptr},
    {"magnifyingglass", "system-search-symbolic", nullptr},
    {"chevron.down", "pan-down-symbolic", nullptr},
    {"chevron.up", "pan-up-symbolic", nullptr},
    {"clock.arrow.circlepath", "document-open-recent-symbolic", nullptr},
    {"clock", "document-open-recent-symbolic", nullptr},
    {"chevron.right", "pan-end-symbolic", nullptr},
    {"arrow.right", nullptr, ":/mb/ui/icons/arrow-right.svg"},
    {"arrow.turn.down.right", nullptr, ":/mb/ui/icons/arrow-turn-down-right.svg"},  // a row that belongs to the one above
    {"arrow.down.circle", nullptr, ":/mb/ui/icons/arrow-down-circle.svg"},
    {"circle", nullptr, ":/mb/ui/icons/circle.svg"},
    {"arrow.up.circle", nullptr, ":/mb/ui/icons/arrow-up-circle.svg"},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic", nullptr},
    {"square.and.arrow.up", "document-send-symbolic", nullptr},
    {"square.and.arrow.down", "document-save-symbolic", nullptr},
    {"plus.circle", "list-add-symbolic", nullptr},
    {"ellipsis.circle", "view-more-horizontal-symbolic", nullptr},
    {"list.bullet", "view-list-bullet-symbolic", nullptr},
    {"text.alignleft", "format-justify-left-symbolic", nullptr},
    {"terminal", "utilities-terminal-symbolic", nullptr},
    {"memorychip", "drive-harddisk-solidstate-symbolic", nullptr},
    {"laptopcomputer", "computer-symbolic", nullptr},
    {"iphone", "phone-symbolic", nullptr},
    {"macwindow", "focus-windows-symbolic", nullptr},
    {"text.cursor", "insert-text-symbolic", nullptr},
    {"cloud.fill", "weather-overcast-symbolic", nullptr},
    {"cloud", nullptr, ":/mb/ui/icons/cloud.svg"},                  // a cloud answer that was not used
    {"person.2.slash", nullptr, ":/mb/ui/icons/person-2-slash.svg"},  // speaker labels missing
    {"icloud.slash", "network-offline-symbolic", nullptr},
    {"person.3", "system-users-symbolic", nullptr},
    {"person.2.wave.2", nullptr, ":/mb/ui/icons/person-2-wave-2.svg"},
    {"keyboard", "input-keyboard-symbolic", nullptr},
    {"rectangle.portrait.and.arrow.forward", "application-exit-symbolic", nullptr},
    {"waveform", nullptr, ":/mb/ui/icons/waveform.svg"},
    {"waveform.badge.exclamationmark", nullptr, ":/mb/ui/icons/waveform-badge-exclamationmark.svg"},  // unfinished recording
    {"sparkles", nullptr, ":/mb/ui/icons/sparkles.svg"},
    {"wand.and.stars", nullptr, ":/mb/ui/icons/sparkles.svg"},
    // The symbols a format can show (the pickers' catalogue; its engines use four of them).
    {"globe", nullptr, ":/mb/ui/icons/globe.svg"},
    {"globe.badge.chevron.backward", nullptr, ":/mb/ui/icons/globe-badge-chevron-backward.svg"},  // language mismatch
    {"envelope", "mail-unread-symbolic", nullptr},
    {"message", nullptr, ":/mb/ui/icons/message.svg"},
    {"checklist", nullptr, ":/mb/ui/icons/checklist.svg"},
    {"megaphone", nullptr, ":/mb/ui/icons/megaphone.svg"},
    {"stethoscope", nullptr, ":/mb/ui/icons/stethoscope.svg"},
    {"graduationcap", nullptr, ":/mb/ui/icons/graduationcap.svg"},
    {"text.bubble", nullptr, ":/mb/ui/icons/text-bubble.svg"},
    {"bolt", nullptr, ":/mb/ui/icons/bolt.svg"},
    // Drawn for a stored symbol name the table does not know.
    {"questionmark.square.dashed", nullptr, ":/mb/ui/icons/questionmark-square-dashed.svg"},
    {"pencil", "document-edit-symbolic", nullptr},
    {"text.book.closed", "accessories-dictionary-symbolic", nullptr},
    {"flask", nullptr, ":/mb/ui/icons/flask.svg"},  // the experimental notes-language note
    // Radio marks of the accelerator choice ("circle" above is the unticked one).
    {"largecircle.fill.circle", nullptr, ":/mb/ui/icons/largecircle-fill-circle.svg"},
};

constexpr const char* kFallbackSymbol = "questionmark.square.dashed";

const SymbolIcons::Entry* find(const QString& symbol) {
    for (const auto& e : kTable)
        if (symbol == QLatin1String(e.symbol)) return &e;
    return nullptr;
}

}  // namespace

std::span<const SymbolIcons::Entry> SymbolIcons::table() { return kTable; }

QString SymbolIcons::drawableSymbol(const QString& storedName) {
    return find(storedName) ? storedName : QString::fromLatin1(kFallbackSymbol);
}

QIcon SymbolIcons::icon(const QString& symbol) {
    UiKit::ensureInstalled();
    // Each missing icon is reported once, not at every repaint.
    static QSet<QString> reported;
    const auto report = [&](std::string_view what) {
        if (reported.contains(symbol)) return;
        reported.insert(symbol);
        Logger::general().warning(what, pub(symbol));
    };

    const Entry* e = find(symbol);
    if (!e) {
        report("No icon for the symbol {}");
        return {};
    }
    QIcon result;
    if (e->themeIcon) result = QIcon::fromTheme(QLatin1String(e->themeIcon));
    if (result.isNull() && e->ownIcon) {
        static std::once_flag once;
        std::call_once(once, initUiIcons);
        result = QIcon(QLatin1String(e->ownIcon));
    }
    if (result.isNull()) report("The icon theme has no icon for the symbol {}");
    return result;
}

QPixmap SymbolIcons::tinted(const QString& symbol, int side, const QColor& color, qreal dpr) {
    const QString key = QStringLiteral("mb-symbol:%1:%2:%3:%4").arg(symbol).arg(side).arg(color.rgba()).arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;

    const QIcon source = icon(symbol);
    if (source.isNull() || side <= 0) return {};
    const QSize device(qCeil(side * dpr), qCeil(side * dpr));
    // Asked for at the device size itself: the theme engine would otherwise scale a
    // small rendering up.
    const QPixmap raw = source.pixmap(device, 1.0);
    pm = QPixmap(device);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon theme may hand back a smaller size than asked: scale into the square.
        p.drawPixmap(QRect(QPoint(0, 0), device), raw);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
    }
    pm.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

void SymbolIcons::paint(QPainter& painter, const QRectF& rect, const QString& symbol, int side, const QColor& color) {
    // The scale the painter ends up with on its device, not the device's own ratio: a
    // view drawn into a scaled painter (a grab at another density) needs it too.
    const QTransform t = painter.deviceTransform();
    const qreal dpr = qMax<qreal>(1.0, std::hypot(t.m11(), t.m12()));
    const QPixmap pm = tinted(symbol, side, color, dpr);
    if (pm.isNull()) return;
    const QPointF topLeft(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0);
    painter.drawPixmap(QRectF(topLeft, QSizeF(side, side)), pm, QRectF(pm.rect()));
}

}  // namespace mb
