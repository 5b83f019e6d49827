#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QLocale>
#include <QWidget>

class QMenu;

namespace mb {

class AppSettings;
class ThemeLabel;

// The closed language menu: flag and name of the current language with a chevron, on the
// strong surface. Main thread only.
class LanguageMenuButton : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    explicit LanguageMenuButton(QWidget* parent = nullptr);
    void setLanguage(const QString& label, const QString& displayName);
    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString displayName_;
};

// "Speech Language": the language the user speaks, chosen from the two engine groups
// (Parakeet's languages first, then Whisper's), each sorted by name in the locale. With
// the engine pinned to Parakeet, the languages it cannot handle are disabled. Under the
// menu, what the engine in effect does with the setting. Keeps no state; follows the
// language and the pinned engine wherever they change. Main thread only.
class SpeechLanguageSection : public QWidget {
    Q_OBJECT
public:
    explicit SpeechLanguageSection(AppSettings& settings, QWidget* parent = nullptr);

    void selectLanguage(const QString& code);
    // The open menu as it would show now, in the locale's order.
    QMenu* buildMenu(const QLocale& locale = QLocale());
    // The two engine groups with a row per language, each choosing it; the current one checked.
    static void fillMenu(QMenu& menu, AppSettings& settings, const QLocale& locale);
    // Whether the row of the code is disabled.
    static bool isRowDisabled(const AppSettings& settings, const QString& code);
    // Flag, a blank and the name.
    static QString labelText(const QString& code);

    LanguageMenuButton* menuButton() const { return button_; }
    ThemeLabel* hint() const { return hint_; }

private:
    void refresh();
    void openMenu();

    AppSettings& settings_;
    LanguageMenuButton* button_ = nullptr;
    ThemeLabel* hint_ = nullptr;
};

}  // namespace mb
