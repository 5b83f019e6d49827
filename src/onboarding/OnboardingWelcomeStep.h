#pragma once

#include "core/SpeechLanguage.h"
#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <functional>

class QGridLayout;
class QVBoxLayout;

namespace mb {

class AppSettings;
class OnboardingButton;

// One language tile: flag, own name and, when chosen, a check mark. Main thread only.
class LanguageTile : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    LanguageTile(SpeechLanguage language, QWidget* parent = nullptr);
    const SpeechLanguage& language() const { return language_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SpeechLanguage language_;
    bool selected_ = false;
};

// The first onboarding screen: what the program does, and which language the user
// speaks. A choice is stored at once. Main thread only.
class OnboardingWelcomeStep : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    OnboardingWelcomeStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent = nullptr);

    static const QStringList& featuredLanguageCodes();
    static QList<SpeechLanguage> featuredLanguages();
    static QList<SpeechLanguage> otherLanguages();

    void selectLanguage(const SpeechLanguage& language);
    void expandLanguages();
    bool showsAllLanguages() const { return showAllLanguages_; }

    // The tiles on screen, featured first.
    QList<LanguageTile*> tiles() const { return tiles_; }
    QAbstractButton* showAllButton() const { return showAll_; }
    OnboardingButton* continueButton() const { return continue_; }

    AccessibleFacts accessibleFacts() const override;

private:
    void addGrid(const QList<SpeechLanguage>& languages);
    void refreshSelection();

    AppSettings& settings_;
    std::function<void()> onContinue_;
    bool showAllLanguages_ = false;
    QVBoxLayout* gridColumn_;
    QList<LanguageTile*> tiles_;
    QAbstractButton* showAll_ = nullptr;
    OnboardingButton* continue_ = nullptr;
};

}  // namespace mb
