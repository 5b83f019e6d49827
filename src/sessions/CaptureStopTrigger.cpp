#include "sessions/CaptureStopTrigger.h"

namespace mb {

QString rawValue(CaptureStopTrigger trigger) {
    switch (trigger) {
    case CaptureStopTrigger::talkKeyRelease: return QStringLiteral("talkKeyRelease");
    case CaptureStopTrigger::vadSilence: return QStringLiteral("vadSilence");
    case CaptureStopTrigger::quickCap: return QStringLiteral("quickCap");
    case CaptureStopTrigger::audioDeviceLost: return QStringLiteral("audioDeviceLost");
    }
    return {};
}

}  // namespace mb
