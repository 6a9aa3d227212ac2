/*
 * Sits in a chain of reporters. It keeps each attempt's chip event under its run and attempt
 * number. When that attempt ends, it builds one ledger attempt record from the end event, the
 * chip's details and the image hash, then passes every event on to the next reporter.
 */
#include "station/ledger_reporter.h"

#include "ledger/end_identity.h"

namespace ov::station {

LedgerReporter::LedgerReporter(GangReporter& next, LedgerWorker& ledger, const GangImage& image,
                               std::string station)
    : next_(next), ledger_(ledger), image_(image), station_(std::move(station)) {}

void LedgerReporter::Report(const GangEvent& e) {
    // A second chip event for the same run and attempt replaces the first.
    if (e.kind == GangEvent::Chip) chips_[{e.run, e.attempt}] = e.chip;
    if (e.kind == GangEvent::End) {
        const auto chip = chips_.find({e.run, e.attempt});
        ledger::Attempt a;
        a.uid = ledger::NewAttemptUid();
        a.time = e.time;
        a.station = station_;
        a.slot = e.slot;
        a.port = e.port;
        a.run = e.run;
        a.attempt = e.attempt;
        a.csn = e.csn;
        if (chip != chips_.end()) {
            // The end's own csn wins; the chip event's csn is used only when the end has none.
            if (a.csn.empty()) a.csn = chip->second.csn;
            a.esn = chip->second.esn;
            a.stage = Hex4(chip->second.stage);
            // The entry is erased once used, so the map only ever holds attempts that have not yet
            // ended.
            chips_.erase(chip);
        }
        a.imageSha256 = image_.sha256;
        a.jobName = e.jobName;
        a.jobVersion = e.jobVersion;
        a.jobSha256 = e.jobSha256;
        a.outcome = e.outcome;
        a.code = e.code;
        a.message = e.message;
        a.bytes = e.bytes;
        a.seconds = e.seconds;
        // Zero seconds gives a rate of 0 instead of a division by zero; 1000000 bytes in 4 s gives
        // 250000.
        a.bytesPerSecond = e.seconds > 0 ? static_cast<double>(e.bytes) / e.seconds : 0;
        a.identity = ledger::EndIdentityText({e.identityState, e.identity});
        ledger_.Record(std::move(a));
    }
    // Every kind of event is forwarded, and an end is forwarded only after it has been recorded.
    next_.Report(e);
}

}  // namespace ov::station
