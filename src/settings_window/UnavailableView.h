#pragma once

#include <QWidget>

namespace mb {

// The stand-in of a page that cannot be shown: a warning symbol over one line of text,
// in the middle of the detail area. Main thread only.
class UnavailableView : public QWidget {
    Q_OBJECT
public:
    explicit UnavailableView(const QString& message, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    static QString historyUnavailableText();
    static QString notInThisBuildText();

private:
    QString message_;
};

}  // namespace mb
