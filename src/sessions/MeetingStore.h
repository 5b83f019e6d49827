#pragma once

#include <QObject>

namespace mb {

// The stored sessions; the session side fills it in. Main thread only.
class MeetingStore : public QObject {
    Q_OBJECT
public:
    explicit MeetingStore(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace mb
