/*
 * Shows a sidebar beside one page, and lets the stored tab setting decide which page that is. A
 * write of the setting raises a signal, and the window answers by building a new page, swapping it
 * into the layout and deleting the old one. Pages come from the caller's factories where these
 * deliver, otherwise from the window's own tabs or a placeholder. The window owns the recorder
 * that the General page refers to, so pages have to go first.
 */
#include "settings_window/SettingsWindow.h"

#include "dictation/HotkeyRecorder.h"
#include "settings/AppSettings.h"
#include "settings_window/AboutTab.h"
#include "settings_window/DictionaryTab.h"
#include "settings_window/GeneralTab.h"
#include "settings_window/SettingsSidebar.h"
#include "settings_window/UnavailableView.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QPainter>

namespace mb {

SettingsWindow::SettingsWindow(AppSettings& settings, SettingsWindowInputs inputs, QWidget* parent)
    : QWidget(parent), settings_(settings), inputs_(std::move(inputs)),
      hotkeyRecorder_(std::make_unique<HotkeyRecorder>()) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("settingsWindow"));
    // Closing this window, even as the last one open, must not end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(700, 600);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new SettingsSidebar(settings_, this);
    row->addWidget(sidebar_);
    connect(&settings_, &AppSettings::lastSettingsTabChanged, this, &SettingsWindow::showStoredTab);
    // The signal reports later changes only, so the first page is built by hand.
    showStoredTab();
}

// QWidget deletes its children only after this class's members, the recorder among them, are gone;
// hence the explicit delete.
SettingsWindow::~SettingsWindow() {
    // The pages go before the recorder they may refer to.
    delete detail_;
    detail_ = nullptr;
}

QString SettingsWindow::windowTitleFor(SettingsTabType tab) {
    return tr("Murmurbridge Settings — ") + settingsTabTypeLabel(tab);
}

// The constructor has already built a page, so the first call only shows it; a rebuild needs a
// close in between.
void SettingsWindow::open() {
    // A closed window comes back with its page built afresh, as on its first opening.
    if (closed_) showStoredTab();
    closed_ = false;
    show();
    raise();
    activateWindow();
}

void SettingsWindow::showStoredTab() {
    shownTab_ = settings_.lastSettingsTab();
    setWindowTitle(windowTitleFor(shownTab_));
    // Every write builds the page afresh, so its own state starts from the beginning.
    QWidget* next = makeDetail(shownTab_);
    next->setObjectName(QStringLiteral("detailContent"));
    next->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (detail_) {
        // The layout hands the old page's item over to the caller.
        delete layout()->replaceWidget(detail_, next);
        delete detail_;
    } else {
        // The cast holds because the constructor installed a QHBoxLayout. The layout also makes
        // the window the parent of a page whose factory set none.
        static_cast<QHBoxLayout*>(layout())->addWidget(next, 1);
    }
    detail_ = next;
}

QWidget* SettingsWindow::makeDetail(SettingsTabType tab) {
    const SettingsSlots& slots = inputs_.slots;
    switch (tab) {
    case SettingsTabType::general: {
        // Wrapped because calling an empty std::function throws; the page can call this one
        // without a check.
        std::function<void()> changed = [callback = inputs_.talkHotkeyChanged] {
            if (callback) callback();
        };
        return new GeneralTab(settings_, *hotkeyRecorder_, std::move(changed), slots.general, this);
    }
    case SettingsTabType::history:
        if (slots.history)
            if (QWidget* page = slots.history()) return page;
        // Until the recordings list exists, the dictionary is the whole of History.
        if (inputs_.customDictionary) return new DictionaryTab(*inputs_.customDictionary, this);
        return new UnavailableView(UnavailableView::historyUnavailableText(), this);
    case SettingsTabType::formats:
        if (slots.formats)
            if (QWidget* page = slots.formats()) return page;
        return new UnavailableView(UnavailableView::notInThisBuildText(), this);
    case SettingsTabType::advanced: return new AdvancedTab(settings_, slots.models, this);
    case SettingsTabType::about: return new AboutInfoTab(this);
    }
    // Reached only if the value matches none of the cases above.
    return new UnavailableView(UnavailableView::notInThisBuildText(), this);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    closed_ = true;
    QWidget::closeEvent(event);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

}  // namespace mb
