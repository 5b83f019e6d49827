#pragma once

#include "ui/SegmentedPicker.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace mb {

class CustomDictionary;
class RecordingLibrary;
struct ReprocessService;

// The sections of the History tab, in their order.
enum class HistorySection { transcriptions, dictionary };
const QList<HistorySection>& allHistorySections();
// "Transcriptions" or "Dictionary"; only a title, never stored.
QString historySectionRawValue(HistorySection section);
QString historySectionTitle(HistorySection section);

// What the History tab hands on to the views it shows.
struct HistoryTabInputs {
    CustomDictionary* customDictionary = nullptr;  // none: no dictionary section, no picker
    RecordingLibrary* recordingLibrary = nullptr;
    ReprocessService* reprocessService = nullptr;
    // Deletes the unfinished session recordings kept for recovery.
    std::function<void()> discardRecoverableSpills;
    // The recordings list, built afresh each time Transcriptions shows; an empty factory,
    // or one that answers null, leaves the place to a stand-in.
    std::function<QWidget*(const HistoryTabInputs&)> recordingsList;
};

// The History tab: the recordings list and, when there is a dictionary, the dictionary
// view under a picker. Starts on Transcriptions each time it is built; each switch builds
// the chosen view afresh. A request to open a session switches to Transcriptions (also
// when it is already pending as the tab appears), where the list takes it; the tab itself
// never clears it. Main thread only.
class HistoryTab : public QWidget {
    Q_OBJECT
public:
    explicit HistoryTab(HistoryTabInputs inputs, QWidget* parent = nullptr);

    HistorySection activeSection() const { return activeSection_; }
    void setActiveSection(HistorySection section);
    // What the tab does with the request's value.
    void followOpenRequest();

    SegmentedPicker* picker() const { return picker_; }  // none without a dictionary
    QWidget* content() const { return content_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void showSection();

    HistoryTabInputs inputs_;
    HistorySection activeSection_ = HistorySection::transcriptions;
    SegmentedPicker* picker_ = nullptr;
    QWidget* content_ = nullptr;
    bool appeared_ = false;
};

}  // namespace mb
