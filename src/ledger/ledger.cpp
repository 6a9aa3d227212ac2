#include "ledger/ledger.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/loader_error.h"
#include "ledger/as_ledger_error.h"
#include "ledger/end_identity.h"
#include "ledger/ledger_url.h"
#include "ledger/schema.h"
#include "ledger/spool.h"
#include "ledger/utc_time.h"

namespace ov::ledger {

namespace {

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

int CountOf(const std::vector<Row>& rows) {
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

std::string Minutes(std::chrono::seconds s) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(s).count();
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// An end and the release of its station's claim on the chip, in one transaction. A refused
// chip was never granted one: its end leaves the claim that refused it (one another process of
// this station left, its end lost) where it is. An end the ledger holds already (written again
// after a death, or loaded by hand) moves no value: what its chip holds now may be newer.
// Returns what the station is to be told of its values.
std::vector<std::string> WriteEnd(Database& db, const Attempt& a) {
    Transaction transaction(db, LockKey(a.jobSha256));
    const bool inserted =
        !db.Query(std::string("INSERT INTO attempts (") + kAttemptColumns + ") VALUES (" +
                      kAttemptPlaceholders + ") ON CONFLICT (uid) DO NOTHING RETURNING uid",
                  AttemptValues(a))
             .empty();
    std::vector<std::string> notes;
    if (inserted) notes = ApplyEndIdentity(db, a);
    if (a.outcome != RunOutcome::Refused)
        db.Exec("DELETE FROM claims WHERE job_sha256 = ? AND csn = ? AND station = ?",
                {a.jobSha256, a.csn, a.station});
    transaction.Commit();
    return notes;
}

// Why a chip another process claimed is refused, with what may free it: the claim's age, when
// it is taken over as one left by a station that died (or lost its end), and that a station
// still running frees it when the run ends.
std::string HeldWhy(const std::string& csn, const std::string& station, const std::string& run,
                    const std::string& since, std::chrono::system_clock::time_point now,
                    std::chrono::seconds lifetime) {
    std::string why =
        "chip " + csn + " is being flashed at " + station + " (run " + run + ") since " + since;
    std::string takenOver = "once " + Minutes(lifetime) + " old";
    if (const auto claimed = ParseUtcTime(since)) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *claimed);
        why += " (" +
               (age < std::chrono::minutes(1) ? std::string("under a minute") : Minutes(age)) +
               " ago)";
        takenOver = "from " + UtcTime(*claimed + lifetime);
    }
    return why + "; a claim with no end is taken over " + takenOver +
           ", as one left by a station that died or lost its end; if " + station +
           " still runs, ending that run (stopping or restarting " + station + ") frees it";
}

}  // namespace

std::unique_ptr<Ledger> Ledger::Open(const std::string& url, const std::string& spoolPath,
                                     std::string station, LedgerOptions options) {
    const std::string name = RedactedUrl(url);
    std::unique_ptr<Database> db = AsLedgerError(name, "reached", [&] {
        std::unique_ptr<Database> opened = OpenDatabase(url);
        EnsureSchema(*opened);
        return opened;
    });
    std::unique_ptr<Spool> spool;
    try {
        spool = std::make_unique<Spool>(spoolPath);
    } catch (const DatabaseError& e) {
        throw LoaderError(ErrorKind::Settings,
                          "The ledger's spool " + spoolPath + " cannot be opened: " + e.what(),
                          e.what());
    }
    if (station.empty()) station = HostName();
    std::unique_ptr<Ledger> ledger(
        new Ledger(name, std::move(db), std::move(spool), std::move(station), std::move(options)));
    int written = 0;
    ledger->WritePending(&written);
    if (written > 0)
        ledger->notes_.push_back("ledger " + name + ": " + std::to_string(written) +
                                 " ends spooled by an earlier run written");
    return ledger;
}

Ledger::Ledger(std::string name, std::unique_ptr<Database> db, std::unique_ptr<Spool> spool,
               std::string station, LedgerOptions options)
    : name_(std::move(name)),
      db_(std::move(db)),
      spool_(std::move(spool)),
      station_(std::move(station)),
      options_(std::move(options)),
      local_(station_) {}

