#include "platform/keys/AccessibilityTrust.h"

#include "platform/x11/X11Connection.h"

namespace mb::AccessibilityTrust {

bool isProcessTrusted() { return X11Connection::shared() != nullptr; }

bool requestWithPrompt() { return isProcessTrusted(); }

bool openPrivacySettings() { return false; }

}  // namespace mb::AccessibilityTrust
