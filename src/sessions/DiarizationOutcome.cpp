#include "sessions/DiarizationOutcome.h"

#include <array>

namespace mb {

namespace {

const std::array<DiarizationOutcome, 5>& allOutcomes() {
    static const std::array<DiarizationOutcome, 5> all{
        DiarizationOutcome::skipped(DiarizationSkipReason::modelUnavailable),
        DiarizationOutcome::skipped(DiarizationSkipReason::disabledByUser),
        DiarizationOutcome::skipped(DiarizationSkipReason::insufficientMemory),
        DiarizationOutcome::noDistinctSpeakers(),
        DiarizationOutcome::failed(),
    };
    return all;
}

}  // namespace

QString DiarizationOutcome::code() const {
    switch (kind) {
    case Kind::skipped:
        switch (skipReason) {
        case DiarizationSkipReason::modelUnavailable: return QStringLiteral("skipped.modelUnavailable");
        case DiarizationSkipReason::disabledByUser: return QStringLiteral("skipped.disabledByUser");
        case DiarizationSkipReason::insufficientMemory: return QStringLiteral("skipped.insufficientMemory");
        }
        break;
    case Kind::noDistinctSpeakers: return QStringLiteral("noDistinctSpeakers");
    case Kind::failed: break;
    }
    return QStringLiteral("failed");
}

std::optional<DiarizationOutcome> DiarizationOutcome::fromCode(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    for (const DiarizationOutcome& o : allOutcomes())
        if (o.code() == *code) return o;
    return std::nullopt;
}

QString DiarizationOutcome::caseName() const {
    switch (kind) {
    case Kind::skipped: return QStringLiteral("skipped");
    case Kind::noDistinctSpeakers: return QStringLiteral("noDistinctSpeakers");
    case Kind::failed: break;
    }
    return QStringLiteral("failed");
}

}  // namespace mb
