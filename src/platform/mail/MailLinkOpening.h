#pragma once

#include <QCoroTask>
#include <QString>

namespace mb {

// Hands a mailto: link to the user's mail program. Main thread only.
class MailLinkOpening {
public:
    virtual ~MailLinkOpening() = default;

    // True when a mail program took the link, false when none could; never blocks the
    // thread while it waits for the answer.
    virtual QCoro::Task<bool> open(QString link) = 0;
};

}  // namespace mb
