#pragma once

#include "session_window/SpeakerEvidence.h"
#include "session_window/SpeakerNaming.h"
#include "session_window/content/SessionResultContent.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace mb {

class SpeakerAssignmentView;

// The sections of the body that have a jump button and a scroll anchor, in this order.
enum class SessionResultSection { summary, actionItems, speakers, transcript };

// The scrolling notes of a finished session: the warning rows, then Summary, Notes, Action
// Items, Key Terms, Speakers, Transcript and Attendees, each only when it has something to
// show, with a row of jump buttons above the scroll area. The shown texts follow the speaker
// names while they are typed; the speaker cards stay those of the content as given.
// Main thread only.
class SessionResultBody : public QWidget {
    Q_OBJECT
public:
    // A two-way link to a text its owner keeps.
    struct TextBinding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };
    // The attendees as a field the user types into, or as the list a stored session holds.
    struct Editable {
        TextBinding text;
    };
    struct ReadOnly {
        QStringList entries;
    };
    using AttendeesField = std::variant<Editable, ReadOnly>;

    SessionResultBody(SessionResultContent content, std::function<void()> onRetry, AttendeesField attendees,
                      std::optional<SpeakerNaming> speakerNaming, std::function<void(bool)> speakerFieldsFocused,
                      QWidget* parent = nullptr);
    ~SessionResultBody() override;

    const SessionResultContent& content() const { return content_; }
    // The content with the names as they stand now written in.
    SessionResultContent shownContent() const;
    QList<SessionResultSection> availableSections() const;
    QString sectionTitle(SessionResultSection section) const;
    // Puts the section's top at the top edge of the scroll area, animated unless the
    // desktop asks for reduced motion.
    void scrollToSection(SessionResultSection section);
    // The banners' "Try again"; none hides it.
    void setOnRetry(std::function<void()> onRetry);
    // Shows the names as they stand now (the speaker view calls it as the user types).
    void refreshShownContent();

    QScrollArea* scrollArea() const { return scroll_; }
    // The section's widget; none when it is not on screen.
    QWidget* sectionWidget(SessionResultSection section) const;
    QWidget* jumpBar() const { return jumpBar_; }
    SpeakerAssignmentView* speakerView() const { return speakerView_; }
    QLabel* summaryLabel() const { return summaryText_; }

    // The row label pattern of a bulleted list: "Note 2: …".
    static QString rowAccessibilityLabel(const QString& rowLabel, qint64 position, const QString& text);
    // "term: definition", or the term alone.
    static QString keyTermLine(const QString& entry);

private:
    bool transcriptHasSpeakers() const;
    QString transcriptText(const SessionResultContent& c) const;
    QWidget* makeSection(const QString& heading, QVBoxLayout*& inner);
    void fillList(QVBoxLayout* into, const QStringList& items, const QString& rowLabel);
    void rebuildBanners();

    SessionResultContent content_;
    std::function<void()> onRetry_;
    AttendeesField attendees_;
    std::optional<SpeakerNaming> speakerNaming_;
    std::function<void(bool)> speakerFieldsFocused_;
    QList<SpeakerEvidence::Card> cards_;

    QScrollArea* scroll_ = nullptr;
    QWidget* jumpBar_ = nullptr;
    QVBoxLayout* bannerBox_ = nullptr;
    QLabel* summaryText_ = nullptr;
    QVBoxLayout* notesList_ = nullptr;
    QVBoxLayout* actionList_ = nullptr;
    QLabel* transcriptText_ = nullptr;
    SpeakerAssignmentView* speakerView_ = nullptr;
    QMap<SessionResultSection, QPointer<QWidget>> anchors_;
};

}  // namespace mb
