#include "ledger/ledger.h"

#include <unistd.h>

#include "common/loader_error.h"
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
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(s).count()) + " minutes";
}

}  // namespace

std::unique_ptr<Ledger> Ledger::Open(const std::string& url, const std::string& spoolPath,
                                     std::string station, LedgerOptions options) {
    const std::string name = RedactedUrl(url);
    std::unique_ptr<Database> db;
    try {
        db = OpenDatabase(url);
        EnsureSchema(*db);
    } catch (const SchemaError& e) {
        throw LoaderError(ErrorKind::Settings,
                          "The ledger " + name + " cannot be used: " + e.what(), e.what());
    } catch (const DatabaseError& e) {
        throw LoaderError(ErrorKind::Settings,
                          "The ledger " + name + " cannot be reached: " + e.what(), e.what());
    } catch (const std::invalid_argument& e) {
        throw LoaderError(ErrorKind::Settings, e.what());
    }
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
    std::size_t count = unspooled_.size();
    try {
        count += spool_->Count();
    } catch (const DatabaseError&) {
    }
    return count;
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
    return true;
}

void Ledger::Insert(const Attempt& a) {
    Transaction transaction(*db_, LockKey(a.jobSha256));
    db_->Exec(std::string("INSERT INTO attempts (") + kAttemptColumns + ") VALUES (" +
                  kAttemptPlaceholders + ") ON CONFLICT (uid) DO NOTHING",
              AttemptValues(a));
    db_->Exec("DELETE FROM claims WHERE job_sha256 = ? AND csn = ? AND station = ?",
              {a.jobSha256, a.csn, a.station});
    transaction.Commit();
}

// Runs `work` on the ledger. A connection lost since the last call (the server restarted) is
// made again at once and the work done again: every piece of it may be done twice, an end
// being kept once by its uid and a claim of this station's run being its own.
template <typename Work>
bool Ledger::Guarded(Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception&) {
    }
    try {
        db_->Reconnect();
        work();
        return true;
    } catch (const std::exception& e) {
        WentAway(e);
        return false;
    }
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
    if (Reachable(&written)) WritePending(&written);
    return written;
}

void Ledger::Keep(const Attempt& a) {
    if (unspooled_.empty()) {
        try {
            spool_->Add(a);
            return;
        } catch (const std::exception& e) {
            notes_.push_back("the spool " + spool_->Path() + " cannot take an end (" + e.what() +
                             "); kept in memory until the ledger is back");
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
                        std::optional<int> quota) {
    if (!once && !quota) return {};
    int written = 0;
    Claim claim;
    // A ledger that is away is tried again by FlushSpool, never here: a claim is waited for
    // before the chip is written, so it must not take a connection's time-out too.
    if (online_ && Guarded([&] {
            WriteSpooled(&written);
            claim = ClaimOnline(jobSha256, csn, run, once, quota);
        })) {
        if (claim.verdict == ClaimVerdict::Granted) local_.Held(jobSha256, csn, run);
        return claim;
    }
    return ClaimOffline(jobSha256, csn, run, once, quota);
}

// One transaction under the job's lock: two stations claiming the same chip, or the job's last
// place, are served one after the other, and the second sees the first's claim.
Claim Ledger::ClaimOnline(const std::string& jobSha256, const std::string& csn, int run, bool once,
                          std::optional<int> quota) {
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
        const bool mine = station == station_ && heldRun == std::to_string(run);
        if (!mine && since >= fresh)
            return {ClaimVerdict::HeldElsewhere,
                    "chip " + csn + " is being flashed at " + station + " (run " + heldRun +
                        ") since " + since,
                    false};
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
    db_->Exec(
        "INSERT INTO claims (job_sha256, csn, station, run, time) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (job_sha256, csn) DO UPDATE SET station = excluded.station, "
        "run = excluded.run, time = excluded.time",
        {jobSha256, csn, station_, std::int64_t{run}, nowText});
    transaction.Commit();
    if (!takenOver.empty()) notes_.push_back(takenOver);
    return {};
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

}  // namespace ov::ledger
