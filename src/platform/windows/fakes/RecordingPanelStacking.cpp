#include "platform/windows/fakes/RecordingPanelStacking.h"

namespace mb {

void RecordingPanelStacking::setFloating(quint32 window, bool floating) {
    requests << QStringLiteral("%1 %2").arg(floating ? QStringLiteral("float") : QStringLiteral("normal")).arg(window);
}

void RecordingPanelStacking::orderBelow(quint32 window, quint32 sibling) {
    requests << QStringLiteral("below %1 %2").arg(window).arg(sibling);
}

}  // namespace mb
