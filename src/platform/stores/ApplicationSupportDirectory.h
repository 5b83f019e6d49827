#pragma once

#include <QString>

namespace mb {

// The program's own folder "Murmurbridge" in the user's application-support folder,
// created when missing. Worked out on every call and never fails: a folder that cannot be
// created is logged and its path given all the same.
// Any thread.
QString applicationSupportDirectory();

}  // namespace mb