Ledger::~Ledger() = default;

std::chrono::system_clock::time_point Ledger::Now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

std::vector<std::string> Ledger::TakeNotes() {
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

std::size_t Ledger::Spooled() const {
    try {
        return spool_->Count();
    } catch (const DatabaseError&) {
        return 0;
    }
}

void Ledger::WentAway(const std::exception& why) {
    nextTry_ = Now() + options_.retryInterval;
    if (!online_) return;
    online_ = false;
    offlineNoteGiven_ = false;
    notes_.push_back("ledger " + name_ + " unreachable: " + why.what() + "; ends go to the spool " +
                     spool_->Path() + " until it is back");
}

bool Ledger::Reachable(int* written) {
    if (online_) return true;
    if (Now() < nextTry_) return false;
    try {
        db_->Reconnect();
    } catch (const DatabaseError&) {
        nextTry_ = Now() + options_.retryInterval;
        return false;
    }
    online_ = true;
    int count = 0;
    const bool all = WritePending(&count);
    if (written) *written += count;
    if (!all) return false;
    notes_.push_back("ledger " + name_ + " back: " + std::to_string(count) +
                     " spooled ends written");
    TopUpLease();  // the values given while it was away renewed
    return true;
}

void Ledger::Insert(const Attempt& a) {
    const std::vector<std::string> notes = WriteEnd(*db_, a);
    notes_.insert(notes_.end(), notes.begin(), notes.end());
    // The values the ledger now holds bound to the chip leave the lease.
    if (const auto identity = ParseEndIdentity(a.identity);
        identity && identity->state != "given back")
        for (const auto& [pool, value] : identity->values) spool_->DropLeased(pool, value);
    if (a.station == station_ && a.outcome != RunOutcome::Refused)
        claimed_.erase({a.jobSha256, a.csn});
}

// Runs `work` on the ledger. A connection lost since the last call (the server restarted) is
// made again at once and the work done again: every piece of it may be done twice, an end
// being kept once by its uid and a claim of this station's run being its own.
// A connection that cannot be made again keeps the first reason (a SQLite ledger whose file
// was deleted says so, not that no file is there).
template <typename Work>
bool Ledger::Guarded(Work&& work) {
    std::string first;
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        first = e.what();
    }
    try {
        db_->Reconnect();
    } catch (const std::exception&) {
        WentAway(std::runtime_error(first));
        return false;
    }
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        WentAway(e);
        return false;
    }
}

// `work` in one transaction under the lock named `lock`, Guarded.
template <typename Work>
bool Ledger::InTransaction(const std::string& lock, Work&& work) {
    return Guarded([&] {
        Transaction transaction(*db_, LockKey(lock));
        work();
        transaction.Commit();
    });
}

// Each end is struck from the spool only once the ledger holds it; one written again after a
// death between the two is kept once, by its uid.
void Ledger::WriteSpooled(int* written) {
    while (auto oldest = spool_->Oldest()) {
        Insert(oldest->second);
        spool_->Remove(oldest->first);
        ++*written;
    }
    while (!unspooled_.empty()) {
        Insert(unspooled_.front());
        unspooled_.pop_front();
        ++*written;
    }
}

bool Ledger::WritePending(int* written) {
    return Guarded([&] { WriteSpooled(written); });
}

int Ledger::FlushSpool() {
    int written = 0;
    if (Reachable(&written)) {
        WritePending(&written);
        return written;
    }
    // The ledger still away: what memory holds goes to the spool once it takes ends again.
    try {
        while (!unspooled_.empty()) {
            spool_->Add(unspooled_.front());
            unspooled_.pop_front();
        }
    } catch (const std::exception&) {
    }
    return written;
}

void Ledger::Keep(const Attempt& a) {
    if (unspooled_.empty()) {
        try {
            spool_->Add(a);
            return;
        } catch (const std::exception& e) {
            notes_.push_back("the spool " + spool_->Path() + " cannot take an end either (" +
                             e.what() +
                             "); it is kept in memory, and lost if the station ends before the "
                             "ledger or the spool takes it");
        }
    }
    unspooled_.push_back(a);
}

