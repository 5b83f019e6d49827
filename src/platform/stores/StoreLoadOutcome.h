#pragma once

namespace mb {

// What loading a store file came to.
enum class StoreLoadOutcome {
    loaded,        // decoded, or there was no file
    quarantined,   // unreadable, set aside as a backup; the store starts empty and may save
    savesBlocked,  // unreadable and could not be set aside; the store must not save
};

}  // namespace mb
