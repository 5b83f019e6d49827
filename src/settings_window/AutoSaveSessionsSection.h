#pragma once

#include "ui/ThemeLabel.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;
class CustomToggle;

// One line of text that elides its middle when it does not fit, keeping both ends of a
// path. Main thread only.
class MiddleElidedLabel : public ThemeLabel {
    Q_OBJECT
public:
    MiddleElidedLabel(ThemeColor color, const QFont& font, QWidget* parent = nullptr);
    const QString& fullText() const { return fullText_; }
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void elide();
    QString fullText_;
};

// "Auto-save sessions to folder": the switch that saves each finished session as Markdown
// and the folder it goes to. Turning it on without a usable folder asks for one first and
// goes on only once one is stored; "Choose Folder…" only changes the folder. A folder that
// cannot be reached any more is reported at the next appearance, the setting kept.
// Main thread only.
class AutoSaveSessionsSection : public QWidget {
    Q_OBJECT
public:
    explicit AutoSaveSessionsSection(AppSettings& settings, QWidget* parent = nullptr);

    void reloadState();
    // The switch's setter (QWidget's own setEnabled keeps its meaning).
    void setAutoSaveEnabled(bool on);
    void chooseFolder(bool enableAfterChoosing);

    // Shows the folder panel; the chosen folder, none when cancelled. Replaceable.
    std::function<std::optional<QString>(QWidget* parent)> askForFolder = &runFolderPanel;
    // A modal panel of the toolkit's own (not the desktop's), folders only, with "Choose".
    static std::optional<QString> runFolderPanel(QWidget* parent);
    // Whether a file can really be created in the folder.
    static bool canWriteInto(const QString& folder);

    // What the switch shows.
    bool isAutoSaveEnabled() const { return isEnabled_; }
    const QString& folderName() const { return folderName_; }
    const std::optional<QString>& folderError() const { return folderError_; }
    CustomToggle* toggle() const { return toggle_; }
    MiddleElidedLabel* folderText() const { return folderText_; }
    ThemeLabel* errorLine() const { return errorLine_; }
    QWidget* chooseButton() const { return chooseButton_; }

    static QString unavailableText();
    static QString refusedText();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void setFolderError(std::optional<QString> error);
    void setFolderName(const QString& name);

    AppSettings& settings_;
    QString folderName_;
    bool isEnabled_ = false;
    std::optional<QString> folderError_;
    CustomToggle* toggle_ = nullptr;
    ThemeLabel* errorLine_ = nullptr;
    MiddleElidedLabel* folderText_ = nullptr;
    QWidget* chooseButton_ = nullptr;
};

}  // namespace mb
