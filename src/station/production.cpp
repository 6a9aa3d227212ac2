#include "station/production.h"

namespace ov::station {

Production::Production(const job::JobManifest* manifest, std::string jobSha256,
                       LedgerWorker* ledger, bool once, DownloadLog& stationLog, std::FILE* notes)
    : manifest_(manifest),
      jobSha256_(std::move(jobSha256)),
      ledger_(ledger),
      once_(once),
      log_(stationLog),
      notes_(notes) {}

RunPolicy Production::Policy() {
    RunPolicy policy;
    if (manifest_ || ledger_)
        policy.admit = [this](const ChipReport& chip, int run,
                              std::function<void(ChipVerdict)> answer) {
            Admit(chip, run, std::move(answer));
        };
    if (manifest_ && manifest_->acceptance) {
        const job::JobAcceptance& a = *manifest_->acceptance;
        policy.acceptance = Acceptance{a.baud, a.pattern, a.timeoutMs};
    }
    return policy;
}

bool Production::Counts() const {
    return manifest_ && manifest_->quota && ledger_ && !jobSha256_.empty();
}

void Production::Admit(const ChipReport& chip, int run, std::function<void(ChipVerdict)> answer) {
    if (manifest_)
        if (auto refusal = job::ChipRefusal(*manifest_, chip)) return answer(refusal);
    const std::optional<int> quota = manifest_ ? manifest_->quota : std::nullopt;
    if (!ledger_ || jobSha256_.empty() || (!once_ && !quota)) return answer(std::nullopt);
    ledger_->ClaimChip(jobSha256_, chip.csn, run, once_, quota,
                       [this, answer = std::move(answer)](const ledger::Claim& claim) {
                           PassNotes();
                           if (claim.verdict == ledger::ClaimVerdict::Granted)
                               return answer(std::nullopt);
                           if (claim.verdict == ledger::ClaimVerdict::QuotaReached && !closed_)
                               closed_ = claim.why;
                           answer(claim.why);
                       });
}

void Production::Start(std::function<void()> ready) {
    if (!Counts()) return ready();
    ledger_->CountOk(jobSha256_, [this, ready = std::move(ready)] {
        PassNotes();
        ready();
    });
}

std::optional<std::string> Production::Closed() {
    if (!closed_ && Counts()) {
        const std::optional<int> flashed = ledger_->OkCount(jobSha256_);
        ledger_->CountOk(jobSha256_);  // for the next look
        PassNotes();
        if (flashed && *flashed >= *manifest_->quota)
            closed_ = "the job's quota of " + std::to_string(*manifest_->quota) +
                      " chips is reached (" + std::to_string(*flashed) + " flashed)";
    }
    if (closed_ && !closedNoted_) {
        closedNoted_ = true;
        Note(*closed_ + "; this station starts no more runs");
    }
    return closed_;
}

void Production::Tick() {
    if (!ledger_) return;
    ledger_->Flush();
    PassNotes();
}

void Production::PassNotes() {
    if (!ledger_) return;
    for (const std::string& line : ledger_->TakeNotes()) Note(line);
}

void Production::Note(const std::string& line) {
    log_.Record(line + "\n");
    if (notes_) {
        std::fprintf(notes_, "ov58xx-gang: %s\n", line.c_str());
        std::fflush(notes_);
    }
}

}  // namespace ov::station