void Ledger::Record(const Attempt& attempt) {
    Attempt a = attempt;
    if (a.uid.empty()) a.uid = NewAttemptUid();
    if (a.time.empty()) a.time = UtcTime(Now());
    if (a.station.empty()) a.station = station_;
    local_.Recorded(a.jobSha256, a.csn, a.station == station_, a.outcome == RunOutcome::Verified,
                    a.time);
    // A leased value given back goes to the station's next chip.
    try {
        if (const auto identity = ParseEndIdentity(a.identity);
            identity && identity->state == "given back")
            for (const auto& [pool, value] : identity->values) spool_->ReleaseLeased(pool, a.csn);
    } catch (const std::exception&) {
    }
    int written = 0;
    if (Reachable() && Guarded([&] {
            WriteSpooled(&written);
            Insert(a);
        }))
        return;
    Keep(a);
}

int Ledger::OkCount(const std::string& jobSha256) {
    int written = 0;
    int count = 0;
    if (Reachable() && Guarded([&] {
            WriteSpooled(&written);
            count = CountOf(db_->Query(
                "SELECT COUNT(DISTINCT csn) FROM attempts WHERE job_sha256 = ? AND outcome = 'ok'",
                {jobSha256}));
        })) {
        local_.Counted(jobSha256, count);
        return count;
    }
    return local_.OkCount(jobSha256).value_or(0);
}

Claim Ledger::ClaimChip(const std::string& jobSha256, const std::string& csn, int run, bool once,
                        std::optional<int> quota, const std::vector<std::string>& pools) {
    if (!once && !quota && pools.empty()) return {};
    int written = 0;
    Claim claim;
    // A ledger that is away is tried again by FlushSpool, never here: a claim is waited for
    // before the chip is written, so it must not take a connection's time-out too.
    if (online_ && Guarded([&] {
            WriteSpooled(&written);
            claim = ClaimOnline(jobSha256, csn, run, once, quota, pools);
        })) {
        if (claim.verdict == ClaimVerdict::Granted) local_.Held(jobSha256, csn, run);
        return claim;
    }
    if (pools.empty()) return ClaimOffline(jobSha256, csn, run, once, quota);
    // The values come from the station's lease, one chip each; without one no value can be
    // taken, and the chip is refused before anything is written to it.
    for (const std::string& pool : pools) {
        bool leased = false;
        try {
            leased = spool_->UnusedCount(pool) > 0 || spool_->TakeLeased(pool, csn).has_value();
        } catch (const std::exception&) {
        }
        if (!leased)
            return {ClaimVerdict::NoValue,
                    "the ledger " + name_ +
                        " is away and the station holds no leased value of "
                        "pool " +
                        pool + " for chip " + csn + ", so nothing is written to it",
                    true};
    }
    claim = ClaimOffline(jobSha256, csn, run, once, quota);
    if (claim.verdict != ClaimVerdict::Granted) return claim;
    try {
        for (const std::string& pool : pools) {
            claim.values.push_back(*spool_->TakeLeased(pool, csn));
            if (claim.values.back().state == ValueState::Reserved) claim.held = true;
        }
    } catch (const std::exception& e) {
        return {ClaimVerdict::NoValue,
                "the station's lease in " + spool_->Path() + " cannot be read (" + e.what() +
                    "), so nothing is written to chip " + csn,
                true};
    }
    return claim;
}

void Ledger::Lease(const std::vector<std::string>& pools, int count) {
    leasePools_ = pools;
    leaseCount_ = count;
    TopUpLease();
}

