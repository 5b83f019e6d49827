#pragma once

#include "ui/FilledButton.h"
#include "ui/ThemeTokens.h"

#include <QWidget>

class QVBoxLayout;

namespace mb {

// A button of the onboarding screens: the large filled ones (Continue, Next, Get Started)
// and the plain text links, each with the hint read after its name. Main thread only.
class OnboardingButton : public FilledButton {
    Q_OBJECT
public:
    // White 15-pt semibold text centred in a width × 44 box of the fill, corner radius 10.
    static OnboardingButton* large(const QString& label, int width, ThemeColor fill, std::function<void()> action,
                                   QWidget* parent = nullptr);
    // The title alone in 13-pt medium, in the colour given.
    static OnboardingButton* link(const QString& label, ThemeColor color, std::function<void()> action,
                                  QWidget* parent = nullptr);

    void setHint(QString hint) { hint_ = std::move(hint); }
    // What assistive technology reads in place of the label; empty for the label.
    void setAccessibleLabel(QString label) { accessibleLabel_ = std::move(label); }
    const QString& hint() const { return hint_; }
    // The fill of a large button, or the text colour of a link.
    void setColor(ThemeColor color);

    AccessibleFacts accessibleFacts() const override;

private:
    OnboardingButton(const QString& label, Style style, std::function<void()> action, bool isLink, QWidget* parent);
    bool isLink_;
    QString hint_;
    QString accessibleLabel_;
};

// A rounded box in the surface colour with a 1-pt border, its content 16 pt inside.
// Main thread only.
class OnboardingBox : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingBox(QWidget* parent = nullptr, qreal radius = 10);
    QVBoxLayout* content() const { return content_; }
    // Fill and border other than the surface's (the try-out panel's tints).
    void setColors(ThemeColor fill, ThemeColor border);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* content_;
    qreal radius_;
    ThemeColor fill_;
    ThemeColor border_;
};

// A wrapping, centred text in a theme colour and font.
class ThemeLabel;
ThemeLabel* wrappedLabel(const QString& text, ThemeColor color, const QFont& font, QWidget* parent,
                         Qt::Alignment alignment = Qt::AlignHCenter);

}  // namespace mb
