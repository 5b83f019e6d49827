#pragma once

#include "platform/windows/PanelStacking.h"

#include <QString>
#include <QStringList>

namespace mb {

// Writes down every stacking request ("float 5", "normal 5", "below 5 9") instead of
// making it. Main thread only.
class RecordingPanelStacking : public PanelStacking {
public:
    void setFloating(quint32 window, bool floating) override;
    void orderBelow(quint32 window, quint32 sibling) override;

    QStringList requests;
};

}  // namespace mb
