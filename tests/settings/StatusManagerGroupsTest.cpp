#include "StatusManagerFixture.h"

#include <QMetaMethod>
#include <QSet>

namespace mb::test {
namespace {

using StatusManagerGroups = StatusManagerFixture;

// Every signal of a group reaches the manager's signal of the same name, once; together
// the groups cover every signal of the manager except the status's own.
TEST_F(StatusManagerGroups, EachGroupSignalIsRepeatedByTheManagerUnderItsName) {
    const QObject* groups[] = {&manager->launch(), &manager->notices(), &manager->capture(),
                               &manager->languageModel(), &manager->updateOffer()};
    const QMetaObject* own = manager->metaObject();
    QSet<QByteArray> repeated;
    for (const QObject* group : groups) {
        const QMetaObject* meta = group->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod signal = meta->method(i);
            if (signal.methodType() != QMetaMethod::Signal) continue;
            SCOPED_TRACE(signal.methodSignature().toStdString());
            const int index = own->indexOfSignal(signal.methodSignature().constData());
            ASSERT_GE(index, 0) << "the manager has no signal of that name";
            EXPECT_FALSE(repeated.contains(signal.name())) << "two groups own it";
            repeated.insert(signal.name());

            QSignalSpy spy(manager.get(), own->method(index));
            // Emitted by hand: the test asks only whether the manager passes it on.
            signal.invoke(const_cast<QObject*>(group), Qt::DirectConnection);
            EXPECT_EQ(spy.count(), 1);
        }
    }
    for (int i = own->methodOffset(); i < own->methodCount(); ++i) {
        const QMetaMethod signal = own->method(i);
        // The manager's own: the status, and the event of each toast (a call, not a value).
        if (signal.methodType() != QMetaMethod::Signal || signal.name() == "statusChanged" ||
            signal.name() == "toastShown")
            continue;
        EXPECT_TRUE(repeated.contains(signal.name())) << signal.name().toStdString() << " belongs to no group";
    }
}

}  // namespace
}  // namespace mb::test
