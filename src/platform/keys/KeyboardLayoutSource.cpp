#include "platform/keys/KeyboardLayoutSource.h"

#include "platform/keys/X11KeyboardLayoutSource.h"

namespace mb {

namespace {
KeyboardLayoutSource* replacement = nullptr;
}

KeyboardLayoutSource& KeyboardLayoutSource::shared() {
    if (replacement) return *replacement;
    static X11KeyboardLayoutSource* source = new X11KeyboardLayoutSource();
    return *source;
}

void KeyboardLayoutSource::setShared(KeyboardLayoutSource* source) { replacement = source; }

}  // namespace mb
