/*
 * Keeps one station's own view of chip claims so it can decide a claim while the ledger is away.
 * Held and Decide note which run holds each job and chip. Recorded releases this station's claim
 * and, on an ok end, notes the chip and when. Counted takes the ledger's count of a job's ok
 * chips, and OkCount adds the chips recorded ok since. Decide checks, in this order: a once-only
 * chip already ok, a claim held by another run, then the quota; a granted claim is then held.
 */
#include "ledger/local_claims.h"

#include <algorithm>

namespace ov::ledger {

void LocalClaims::Held(const std::string& jobSha256, const std::string& csn, int run) {
    held_[{jobSha256, csn}] = run;
}

void LocalClaims::Recorded(const std::string& jobSha256, const std::string& csn, bool ownStation,
                           bool ok, const std::string& time) {
    const ChipKey key{jobSha256, csn};
    // Only this station's own end releases the claim, but an ok end is noted whichever station
    // recorded it.
    if (ownStation) held_.erase(key);
    if (!ok) return;
    okSeen_.emplace(key, time);
    okSince_[jobSha256].insert(csn);
}

void LocalClaims::Counted(const std::string& jobSha256, int count) {
    // The ledger counts each chip once and its count only grows. A chip recorded while the count
    // was read may be left out of both until the next read: a quota is then seen a little late,
    // never early, and the claims keep it exact.
    int& counted = okCounted_[jobSha256];
    counted = std::max(counted, count);
    // After a read the chips noted since are part of the count: a count of 9 read after 2 local ok
    // chips gives OkCount 9, not 11.
    okSince_[jobSha256].clear();
}

std::optional<int> LocalClaims::OkCount(const std::string& jobSha256) const {
    const auto counted = okCounted_.find(jobSha256);
    if (counted == okCounted_.end()) return std::nullopt;
    const auto since = okSince_.find(jobSha256);
    return counted->second + (since == okSince_.end() ? 0 : static_cast<int>(since->second.size()));
}

Claim LocalClaims::Decide(const std::string& jobSha256, const std::string& csn, int run, bool once,
                          std::optional<int> quota) {
    const ChipKey key{jobSha256, csn};
    Claim claim;
    claim.offline = true;
    const auto ok = okSeen_.find(key);
    if (once && ok != okSeen_.end()) {
        claim.verdict = ClaimVerdict::AlreadyOk;
        claim.why = "chip " + csn + " was flashed for this job at " + station_ + " on " +
                    ok->second + " (the ledger is away)";
        return claim;
    }
    const auto held = held_.find(key);
    if (held != held_.end() && held->second != run) {
        claim.verdict = ClaimVerdict::HeldElsewhere;
        claim.why = "chip " + csn + " is being flashed at " + station_ + " (run " +
                    std::to_string(held->second) + ")";
        return claim;
    }
    // The quota is checked only for a chip not yet seen ok, since such a chip adds nothing to the
    // count. Other chips held under this job count as taken: with a quota of 10, 8 ok and 2 others
    // held, the claim is refused.
    if (quota && ok == okSeen_.end()) {
        const int chips = OkCount(jobSha256).value_or(0);
        int claimed = 0;
        for (const auto& [other, otherRun] : held_)
            if (other.first == jobSha256 && other.second != csn) ++claimed;
        if (chips + claimed >= *quota) {
            claim.verdict = ClaimVerdict::QuotaReached;
            claim.why = "the job's quota of " + std::to_string(*quota) + " chips is reached (" +
                        std::to_string(chips) + " flashed, " + std::to_string(claimed) +
                        " being flashed, as this station sees it while the ledger is away)";
            return claim;
        }
    }
    held_[key] = run;
    return claim;
}

}  // namespace ov::ledger