void Ledger::TopUpLease() {
    if (leaseCount_ <= 0 || !online_) return;
    for (const std::string& pool : leasePools_) {
        int need = 0;
        try {
            need = leaseCount_ - spool_->UnusedCount(pool);
        } catch (const std::exception& e) {
            notes_.push_back("the station's lease in " + spool_->Path() + " cannot be read (" +
                             e.what() + "); no value is leased");
            return;
        }
        if (need <= 0) continue;
        std::vector<PoolValue> leased;
        InTransaction("pool " + pool, [&] { leased = LeaseValues(*db_, pool, station_, need); });
        if (leased.empty()) continue;
        try {
            spool_->AddLeased(leased);
        } catch (const std::exception& e) {
            // Kept nowhere the station could give them from: free again at once.
            for (const PoolValue& v : leased)
                InTransaction("pool " + pool, [&] { ReturnLeased(*db_, v.pool, v.value); });
            notes_.push_back("the spool " + spool_->Path() + " cannot keep a lease (" + e.what() +
                             "); the values of pool " + pool + " stay in the ledger " + name_);
            continue;
        }
        notes_.push_back(std::to_string(leased.size()) + " values of pool " + pool +
                         " leased to this station, given while the ledger " + name_ + " is away");
    }
}

void Ledger::ReturnLease() {
    if (!Reachable()) return;
    std::vector<PoolValue> unused;
    bool inUse = true;
    try {
        unused = spool_->UnusedLeased();
        inUse = spool_->LeaseInUse();
    } catch (const std::exception&) {
        return;
    }
    int returned = 0;
    if (!inUse) {
        // Every chip given a leased value has its end in the ledger: whatever is still leased to
        // this station was given to none (a lease whose commit was not answered among them).
        if (InTransaction("lease " + station_,
                          [&] { returned = ReturnAllLeased(*db_, station_); })) {
            try {
                spool_->ClearLeased();
            } catch (const std::exception&) {
            }
        }
    } else {
        for (const PoolValue& v : unused)
            if (InTransaction("pool " + v.pool, [&] { ReturnLeased(*db_, v.pool, v.value); })) {
                try {
                    spool_->DropLeased(v.pool, v.value);
                } catch (const std::exception&) {
                }
                ++returned;
            }
    }
    if (returned > 0)
        notes_.push_back(std::to_string(returned) +
                         " leased values not given returned to the ledger " + name_);
}

void Ledger::GiveBackValues(const std::vector<PoolValue>& values) {
    for (const PoolValue& v : values) {
        if (v.state == ValueState::Leased) {
            try {
                spool_->ReleaseLeased(v.pool, v.csn);
            } catch (const std::exception&) {
            }
        } else if (Reachable()) {
            InTransaction("pool " + v.pool, [&] { GiveBack(*db_, v.pool, v.csn, v.value); });
        }
    }
}

