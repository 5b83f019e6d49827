#pragma once

#include "ui/AccessibleView.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace mb {

class TextLinkButton;

// One credit of the licence list: what is used, under which licence, and where the
// licence is published.
struct LicenseEntry {
    QString name;
    QString license;
    QString url;
};

// One credit: the name at the leading end, the licence kind as a link at the trailing
// end; read as one element. Main thread only.
class LicenseRow : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    LicenseRow(const LicenseEntry& entry, QWidget* parent = nullptr);

    const LicenseEntry& entry() const { return entry_; }
    TextLinkButton* button() const { return button_; }
    AccessibleFacts accessibleFacts() const override;

private:
    LicenseEntry entry_;
    TextLinkButton* button_;
};

// The expanded licence list of the About page: the credits of what this build uses, then
// the card with the diarization model's licence notice, attribution and full text.
// Main thread only.
class LicenseList : public QWidget {
    Q_OBJECT
public:
    explicit LicenseList(QWidget* parent = nullptr);

    // The credits, in display order.
    static const QList<LicenseEntry>& entries();
    // The card's four texts: the heading, the notice and attribution (Markdown), and the
    // licence itself (plain, as published).
    static QString cardHeading();
    static QString noticeMarkdown();
    static QString attributionMarkdown();
    static QString licenseText();

    // Opens the link in the browser; a link that does not parse does nothing.
    static void openLicenseURL(const QString& link);

    const QList<LicenseRow*>& rows() const { return rows_; }
    QWidget* card() const { return card_; }
    // The card's texts as shown: heading, notice, attribution, licence.
    const QList<QLabel*>& cardTexts() const { return cardTexts_; }

private:
    QList<LicenseRow*> rows_;
    QWidget* card_ = nullptr;
    QList<QLabel*> cardTexts_;
};

}  // namespace mb
