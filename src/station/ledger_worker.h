#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/event_host.h"
#include "ledger/ledger.h"

namespace ov::station {

// The station's ledger on a thread of its own: a database that is slow or away (a connection
// that takes its time-out, a statement the server does not answer) holds this thread, never the
// event thread that drives every port's download. Ends are queued and written in order. Claims
// and counts are asked without waiting: their answers come back as events, and one that has not
// come within the statement's give-up is decided on what this station has seen (its own ends
// and claims, the count last read), as while the ledger is away.
class LedgerWorker : public EventHandler {
  public:
    // How long a claim or a count is waited for before the station decides on its own.
    static constexpr int kAnswerBoundMs = ledger::kStatementGiveUpMs;

    // `station`: how the ledger names this station (its own ends are recorded under it).
    LedgerWorker(std::unique_ptr<ledger::Ledger> ledger, EventHost& host, std::string station);
    // Writes every queued end (to the ledger or its spool) and a last flush, then stops.
    ~LedgerWorker() override;
    LedgerWorker(const LedgerWorker&) = delete;
    LedgerWorker& operator=(const LedgerWorker&) = delete;

    // Calls from here to TakeNotes are made on the event thread.
    void Record(ledger::Attempt attempt);
    // The spool written back when the ledger is there again.
    void Flush();
    // The claim of a chip before it is written; `answer` is called once, on the event thread:
    // with the ledger's verdict, or after kAnswerBoundMs with this station's own.
    // A chip that needs values of `pools` is refused when the ledger's answer does not come:
    // no value can be taken without it.
    void ClaimChip(const std::string& jobSha256, const std::string& csn, int run, bool once,
                   std::optional<int> quota, std::vector<std::string> pools,
                   std::function<void(const ledger::Claim&)> answer);
    // Reads the job's count of ok chips again; `counted` (if any) is called once, on the event
    // thread, when it is read or after kAnswerBoundMs.
    void CountOk(const std::string& jobSha256, std::function<void()> counted = {});
    // The job's ok chips: the count last read and this station's own since; none before any
    // count was read.
    std::optional<int> OkCount(const std::string& jobSha256) const;
    // The ledger's notes so far and the station's own, each given once.
    std::vector<std::string> TakeNotes();
    const std::string& Name() const { return name_; }
    // Whether a claim or a count is still awaited.
    bool Asking() const { return !questions_.empty(); }

    // Waits for what is queued and gives the ends still kept in the spool: for the station's
    // end, once its event loop is over.
    std::size_t Spooled();
    // The same for the ends written nowhere (neither the ledger nor the spool took them): held
    // in memory only, lost with the process unless shown whole.
    std::vector<ledger::Attempt> Unwritten();

    void OnEvent(const Event& event) override;
    void OnTimer(int timerId) override;

  private:
    // A claim or a count the ledger's thread is asked for, by its number; its time-out runs on a
    // timer of its own, whose id is reused once it is answered.
    struct Question {
        int timer = 0;
        std::function<void(const ledger::Claim&)> claimed;
        std::function<void()> counted;
        std::string jobSha256, csn;
        int run = 0;
        bool once = false;
        std::optional<int> quota;
        std::vector<std::string> pools;
    };
    struct Answer {
        std::optional<ledger::Claim> claim;
        std::optional<int> count;
    };

    void Post(std::function<void(ledger::Ledger&)> task);
    void Ask(Question question, std::function<Answer(ledger::Ledger&)> work);
    // The answer of the ledger's thread, or none when it did not come in time.
    void Answered(std::int64_t number, const std::optional<Answer>& answer);
    void Loop();

    std::unique_ptr<ledger::Ledger> ledger_;
    std::string name_;
    std::string station_;
    std::unique_ptr<EventChannel> events_;

    // Shared with the ledger's thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ledger::Ledger&)>> tasks_;
    std::vector<std::string> notes_;
    std::map<std::int64_t, Answer> answers_;
    bool stopping_ = false;

    // The event thread's own.
    std::map<std::int64_t, Question> questions_;
    std::int64_t nextQuestion_ = 1;
    ledger::LocalClaims local_;

    std::thread thread_;
};

}  // namespace ov::station
