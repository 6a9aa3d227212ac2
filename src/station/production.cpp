/*
 * Decides for each chip whether a run may write it and which identity record it gets, and tracks
 * whether the job's quota has closed the station. Policy gives each run an admit callback and the
 * job's acceptance settings. Admit applies the job's chip rules locally, then asks the ledger
 * worker to claim the chip and answers from the worker's callback, and Admitted renders the
 * identity record from the granted pool values. Start and Closed read the ledger's count of ok
 * chips, closed_ latches on the first reason no more runs may start and is noted once, and the
 * ledger's notes are passed on after each ledger answer and on Tick.
 */
#include "station/production.h"

#include <chrono>

#include "common/loader_error.h"

namespace ov::station {

namespace {

// "0123456789ab" as the 6 bytes the chip sent.
std::array<std::uint8_t, 6> CsnBytes(const std::string& csn) {
    // Pairs of hex digits fill the bytes in order; a shorter string leaves the rest zero and an
    // odd last digit is dropped, so "abc" gives {0xab, 0, 0, 0, 0, 0}.
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < bytes.size() && 2 * i + 1 < csn.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoul(csn.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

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
    // With neither a job nor a ledger, admit stays an empty function.
    if (manifest_ || ledger_)
        policy.admit = [this](const ChipReport& chip, int run,
                              std::function<void(Admission)> answer) {
            Admit(chip, run, std::move(answer));
        };
    // Acceptance is set only when the job asks for one; a plain image never has it.
    if (manifest_ && manifest_->acceptance) {
        const job::JobAcceptance& a = *manifest_->acceptance;
        policy.acceptance = Acceptance{a.baud, a.pattern, a.timeoutMs};
    }
    return policy;
}

// The count is kept per job hash, so counting needs a job with a quota, a ledger and a non-empty
// hash.
bool Production::Counts() const {
    return manifest_ && manifest_->quota && ledger_ && !jobSha256_.empty();
}

void Production::Admit(const ChipReport& chip, int run, std::function<void(Admission)> answer) {
    // The job's own chip rules are checked first, without asking the ledger.
    if (manifest_)
        if (auto refusal = job::ChipRefusal(*manifest_, chip)) return answer({refusal, {}, {}});
    const IdentityLayout* identity =
        manifest_ && manifest_->identity ? &*manifest_->identity : nullptr;
    // The record goes in step 6, which such a chip never reaches: refused before any value is
    // taken for it.
    if (identity && chip.variant <= 0)
        return answer({"chip " + chip.csn + " (variant word " + std::to_string(chip.variant) +
                           ") takes no additional files, and this job writes each chip's "
                           "identity record as one",
                       {},
                       {}});
    if (identity && (!ledger_ || jobSha256_.empty()))
        return answer(
            {"this job gives each chip an identity from the ledger's pools: run it "
             "with a ledger",
             {},
             {}});
    const std::optional<int> quota = manifest_ ? manifest_->quota : std::nullopt;
    const std::vector<std::string> pools =
        identity ? identity->Pools() : std::vector<std::string>{};
    // Past the identity checks above, an identity implies a ledger and a hash, so this admits
    // without a claim only when there is nothing to claim: no once rule, no quota and no pools.
    if (!ledger_ || jobSha256_.empty() || (!once_ && !quota && pools.empty()))
        return answer({std::nullopt, {}, {}});
    // Answered later from the ledger worker; the chip is captured by copy, and identity points
    // into the manifest, which outlives this object.
    ledger_->ClaimChip(
        jobSha256_, chip.csn, run, once_, quota, pools,
        [this, chip, identity, answer = std::move(answer)](const ledger::Claim& claim) {
            PassNotes();
            if (claim.verdict == ledger::ClaimVerdict::Granted)
                return answer(Admitted(chip, identity, claim));
            // Only the first quota or dry-pool verdict sets closed_ and calls Closed; later ones
            // keep the first reason, and other refusals refuse only this chip.
            if ((claim.verdict == ledger::ClaimVerdict::QuotaReached ||
                 claim.verdict == ledger::ClaimVerdict::PoolDry) &&
                !closed_) {
                closed_ = claim.why;
                // Said at once: a station of fixed ports looks again only when its runs end.
                Closed();
            }
            answer({claim.why, {}, {}});
        });
}

// A granted chip in a job with no identity layout gets an empty admission: no refusal, no file, no
// values.
Admission Production::Admitted(const ChipReport& chip, const IdentityLayout* identity,
                               const ledger::Claim& claim) const {
    if (!identity) return {};
    Admission admission;
    admission.held = claim.held;
    IdentityInputs inputs;
    // Each pool value is kept twice: as plain text for the run, and with its addresses for
    // rendering the record.
    for (const ledger::PoolValue& value : claim.values) {
        admission.values[value.pool] = value.value;
        inputs.values[value.pool] = {value.value, value.Addresses()};
    }
    inputs.csn = CsnBytes(chip.csn);
    inputs.jobName = manifest_->name;
    // Seconds since the system clock's epoch, truncated to 32 bits.
    inputs.time =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    // A rendering failure becomes a refusal, but held and the values stay set in the admission.
    try {
        admission.identityFile = InMemoryExtraFile("the identity record", identity->address,
                                                   RenderIdentity(*identity, inputs));
    } catch (const LoaderError& e) {
        // Its values stay reserved for the chip, which gets them again when it comes back.
        admission.refusal =
            std::string("the identity record of chip ") + chip.csn + " cannot be made: " + e.what();
    }
    return admission;
}

void Production::Start(std::function<void()> ready) {
    // Without counting, ready runs at once; otherwise it waits for the ledger's answer to the
    // count.
    if (!Counts()) return ready();
    ledger_->CountOk(jobSha256_, [this, ready = std::move(ready)] {
        PassNotes();
        ready();
    });
}

std::optional<std::string> Production::Closed() {
    if (!closed_ && Counts()) {
        // OkCount is the last count read, none before any answer; the CountOk that follows
        // refreshes it for the next call, so each call sees the previous call's count.
        const std::optional<int> flashed = ledger_->OkCount(jobSha256_);
        ledger_->CountOk(jobSha256_);  // for the next look
        PassNotes();
        // With a quota of 100 and 100 flashed, this gives "the job's quota of 100 chips is reached
        // (100 flashed)".
        if (flashed && *flashed >= *manifest_->quota)
            closed_ = "the job's quota of " + std::to_string(*manifest_->quota) +
                      " chips is reached (" + std::to_string(*flashed) + " flashed)";
    }
    // The closing reason is noted only once, however often Closed is called.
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

// Every note goes to the station's log, and to notes_ when one is given, flushed at once so it
// shows even if the station stops.
void Production::Note(const std::string& line) {
    log_.Record(line + "\n");
    if (notes_) {
        std::fprintf(notes_, "ov58xx-gang: %s\n", line.c_str());
        std::fflush(notes_);
    }
}

}  // namespace ov::station
