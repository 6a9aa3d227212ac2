/*
 * Runs every ledger call on a worker thread, fed by a task queue under a mutex, while the
 * questions and their time-out timers stay on the event thread. Ask numbers a question, starts its
 * timer and queues work that stores its answer under that number, then posts an event. OnEvent
 * takes that answer, and Answered settles the question once. If the timer fires first, Answered
 * runs with no answer and the station decides on its own. A later answer is then dropped, and any
 * values it granted but did not hold are given back. Spooled and Unwritten block until the queue
 * reaches them.
 */
#include "station/ledger_worker.h"

#include <future>
#include <set>

namespace ov::station {

namespace {

// Posted by the ledger's thread when a question is answered; wParam: the question's id.
constexpr int kEventAnswered = 1;

}  // namespace

LedgerWorker::LedgerWorker(std::unique_ptr<ledger::Ledger> ledger, EventHost& host,
                           std::string station)
    : ledger_(std::move(ledger)),
      name_(ledger_->Name()),
      station_(std::move(station)),
      events_(host.Connect(*this)),
      local_(station_) {
    // The thread starts in the body, after every member has been constructed, so Loop sees them
    // ready.
    thread_ = std::thread([this] { Loop(); });
}

LedgerWorker::~LedgerWorker() {
    // The flush and the lease return are queued before stopping_ is set, and Loop returns only
    // once the queue is empty, so both still run.
    Flush();
    // Leased values no chip was given go back while the ledger is there.
    Post([](ledger::Ledger& ledger) { ledger.ReturnLease(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    events_.reset();  // answers still queued are dropped with the channel
}

void LedgerWorker::Post(std::function<void(ledger::Ledger&)> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void LedgerWorker::Loop() {
    for (;;) {
        std::function<void(ledger::Ledger&)> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wakes for a new task or a stop; while tasks remain, it keeps running them even after
            // a stop.
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and everything queued is done
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs outside the lock, so a Post from the event thread never waits on a slow
        // ledger.
        task(*ledger_);
        // Notes are gathered after each task and appended under the lock, for TakeNotes to hand
        // out.
        std::vector<std::string> notes = ledger_->TakeNotes();
        if (notes.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.insert(notes_.end(), notes.begin(), notes.end());
    }
}

void LedgerWorker::Ask(Question question, std::function<Answer(ledger::Ledger&)> work) {
    // Question numbers only grow, while timer ids are reused: if the open questions hold timers 1
    // and 3, the new one gets 2.
    const std::int64_t id = nextQuestion_++;
    std::set<int> taken;
    for (const auto& [number, asked] : questions_) taken.insert(asked.timer);
    int timer = 1;
    while (taken.count(timer)) ++timer;
    question.timer = timer;
    questions_.emplace(id, std::move(question));
    events_->StartTimer(timer, kAnswerBoundMs);
    // The raw channel pointer is used on the ledger's thread, and the destructor frees the channel
    // only after that thread has joined.
    EventChannel* events = events_.get();
    Post([this, id, events, work = std::move(work)](ledger::Ledger& ledger) {
        Answer answer = work(ledger);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_[id] = std::move(answer);
        }
        // The event carries only the number; the answer waits in answers_ until OnEvent takes it.
        events->Post(Event(kEventAnswered, id));
    });
}

void LedgerWorker::Record(ledger::Attempt attempt) {
    // The station's own ends count at once, and release its claims, whatever the ledger does.
    local_.Recorded(attempt.jobSha256, attempt.csn,
                    attempt.station.empty() || attempt.station == station_,
                    attempt.outcome == RunOutcome::Verified, attempt.time);
    Post([attempt = std::move(attempt)](ledger::Ledger& ledger) { ledger.Record(attempt); });
}

void LedgerWorker::Flush() {
    Post([](ledger::Ledger& ledger) { ledger.FlushSpool(); });
}

void LedgerWorker::ClaimChip(const std::string& jobSha256, const std::string& csn, int run,
                             bool once, std::optional<int> quota, std::vector<std::string> pools,
                             std::function<void(const ledger::Claim&)> answer) {
    Question question{.timer = 0,
                      .claimed = std::move(answer),
                      .counted = {},
                      .jobSha256 = jobSha256,
                      .csn = csn,
                      .run = run,
                      .once = once,
                      .quota = quota,
                      .pools = pools};
    // The lambda captures by copy because it runs on the other thread, after this call has
    // returned.
    Ask(std::move(question), [=](ledger::Ledger& ledger) {
        return Answer{.claim = ledger.ClaimChip(jobSha256, csn, run, once, quota, pools),
                      .count = {}};
    });
}

void LedgerWorker::CountOk(const std::string& jobSha256, std::function<void()> counted) {
    Question question{.timer = 0,
                      .claimed = {},
                      .counted = std::move(counted),
                      .jobSha256 = jobSha256,
                      .csn = {},
                      .run = 0,
                      .once = false,
                      .quota = {},
                      .pools = {}};
    Ask(std::move(question), [jobSha256](ledger::Ledger& ledger) {
        return Answer{.claim = {}, .count = ledger.OkCount(jobSha256)};
    });
}

std::optional<int> LedgerWorker::OkCount(const std::string& jobSha256) const {
    return local_.OkCount(jobSha256);
}

void LedgerWorker::OnEvent(const Event& event) {
    if (event.id != kEventAnswered) return;
    const std::int64_t id = event.wParam;
    std::optional<Answer> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = answers_.find(id);
        // No answer is stored under this number, so there is nothing to settle.
        if (found == answers_.end()) return;
        answer = std::move(found->second);
        answers_.erase(found);
    }
    Answered(id, answer);
}

void LedgerWorker::OnTimer(int timerId) {
    // The timer is stopped before its question is looked up, so it fires only once; a timer with
    // no question left does nothing more.
    events_->StopTimer(timerId);
    for (const auto& [number, question] : questions_)
        if (question.timer == timerId) return Answered(number, std::nullopt);
}

void LedgerWorker::Answered(std::int64_t number, const std::optional<Answer>& answer) {
    // A question is erased before its callback runs, so a second call for the same number takes
    // the late path.
    const auto found = questions_.find(number);
    if (found == questions_.end()) {
        // Answered already: a late answer is let go, and the values it took for a chip that
        // was refused meanwhile go back.
        if (answer && answer->claim && answer->claim->verdict == ledger::ClaimVerdict::Granted &&
            !answer->claim->held && !answer->claim->values.empty())
            Post([values = answer->claim->values](ledger::Ledger& ledger) {
                ledger.GiveBackValues(values);
            });
        return;
    }
    Question question = std::move(found->second);
    questions_.erase(found);
    // Stopping the timer frees its id for the next question.
    events_->StopTimer(question.timer);
    const std::string late = "ledger " + name_ + " did not answer within " +
                             std::to_string(kAnswerBoundMs / 1000) + " s";
    if (question.claimed) {
        ledger::Claim claim;
        if (answer && answer->claim) {
            claim = *answer->claim;
            if (claim.verdict == ledger::ClaimVerdict::Granted)
                local_.Held(question.jobSha256, question.csn, question.run);
        } else if (!question.pools.empty()) {
            claim = {ledger::ClaimVerdict::NoValue,
                     late + ": no value of pool " + question.pools.front() +
                         " can be taken for chip " + question.csn + ", so nothing is written to it",
                     true,
                     {}};
        } else {
            // With no pools at stake, the station decides from the claims and ends it has seen
            // itself, and leaves a note saying so.
            claim = local_.Decide(question.jobSha256, question.csn, question.run, question.once,
                                  question.quota);
            std::lock_guard<std::mutex> lock(mutex_);
            notes_.push_back(
                late + " to the claim of chip " + question.csn +
                ": decided on what this station has seen (" +
                (claim.verdict == ledger::ClaimVerdict::Granted ? "granted" : claim.why) + ")");
        }
        question.claimed(claim);
        return;
    }
    // A count not read in time leaves the last one read (the ledger's own note says it is away).
    if (answer && answer->count) local_.Counted(question.jobSha256, *answer->count);
    // The callback runs whether or not a count came in time.
    if (question.counted) question.counted();
}

std::size_t LedgerWorker::Spooled() {
    auto promise = std::make_shared<std::promise<std::size_t>>();
    std::future<std::size_t> spooled = promise->get_future();
    Post([promise](ledger::Ledger& ledger) { promise->set_value(ledger.Spooled()); });
    // Blocks the caller until the ledger's thread reaches this task, which is after every task
    // queued before it; this is meant to be called from outside that thread.
    return spooled.get();
}

std::vector<ledger::Attempt> LedgerWorker::Unwritten() {
    auto promise = std::make_shared<std::promise<std::vector<ledger::Attempt>>>();
    auto unwritten = promise->get_future();
    Post([promise](ledger::Ledger& ledger) { promise->set_value(ledger.Unwritten()); });
    return unwritten.get();
}

std::vector<std::string> LedgerWorker::TakeNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

}  // namespace ov::station
