#include "session_window/MeetingResultView.h"
#include "session_window/SessionResultBody.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>

#include <gtest/gtest.h>

namespace mb {
namespace {

// New notes take the old body's place in the column; the old body and its layout item go
// (the leak check sees an item left behind).
TEST(MeetingResultView, NewNotesReplaceTheBodyInItsPlace) {
    SessionResultContent content;
    content.summary = QStringLiteral("We ship on Friday.");
    content.transcript = content.summary;
    MeetingResultView::Inputs in;
    in.content = content;
    MeetingResultView view(std::move(in));
    QPointer<SessionResultBody> old = view.body();
    QLayout* column = old->parentWidget()->layout();
    const int place = column->indexOf(old);
    const int items = column->count();

    for (const char* summary : {"We ship on Monday.", "We ship next week."}) {
        content.summary = QString::fromUtf8(summary);
        view.setContent(content);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull()) << summary;
        EXPECT_EQ(column->indexOf(view.body()), place) << summary;
        EXPECT_EQ(column->count(), items) << summary;
        old = view.body();
    }
}

}  // namespace
}  // namespace mb
