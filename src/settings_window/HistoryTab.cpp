/*
 * Shows one of two views at a time, with a picker above them when there is a dictionary. A pick
 * and a request to open a session both end in setActiveSection(), which updates the picker and
 * lets showSection() build the new view and delete the old one. The position in
 * allHistorySections() is also the picker's index, so the titles must be added in that same order.
 */
#include "settings_window/HistoryTab.h"

#include "menubar/HistoryOpenRequest.h"
#include "settings_window/DictionaryTab.h"
#include "settings_window/UnavailableView.h"

#include <QVBoxLayout>

namespace mb {

const QList<HistorySection>& allHistorySections() {
    static const QList<HistorySection> sections{HistorySection::transcriptions, HistorySection::dictionary};
    return sections;
}

QString historySectionRawValue(HistorySection section) {
    switch (section) {
    case HistorySection::transcriptions: return QStringLiteral("Transcriptions");
    case HistorySection::dictionary: return QStringLiteral("Dictionary");
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can warn
    // when an enumerator is added and not handled.
    return {};
}

QString historySectionTitle(HistorySection section) {
    switch (section) {
    case HistorySection::transcriptions: return HistoryTab::tr("Transcriptions");
    case HistorySection::dictionary: return HistoryTab::tr("Dictionary");
    }
    return {};
}

HistoryTab::HistoryTab(HistoryTabInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("historyTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (inputs_.customDictionary) {
        QStringList titles;
        for (HistorySection section : allHistorySections()) titles << historySectionTitle(section);
        picker_ = new SegmentedPicker(titles, int(allHistorySections().indexOf(activeSection_)), this);
        picker_->setObjectName(QStringLiteral("historySectionPicker"));
        picker_->setAccessibleName(tr("History section"));
        auto* pickerRow = new QVBoxLayout;
        pickerRow->setContentsMargins(12, 12, 12, 8);
        pickerRow->addWidget(picker_, 0, Qt::AlignLeft);
        column->addLayout(pickerRow);
        // For an index outside the list, value() answers a default-constructed section, which is
        // transcriptions.
        connect(picker_, &SegmentedPicker::picked, this,
                [this](int index) { setActiveSection(allHistorySections().value(index)); });
    }
    connect(&HistoryOpenRequest::shared(), &HistoryOpenRequest::sessionIDChanged, this, &HistoryTab::followOpenRequest);
    showSection();
}

// Choosing the section already shown keeps the current view and whatever state it has.
// activeSection_ is set before the picker, so a call coming back from the picker would stop at the
// first test.
void HistoryTab::setActiveSection(HistorySection section) {
    if (section == activeSection_) return;
    activeSection_ = section;
    if (picker_) picker_->setSelected(int(allHistorySections().indexOf(section)));
    showSection();
}

void HistoryTab::followOpenRequest() {
    if (HistoryOpenRequest::shared().sessionID()) setActiveSection(HistorySection::transcriptions);
}

// The signal reports only changes, so a request made before this tab existed has to be looked up
// here. That happens at the first show only; later requests arrive through the signal.
void HistoryTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (appeared_) return;
    appeared_ = true;
    followOpenRequest();
}

void HistoryTab::showSection() {
    // Each visit starts the view from its beginning: nothing of the last one is kept.
    QWidget* next = nullptr;
    if (inputs_.customDictionary && activeSection_ == HistorySection::dictionary)
        next = new DictionaryTab(*inputs_.customDictionary, this);
    else if (inputs_.recordingsList)
        next = inputs_.recordingsList(inputs_);
    if (!next) next = new UnavailableView(UnavailableView::notInThisBuildText(), this);
    next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("historyContent") : next->objectName());
    if (content_) {
        // The layout hands the old view's item over to the caller.
        delete layout()->replaceWidget(content_, next);
        // Deleted only after the swap, in which the new view took over the old one's place below
        // the picker.
        delete content_;
    } else {
        static_cast<QVBoxLayout*>(layout())->addWidget(next, 1);
    }
    content_ = next;
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    content_->show();
}

}  // namespace mb
