#pragma once

#include "platform/mail/MailLinkOpening.h"

#include <chrono>

namespace mb {

// The desktop's default mailto: handler through xdg-open, the link as its one argument (no
// shell). Exit status 0 means accepted, and so does a launcher still running after the
// wait: xdg-open stays until the handler it started returns, which a mail program that
// opens a new window may not do soon. Any other status (3: nothing can open it) or no
// xdg-open at all means refused. Main thread only.
class XdgMailLinkOpener : public MailLinkOpening {
public:
    QCoro::Task<bool> open(QString link) override;

    // The launcher, looked up on the PATH at each call.
    QString program = QStringLiteral("xdg-open");
    std::chrono::milliseconds acceptAfter{5000};
};

}  // namespace mb
