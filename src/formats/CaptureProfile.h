#pragma once

namespace mb {

// The two kinds of capture a format belongs to: a quick dictation or a session.
enum class CaptureProfile { quick, session };

}  // namespace mb
