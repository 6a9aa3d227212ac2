#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ledger/attempt.h"
#include "ledger/pools.h"
#include "log/json.h"

namespace ov::ledger {

struct ReportFilter {
    std::string job;      // a job's SHA-256 (or its first 8 digits or more), or its name
    std::string station;  // one station
    std::string csn;      // one chip: its history
    std::string value;    // one value of a pool: which chip holds it (alone, without the others)
};

// One slot (the USB path, or the port for a fixture that is no USB device) of a station.
struct SlotFigures {
    std::string slot;
    std::map<RunOutcome, int> outcomes;
    int attempts = 0;
    int tries = 0;  // attempts that are not refused
    int ok = 0;
    int failures = 0;  // failed, timeout, port-error, error: what a fixture or cable causes
    double failureRate = 0;
    int measured = 0;               // ok attempts with a rate
    double meanBytesPerSecond = 0;  // over those
    // Why the slot stands out, empty when it does not: its failure rate is over twice the
    // station's with at least 2 failures, or its mean rate under 75 % of the median of the
    // station's slots.
    std::string flag;
};

struct StationFigures {
    std::string jobName, jobVersion, jobSha256, station;
    std::map<RunOutcome, int> outcomes;  // every outcome seen
    int attempts = 0;
    int tries = 0;  // not refused
    int failures = 0;
    std::optional<double> yield;  // ok / tries; none without a try
    double failureRate = 0;
    std::vector<SlotFigures> slots;  // by name
};

// A value of a pool and the last attempt of the chip holding it, for the job it was bound under.
struct ValueHolding {
    PoolValue value;
    std::optional<Attempt> last;
};

struct Report {
    ReportFilter filter;
    std::vector<StationFigures> stations;  // by job name, version, SHA-256, station
    std::vector<Attempt> history;          // the chip's attempts, oldest first, with --csn
    std::vector<PoolValue> values;         // the chip's values, by pool, with --csn
    std::vector<ValueHolding> holdings;    // the rows holding the value, with --value
};

// The figures of these attempts (oldest first), already filtered.
Report BuildReport(const std::vector<Attempt>& attempts, const ReportFilter& filter);
// Reads the ledger at `url` ("sqlite:PATH" or "postgresql://…") through the filter. Raises
// LoaderError (kind Settings) naming the ledger when it cannot be read.
Report ReadReport(const std::string& url, const ReportFilter& filter);

// A table for a terminal.
std::string RenderText(const Report& report);
// RFC 4180: a header line, then one line per slot and one per station (slot empty); with a
// chip's history, one line per attempt instead (its last column the chip's values bound under
// the attempt's job); with a value, one line per row holding it. Lines end in CRLF.
std::string RenderCsv(const Report& report);
Json RenderJson(const Report& report);

}  // namespace ov::ledger
