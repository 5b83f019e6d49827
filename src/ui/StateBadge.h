#pragma once

#include "ui/AccessibleView.h"
#include "ui/ThemeTokens.h"

#include <QWidget>

#include <optional>

namespace mb {

// A small capsule marking a model's state: a symbol and a short text. Main thread only.
class StateBadge : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    enum class Kind { suggested, inUse, downloaded };

    static QString symbolName(Kind kind);
    static QString defaultLabel(Kind kind);
    static QString accessibilityText(Kind kind);
    static const ThemeColor& textColor(Kind kind);
    static const ThemeColor& fill(Kind kind);

    // A label, when given, replaces the kind's text both shown and spoken.
    explicit StateBadge(Kind kind, std::optional<QString> label = std::nullopt, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    const std::optional<QString>& label() const { return label_; }
    QString shownText() const;
    QString spokenText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Kind kind_;
    std::optional<QString> label_;
};

}  // namespace mb