// One transaction under the job's lock: two stations claiming the same chip, or the job's last
// place, are served one after the other, and the second sees the first's claim.
Claim Ledger::ClaimOnline(const std::string& jobSha256, const std::string& csn, int run, bool once,
                          std::optional<int> quota, const std::vector<std::string>& pools) {
    const auto now = Now();
    const std::string nowText = UtcTime(now);
    const std::string fresh = UtcTime(now - options_.claimLifetime);
    std::string takenOver;
    Transaction transaction(*db_, LockKey(jobSha256));
    const auto ok = db_->Query(
        "SELECT station, time FROM attempts WHERE job_sha256 = ? AND csn = ? AND outcome = 'ok' "
        "ORDER BY id LIMIT 1",
        {jobSha256, csn});
    if (once && !ok.empty())
        return {ClaimVerdict::AlreadyOk,
                "chip " + csn + " was flashed for this job at " + ok[0][0].value_or("") + " on " +
                    ok[0][1].value_or(""),
                false};
    const auto held = db_->Query(
        "SELECT station, run, time FROM claims WHERE job_sha256 = ? AND csn = ?", {jobSha256, csn});
    if (!held.empty()) {
        const std::string station = held[0][0].value_or("");
        const std::string heldRun = held[0][1].value_or("");
        const std::string since = held[0][2].value_or("");
        const auto claimed = claimed_.find({jobSha256, csn});
        const bool mine = station == station_ && heldRun == std::to_string(run) &&
                          claimed != claimed_.end() && claimed->second == run;
        if (!mine && since >= fresh)
            return {ClaimVerdict::HeldElsewhere,
                    HeldWhy(csn, station, heldRun, since, now, options_.claimLifetime), false};
        if (!mine)
            takenOver = "chip " + csn + " claimed by " + station + " (run " + heldRun + ") since " +
                        since + " is taken over: a claim older than " +
                        Minutes(options_.claimLifetime) + " is left by a station that died";
    }
    if (quota) {
        const int chips = CountOf(db_->Query(
            "SELECT COUNT(DISTINCT csn) FROM attempts WHERE job_sha256 = ? AND outcome = 'ok'",
            {jobSha256}));
        local_.Counted(jobSha256, chips);
        if (ok.empty()) {
            const int claimed = CountOf(db_->Query(
                "SELECT COUNT(*) FROM claims WHERE job_sha256 = ? AND csn <> ? AND time >= ?",
                {jobSha256, csn, fresh}));
            if (chips + claimed >= *quota)
                return {ClaimVerdict::QuotaReached,
                        "the job's quota of " + std::to_string(*quota) + " chips is reached (" +
                            std::to_string(chips) + " flashed, " + std::to_string(claimed) +
                            " being flashed)",
                        false};
        }
    }
    // The chip's values, in the claim's transaction: a pool with none to give refuses the chip,
    // and the values taken from the pools before it are rolled back with it.
    Claim claim;
    const ValueHolder holder{
        .csn = csn, .station = station_, .jobSha256 = jobSha256, .run = run, .time = nowText};
    // In the names' order, whatever the layout's: two jobs naming the same pools never wait
    // for each other's rows the other way round.
    std::vector<std::string> sorted = pools;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& pool : sorted) {
        Taken taken = TakeValue(*db_, pool, holder);
        if (!taken.Ok())
            return {
                taken.verdict == TakeVerdict::Dry ? ClaimVerdict::PoolDry : ClaimVerdict::NoValue,
                taken.why, false};
        if (taken.verdict == TakeVerdict::Held) claim.held = true;
        claim.values.push_back(std::move(taken.value));
    }
    // Its own before the row is written: a connection lost before the commit is answered makes
    // the claim again, and finds it.
    claimed_[{jobSha256, csn}] = run;
    db_->Exec(
        "INSERT INTO claims (job_sha256, csn, station, run, time) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (job_sha256, csn) DO UPDATE SET station = excluded.station, "
        "run = excluded.run, time = excluded.time",
        {jobSha256, csn, station_, std::int64_t{run}, nowText});
    transaction.Commit();
    if (!takenOver.empty()) notes_.push_back(takenOver);
    return claim;
}

// While the ledger is away only this process's own ends and claims are known: a chip flashed
// at another station since the ledger went away is not.
Claim Ledger::ClaimOffline(const std::string& jobSha256, const std::string& csn, int run, bool once,
                           std::optional<int> quota) {
    if (!offlineNoteGiven_) {
        offlineNoteGiven_ = true;
        if (once)
            notes_.push_back("--once checks only what this station has seen while the ledger " +
                             name_ + " is away");
        if (quota)
            notes_.push_back(
                "the quota is counted from the ledger as last read and this station's ends while "
                "the ledger " +
                name_ + " is away");
    }
    return local_.Decide(jobSha256, csn, run, once, quota);
}

int LoadEnds(const std::string& url, const std::vector<Attempt>& ends) {
    const std::string name = RedactedUrl(url);
    return AsLedgerError(name, "written", [&] {
        // A mistyped path makes no new ledger.
        if (KindOf(url) == LedgerKind::Sqlite && ::access(SqlitePath(url).c_str(), F_OK) != 0)
            throw DatabaseError(SqlitePath(url) + ": no such file");
        const auto db = OpenDatabase(url);
        EnsureSchema(*db);
        int added = 0;
        for (const Attempt& a : ends) {
            const bool held =
                CountOf(db->Query("SELECT COUNT(*) FROM attempts WHERE uid = ?", {a.uid})) > 0;
            WriteEnd(*db, a);
            if (!held) ++added;
        }
        return added;
    });
}

}  // namespace ov::ledger
