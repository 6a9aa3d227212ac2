#include "station/ledger_worker.h"

#include <algorithm>

namespace ov::station {

LedgerWorker::LedgerWorker(std::unique_ptr<ledger::Ledger> ledger)
    : ledger_(std::move(ledger)), name_(ledger_->Name()) {
    thread_ = std::thread([this] { Loop(); });
}

LedgerWorker::~LedgerWorker() {
    Flush();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LedgerWorker::Post(std::function<void(ledger::Ledger&)> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

template <typename Result>
Result LedgerWorker::Call(std::function<Result(ledger::Ledger&)> task) {
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    Post([promise, task = std::move(task)](ledger::Ledger& ledger) {
        promise->set_value(task(ledger));
    });
    return answer.get();
}

void LedgerWorker::Loop() {
    for (;;) {
        std::function<void(ledger::Ledger&)> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and everything queued is done
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task(*ledger_);
        std::vector<std::string> notes = ledger_->TakeNotes();
        if (notes.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.insert(notes_.end(), notes.begin(), notes.end());
    }
}

void LedgerWorker::Record(ledger::Attempt attempt) {
    // The station's own chips count at once; the ledger's count only ever grows.
    if (attempt.outcome == "ok") {
        std::lock_guard<std::mutex> lock(mutex_);
        if (attempt.jobSha256 == countedJob_) okSince_.insert(attempt.csn);
    }
    Post([attempt = std::move(attempt)](ledger::Ledger& ledger) { ledger.Record(attempt); });
}

void LedgerWorker::Flush() {
    Post([](ledger::Ledger& ledger) { ledger.FlushSpool(); });
}

ledger::Claim LedgerWorker::ClaimChip(const std::string& jobSha256, const std::string& csn, int run,
                                      bool once, std::optional<int> quota) {
    return Call<ledger::Claim>(
        [=](ledger::Ledger& ledger) { return ledger.ClaimChip(jobSha256, csn, run, once, quota); });
}

int LedgerWorker::OkCount(const std::string& jobSha256) {
    const int count = Call<int>([=](ledger::Ledger& ledger) { return ledger.OkCount(jobSha256); });
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobSha256 == countedJob_) Counted(count);
    return count;
}

void LedgerWorker::RefreshOkCount(const std::string& jobSha256) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        countedJob_ = jobSha256;
    }
    Post([this, jobSha256](ledger::Ledger& ledger) {
        const int count = ledger.OkCount(jobSha256);
        std::lock_guard<std::mutex> lock(mutex_);
        Counted(count);
    });
}

void LedgerWorker::Counted(int count) {
    // The ledger counts each chip once. Chips recorded while the count was read may be left out
    // of both until the next read: the station then stops a little late, never early (the
    // claims keep the quota exact).
    lastOkCount_ = std::max(lastOkCount_.value_or(0), count);
    okSince_.clear();
}

std::optional<int> LedgerWorker::LastOkCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lastOkCount_) return std::nullopt;
    return *lastOkCount_ + static_cast<int>(okSince_.size());
}

std::size_t LedgerWorker::Spooled() {
    return Call<std::size_t>([](ledger::Ledger& ledger) { return ledger.Spooled(); });
}

std::vector<std::string> LedgerWorker::TakeNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

}  // namespace ov::station
