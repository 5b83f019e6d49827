#pragma once

#include "menubar/MenuCommands.h"

#include <QWidget>

namespace mb {

class SymbolView;
class ThemeLabel;

// "Promote to Session" while a dictation records: turns it into a session without losing
// the audio so far. One request per press; a second press while one runs does nothing.
// Main thread only.
class PromoteToMeetingRow : public QWidget {
    Q_OBJECT
public:
    explicit PromoteToMeetingRow(MenuCommands commands, QWidget* parent = nullptr);

    bool isPromoting() const { return isPromoting_; }
    QString title() const;
    // The "Promote" button's click.
    void press();

private:
    void refresh();

    MenuCommands commands_;
    bool isPromoting_ = false;
    SymbolView* symbol_ = nullptr;
    ThemeLabel* title_ = nullptr;
    QWidget* button_ = nullptr;
    QWidget* spinner_ = nullptr;
};

}  // namespace mb
