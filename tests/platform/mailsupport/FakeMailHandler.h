#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace mb::test {

// Points xdg-open at a desktop of the test's own while it lives: the XDG folders under
// `folder`, the generic desktop, and a browser fallback that cannot run, so no handler or
// browser of the machine answers. The variables are restored at the end.
class IsolatedDesktop {
public:
    explicit IsolatedDesktop(const QString& folder);
    ~IsolatedDesktop();
    IsolatedDesktop(const IsolatedDesktop&) = delete;
    IsolatedDesktop& operator=(const IsolatedDesktop&) = delete;

    const QString& folder() const { return folder_; }

private:
    QString folder_;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// A mailto: handler: a desktop file for x-scheme-handler/mailto in the isolated data folder,
// made the default with xdg-mime, whose script writes the link it was given to a file.
class FakeMailHandler {
public:
    enum class Behaviour {
        takes,    // writes the link and exits 0
        refuses,  // writes the link and exits 1
        holds,    // writes the link and runs until release(), its folder goes or the test process ends
    };

    // False when xdg-mime could not make it the default.
    static bool install(const IsolatedDesktop& desktop, Behaviour behaviour, FakeMailHandler& handler);
    ~FakeMailHandler();

    // The link the script was given, once it has written it.
    std::optional<QString> receivedLink() const;
    void release();

private:
    QString folder_;
};

// Whether xdg-open and xdg-mime are installed (scripts/install-deps brings xdg-utils).
bool hasXdgUtils();

}  // namespace mb::test
