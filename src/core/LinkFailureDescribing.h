#pragma once

#include "core/LinkFailureNotice.h"

#include <optional>

namespace mb {

// An error a link of a language-model chain can throw (besides being an ordinary
// exception) that says how the chain is to treat it. Only the chain reads it.
class LinkFailureDescribing {
public:
    virtual ~LinkFailureDescribing() = default;

    // What the user is to be told when this failure made the chain move on.
    virtual std::optional<LinkFailureNotice> failureNotice() const = 0;
    // False when the engine never really ran the request (disabled for the run, offline,
    // its tool failed to launch): the chain then does not record the provider as attempted.
    virtual bool countsAsAttempt() const = 0;
};

}  // namespace mb
