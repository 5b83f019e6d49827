#pragma once

#include "core/Format.h"

namespace mb {

// The two kinds of capture a format belongs to: a quick dictation or a session.
enum class CaptureProfile { quick, session };

// The one rule of membership: a format serves sessions exactly when its engine writes notes.
constexpr CaptureProfile captureProfileOf(Format engine) {
    return engine == Format::meeting ? CaptureProfile::session : CaptureProfile::quick;
}

}  // namespace mb
