#pragma once

#include "session_window/content/SessionResultContent.h"
#include "ui/ThemeTokens.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace mb {

// The notice and warning rows above a session's notes, one per fact of the content that is
// set, always in the same order. Main thread only.
class SessionResultBanners {
public:
    // How a row reads to a screen reader: as one element, as a labelled row whose children
    // stay elements of their own, or (row 8 with a retryable cause) both kept apart.
    enum class Grouping { combined, labelled };

    struct Row {
        int number = 0;  // 1 to 9, the row's place in the fixed order
        QString symbol;
        ThemeColor color;
        QString text;
        QString accessibilityLabel;
        bool tryAgain = false;  // shows "Try again"
        Grouping grouping = Grouping::combined;
        bool alignTop = false;
        bool plain = false;  // the cloud-attempt row: muted icon, secondary text, no plate
    };

    // The rows of the content; `canRetry` tells whether a retry action exists.
    static QList<Row> rows(const SessionResultContent& content, bool canRetry);
    // The row widgets, in order; "Try again" calls `onRetry` and nothing else.
    static QList<QWidget*> makeRows(const SessionResultContent& content, const std::function<void()>& onRetry);
    static QWidget* makeRow(const Row& row, const std::function<void()>& onRetry);
};

}  // namespace mb
