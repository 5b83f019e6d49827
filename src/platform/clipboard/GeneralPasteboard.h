#pragma once

#include "platform/clipboard/PasteboardWriting.h"

namespace mb {

// The clipboard the text injector writes, chosen once at first use: in a Wayland session
// the compositor's data-control protocol on our own connection when it is offered,
// otherwise Qt's clipboard. The choice is logged once. Main thread only.
namespace GeneralPasteboard {

PasteboardWriting& shared();

// Whether text written here reaches other programs whatever window has the focus. Not so
// for Qt's clipboard on Qt's own Wayland platform, which hands content over only while
// one of our windows has the focus.
bool reachesOtherPrograms();

}  // namespace GeneralPasteboard

}  // namespace mb
