/*
 * Sends each GangEvent to out_ in one of three forms, and appends every End event as a JSON line
 * to an optional results file. Report is the only entry point for events: it appends ends first,
 * then prints according to the mode, then flushes. Terminal mode keeps one Row per run id and
 * redraws all rows in place, using linesShown_ to move the cursor back up. Summary then prints a
 * table from each run's last end. A failure to open or write the results file is kept once in
 * resultsError_ and never stops reporting.
 */
#include "gang_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/text.h"

namespace ov::gang {

GangReports::GangReports(Mode mode, std::FILE* out, const std::string& resultsPath)
    : mode_(mode), out_(out), resultsPath_(resultsPath) {
    if (resultsPath.empty()) return;
    // O_APPEND: lines of several processes on one ledger never overwrite each other.
    resultsFd_ = ::open(resultsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // On failure resultsFd_ stays -1, so AppendResult does nothing from then on; the caller has to
    // read ResultsError after construction.
    if (resultsFd_ < 0) resultsError_ = resultsPath + ": " + std::strerror(errno);
}

GangReports::~GangReports() {
    if (resultsFd_ >= 0) ::close(resultsFd_);
}

void GangReports::AppendResult(const std::string& line) {
    if (resultsFd_ < 0) return;
    // One write per line keeps each line whole in the shared file.
    const std::string whole = line + "\n";
    const ssize_t n = ::write(resultsFd_, whole.data(), whole.size());
    // Only the first failure is kept. A write that returns fewer bytes than asked without an error
    // is recorded as "short write".
    if (n != static_cast<ssize_t>(whole.size()) && resultsError_.empty())
        resultsError_ = resultsPath_ + ": " + (n < 0 ? std::strerror(errno) : "short write");
}

void GangReports::Report(const GangEvent& event) {
    // Every end goes to the results file in every mode, before it is printed.
    if (event.kind == GangEvent::End) AppendResult(ToJson(event));
    switch (mode_) {
        case Mode::Json:
            std::fprintf(out_, "%s\n", ToJson(event).c_str());
            break;
        case Mode::Plain:
            // The start line names the job's image and the job as its manifest does.
            std::fprintf(out_, "%s\n", Printable(ToPlainLine(event)).c_str());
            break;
        case Mode::Terminal: {
            // operator[] creates the row on a run's first event, with percent 0 and attempt 1
            // until the fields below are set.
            Row& row = rows_[event.run];
            row.port = event.port;
            row.attempt = event.attempt;
            switch (event.kind) {
                case GangEvent::Start:
                    row.percent = 0;
                    row.state = "starting";
                    break;
                case GangEvent::Chip:
                    row.csn = event.chip.csn;
                    row.state = "downloading";
                    break;
                case GangEvent::Progress:
                    row.percent = event.percent;
                    break;
                case GangEvent::End:
                    row.state = OutcomeName(event.outcome);
                    // Only a verified end forces 100%; any other end keeps the last percent
                    // reported.
                    if (event.outcome == RunOutcome::Verified) row.percent = 100;
                    break;
            }
            Redraw();
            break;
        }
    }
    std::fflush(out_);
}

void GangReports::Redraw() {
    // ESC[nA moves the cursor up over the rows drawn last time. rows_ is ordered by run id and
    // only grows, so each line keeps its place and a new run's row appears below the others.
    if (linesShown_ > 0) std::fprintf(out_, "\033[%dA", linesShown_);
    for (const auto& [run, row] : rows_)
        std::fprintf(out_, "\r\033[K%-22s  %-12s  %3d%%  attempt %d  %s\n", row.port.c_str(),
                     row.csn.empty() ? "-" : row.csn.c_str(), row.percent, row.attempt,
                     row.state.c_str());
    linesShown_ = static_cast<int>(rows_.size());
}

void GangReports::Summary(const std::vector<const PortRun*>& runs) {
    // In JSON mode stdout carries only event objects, so no table is printed.
    if (mode_ == Mode::Json) return;
    int ok = 0;
    std::fprintf(out_, "\n%-22s  %-12s  %-10s  %4s  %8s  %s\n", "port", "chip", "outcome", "code",
                 "seconds", "attempts");
    for (const PortRun* run : runs) {
        const GangEvent& e = run->LastEnd();
        // The comparison gives 0 or 1, which counts the verified runs.
        ok += e.outcome == RunOutcome::Verified;
        // A run whose last event is not an End is listed as "not run".
        std::fprintf(out_, "%-22s  %-12s  %-10s  %4d  %8.1f  %d\n", e.port.c_str(),
                     e.csn.empty() ? "-" : e.csn.c_str(),
                     e.kind != GangEvent::End ? "not run" : OutcomeName(e.outcome), e.code,
                     e.seconds, e.attempt);
    }
    std::fprintf(out_, "%d of %zu verified\n", ok, runs.size());
    std::fflush(out_);
}

}  // namespace ov::gang
