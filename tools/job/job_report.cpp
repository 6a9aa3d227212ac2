/*
 * Runs the report subcommand. It checks which options go together, reads a filtered Report from
 * the ledger, and writes it to stdout as JSON, CSV or a text table. The four filter options pass
 * straight into ReportFilter, with an empty text for each one not given.
 */
#include "job_report.h"

#include <cstdio>
#include <stdexcept>

#include "common/program_directory.h"
#include "job_args.h"
#include "ledger/ledger_report.h"
#include "log/json.h"
#include "log/text.h"

namespace ov::job {

JobStatus ReportCommand(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--ledger", "--job", "--station", "--csn", "--value"},
                       {"--csv", "--json"});
    // Plain words are refused, and the first one is quoted in the error.
    if (!args.Words().empty())
        throw std::invalid_argument("report takes no file name: " + args.Words().front());
    if (args.Flag("--csv") && args.Flag("--json"))
        throw std::invalid_argument("give --csv or --json, not both");
    // A --value lookup is refused together with any of the job, station or chip filters.
    if (args.Has("--value") && (args.Has("--job") || args.Has("--station") || args.Has("--csn")))
        throw std::invalid_argument("--value goes alone, without --job, --station or --csn");
    // The stations' default ledger when a job runs.
    const std::string url =
        args.Value("--ledger", "sqlite:" + ProgramDirectory() + "/ledger.sqlite");
    // Value returns an empty string for an option that was not given, which is what ReportFilter
    // receives for an unset filter.
    const ledger::Report report =
        ledger::ReadReport(url, ledger::ReportFilter{args.Value("--job"), args.Value("--station"),
                                                     args.Value("--csn"), args.Value("--value")});
    std::string text;
    // JSON output is written as DumpJson gives it, plus a newline. Only the CSV and text
    // renderings go through Printable.
    if (args.Flag("--json"))
        text = DumpJson(ledger::RenderJson(report)) + "\n";
    else if (args.Flag("--csv"))
        text = Printable(ledger::RenderCsv(report), true);
    else
        text = Printable(ledger::RenderText(report), true);
    // fwrite writes the exact byte count, so the text is not cut at an embedded NUL.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return JobStatus::Done;
}

}  // namespace ov::job
