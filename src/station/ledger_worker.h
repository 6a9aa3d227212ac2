#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ledger/ledger.h"

namespace ov::station {

// The station's ledger on a thread of its own: a database that is slow or away (a connection
// that takes its time-out, a statement the server does not answer) holds this thread, never the
// event thread that drives every port's download. Ends are queued and written in order; a claim
// is the one call that waits for its answer, since the chip may not be written before it.
class LedgerWorker {
  public:
    explicit LedgerWorker(std::unique_ptr<ledger::Ledger> ledger);
    // Writes every queued end (to the ledger or its spool) and a last flush, then stops.
    ~LedgerWorker();
    LedgerWorker(const LedgerWorker&) = delete;
    LedgerWorker& operator=(const LedgerWorker&) = delete;

    void Record(ledger::Attempt attempt);
    // The spool written back when the ledger is there again.
    void Flush();
    ledger::Claim ClaimChip(const std::string& jobSha256, const std::string& csn, int run,
                            bool once, std::optional<int> quota);
    int OkCount(const std::string& jobSha256);
    // Asks for the job's count again without waiting; LastOkCount gives it once it is read, with
    // the station's own ok ends recorded since counted at once.
    void RefreshOkCount(const std::string& jobSha256);
    std::optional<int> LastOkCount();
    // Waits for what is queued; the ends still kept in the spool.
    std::size_t Spooled();
    // The ledger's notes so far, each given once.
    std::vector<std::string> TakeNotes();
    const std::string& Name() const { return name_; }

  private:
    void Post(std::function<void(ledger::Ledger&)> task);
    template <typename Result>
    Result Call(std::function<Result(ledger::Ledger&)> task);
    void Loop();

    std::unique_ptr<ledger::Ledger> ledger_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ledger::Ledger&)>> tasks_;
    std::vector<std::string> notes_;
    // Called with the lock held when the ledger's count of countedJob_ was read.
    void Counted(int count);

    std::optional<int> lastOkCount_;  // the ledger's last count of countedJob_'s chips
    std::set<std::string> okSince_;   // chips this station recorded ok since that count
    std::string countedJob_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ov::station
