#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ledger/attempt.h"
#include "ledger/database.h"
#include "ledger/local_claims.h"

namespace ov::ledger {

class Spool;

struct LedgerOptions {
    // The clock of claims and of the retries while the ledger is away; the system's when empty.
    std::function<std::chrono::system_clock::time_point()> now;
    // A claim this old is left by a station that died: another may take the chip over.
    std::chrono::seconds claimLifetime{15 * 60};
    // While the ledger is away, it is tried again at most this often, not on every call.
    std::chrono::seconds retryInterval{3};
};

// The traceability ledger of one station: one row per attempt in a shared database, claims that
// keep two stations from flashing one chip (and the job's quota) at once, and a local spool that
// keeps every end while the database is away. Calls come from one thread.
class Ledger {
  public:
    // url: "sqlite:PATH", "postgresql://…" or "postgres://…"; spoolPath: the station's SQLite
    // spool file. Creates or migrates the schema and writes a spool an earlier run left.
    // Raises LoaderError (kind Settings) naming the ledger (its password hidden) and why when it
    // cannot be reached, its tables are of a newer version, or the spool cannot be opened.
    static std::unique_ptr<Ledger> Open(const std::string& url, const std::string& spoolPath,
                                        std::string station, LedgerOptions options = {});
    virtual ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Before a chip is written. once: refuse a chip that has an ok row for this job anywhere;
    // quota: the most chips the job may flash (chips with an ok row + live claims of other
    // chips). A Granted claim with once or quota is held (a claims row) until its end, written
    // into the ledger, releases it: a claim whose end was written nowhere stays, and holds the
    // chip against every other process, this station's next ones too. Never raises: while the
    // ledger is away it decides on what this process recorded and says so (offline = true, and
    // a note).
    // pools: the pools the job's identity names; a claim is taken whenever there are any, and
    // takes the chip's value of each in its transaction (a pool with none refuses the chip).
    // While the ledger is away no value can be taken: such a chip is refused.
    Claim ClaimChip(const std::string& jobSha256, const std::string& csn, int run, bool once,
                    std::optional<int> quota, const std::vector<std::string>& pools = {});
    // An attempt's end: written to the ledger, releasing this station's claim on its job and chip
    // in the same transaction, or to the spool while the ledger is away, or, when the spool cannot
    // take it either (its disk full), kept in memory and tried again by FlushSpool. An empty uid,
    // time or station is filled in. Never raises.
    void Record(const Attempt& attempt);
    // The chips this job has flashed ok: the ledger's count, or while it is away the last count
    // seen plus the chips this station has flashed since.
    int OkCount(const std::string& jobSha256);
    // Writes what the spool holds into the ledger, oldest first, when it can be reached (the
    // station calls it every second or so and before it ends). Returns how many were written.
    // Ends kept in memory go to the spool when it takes them again.
    int FlushSpool();
    bool Online() const { return online_; }
    // Leases values of each pool to the station, so that it holds `count` unused ones in its
    // spool, given to chips while the ledger is away. Kept so from then on: the lease is topped
    // up whenever the ledger takes an end again (after it was away, the values used meanwhile).
    void Lease(const std::vector<std::string>& pools, int count);
    // The leased values given to no chip, free again in the ledger (the station's end).
    void ReturnLease();
    // Values a claim took for a chip that was refused after all (its answer came too late): free
    // again, in the ledger or in the lease. Values the chip held already are not given here.
    void GiveBackValues(const std::vector<PoolValue>& values);
    // The ends in the spool file.
    std::size_t Spooled() const;
    // The ends written nowhere yet, oldest first: kept in memory only, lost when the process ends.
    std::vector<Attempt> Unwritten() const { return {unspooled_.begin(), unspooled_.end()}; }
    // Lines for the station's log, each given once.
    std::vector<std::string> TakeNotes();
    // The ledger's URL as logs show it (no password).
    const std::string& Name() const { return name_; }

  private:
    Ledger(std::string name, std::unique_ptr<Database> db, std::unique_ptr<Spool> spool,
           std::string station, LedgerOptions options);

    std::chrono::system_clock::time_point Now() const;
    // True when the ledger is online, or is back after a retry that was due (then the spool
    // has been written into it, `written` counting what went).
    bool Reachable(int* written = nullptr);
    void WentAway(const std::exception& why);
    template <typename Work>
    bool Guarded(Work&& work);
    template <typename Work>
    bool InTransaction(const std::string& lock, Work&& work);
    // Pending ends written in order; raises when the ledger fails.
    void WriteSpooled(int* written);
    // The same, guarded; false when the ledger went away before all were written.
    bool WritePending(int* written);
    void Insert(const Attempt& attempt);
    void Keep(const Attempt& attempt);
    // The lease back to its size, while the ledger is reachable.
    void TopUpLease();
    Claim ClaimOnline(const std::string& jobSha256, const std::string& csn, int run, bool once,
                      std::optional<int> quota, const std::vector<std::string>& pools);
    Claim ClaimOffline(const std::string& jobSha256, const std::string& csn, int run, bool once,
                       std::optional<int> quota);

    std::string name_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Spool> spool_;
    std::string station_;
    LedgerOptions options_;
    bool online_ = true;
    std::chrono::system_clock::time_point nextTry_{};
    bool offlineNoteGiven_ = false;
    std::vector<std::string> notes_;
    std::vector<std::string> leasePools_;
    int leaseCount_ = 0;
    // What this process recorded and claimed: the claims decided while the ledger is away.
    LocalClaims local_;
    // Ends the spool could not take either (its disk full): kept here, in order, after it.
    std::deque<Attempt> unspooled_;
    // The claims rows this process wrote, by job and chip: the run holding each. Only these are
    // its own; a row of this station's name that another process left (its end lost, or the
    // process killed) holds the chip as another station's would.
    std::map<std::pair<std::string, std::string>, int> claimed_;
};

// Writes ends a station could write nowhere (shown on its stderr as AttemptRecord lines) into
// the existing ledger at `url`, each in one transaction with the release of its station's claim
// on the chip, as the station's own write would have been; an end the ledger holds already (by
// its uid) is kept once. Returns how many were not there yet. Raises LoaderError (kind Settings)
// naming the ledger (its password hidden) when it cannot be written.
int LoadEnds(const std::string& url, const std::vector<Attempt>& ends);

}  // namespace ov::ledger
