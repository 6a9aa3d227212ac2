/*
 * Maps run outcomes to their contract names and back through one table, so both directions share
 * one spelling.
 */
#include "common/run_result.h"

namespace ov {

namespace {

struct Named {
    RunOutcome outcome;
    const char* name;
};

constexpr Named kNames[] = {
    {RunOutcome::Verified, "ok"},
    {RunOutcome::Failed, "failed"},
    {RunOutcome::Timeout, "timeout"},
    {RunOutcome::PortError, "port-error"},
    {RunOutcome::Refused, "refused"},
    {RunOutcome::Error, "error"},
    {RunOutcome::NotAccepted, "not-accepted"},
};

}  // namespace

const char* OutcomeName(RunOutcome outcome) {
    for (const Named& n : kNames)
        if (n.outcome == outcome) return n.name;
    // None and Stopped have no row, so they fall through to "error", and OutcomeNamed never
    // returns them.
    return "error";
}

std::optional<RunOutcome> OutcomeNamed(std::string_view name) {
    for (const Named& n : kNames)
        if (name == n.name) return n.outcome;
    return std::nullopt;
}

}  // namespace ov
