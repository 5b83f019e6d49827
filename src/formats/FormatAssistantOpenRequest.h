#pragma once

#include <QObject>

namespace mb {

// The flag by which the menu asks the formats tab to open the format assistant; lives for
// the whole run and is never stored.
// Main thread only.
class FormatAssistantOpenRequest : public QObject {
    Q_OBJECT
public:
    static FormatAssistantOpenRequest& shared();

    bool isPending() const { return pending_; }
    // Notifies only on a change.
    void setPending(bool pending);

Q_SIGNALS:
    void isPendingChanged(bool pending);

private:
    bool pending_ = false;
};

}  // namespace mb
