#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ledger/pools.h"

namespace ov::ledger {

// PoolDry: a pool the job names has no free value left (the station starts no more runs);
// NoValue: a value cannot be taken (the ledger away, the pool retired or not there).
enum class ClaimVerdict { Granted, AlreadyOk, HeldElsewhere, QuotaReached, PoolDry, NoValue };

struct Claim {
    ClaimVerdict verdict = ClaimVerdict::Granted;
    // One line for the log and the refusal: "chip 0123456789ab was flashed for this job at
    // station-a on 2026-…", "chip … is being flashed at station-b (run 3) since …", "the job's
    // quota of 10 chips is reached (9 flashed, 1 being flashed)".
    std::string why;
    bool offline = false;  // decided on what this station can see
    // A granted claim's values: one of each pool the job names, bound to the chip.
    std::vector<PoolValue> values;
    // The chip held some of them already (an earlier attempt may have written them): they stay
    // its, however this attempt ends.
    bool held = false;
};

// What one station knows of its jobs' chips without asking the ledger: the chips it recorded
// ok, the claims it holds, and each job's count of ok chips as last read plus its own since.
// A claim decided on it (the ledger away, or not answering in time) sees no other station's
// chips since the ledger was last read.
class LocalClaims {
  public:
    explicit LocalClaims(std::string station) : station_(std::move(station)) {}

    // A claim this station now holds, for the run writing the chip.
    void Held(const std::string& jobSha256, const std::string& csn, int run);
    // An attempt's end: one of this station's releases its claim; an ok end counts the chip.
    void Recorded(const std::string& jobSha256, const std::string& csn, bool ownStation, bool ok,
                  const std::string& time);
    // The ledger's count of the job's ok chips, just read: the chips counted since are in it.
    void Counted(const std::string& jobSha256, int count);
    // The job's ok chips: the last count read and this station's own since; none before any
    // count was read.
    std::optional<int> OkCount(const std::string& jobSha256) const;
    // The claim as this station sees it; a granted one is held.
    Claim Decide(const std::string& jobSha256, const std::string& csn, int run, bool once,
                 std::optional<int> quota);

  private:
    using ChipKey = std::pair<std::string, std::string>;  // job SHA-256, CSN

    std::string station_;
    std::map<ChipKey, int> held_;            // claims this station holds: chip → run
    std::map<ChipKey, std::string> okSeen_;  // chips recorded ok, and when
    std::map<std::string, int> okCounted_;   // per job: the ledger's count when last read
    std::map<std::string, std::set<std::string>> okSince_;  // and the chips recorded ok since
};

}  // namespace ov::ledger
