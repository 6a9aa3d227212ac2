/*
 * Reads a station's saved stderr, turns each line that starts with '{' into a ledger Attempt, and
 * writes them all into the ledger in one LoadEnds call. Every line is parsed before anything is
 * written, so a bad line stops the load without a partial write. The printed count comes from
 * LoadEnds.
 */
#include "job_load.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/loader_error.h"
#include "common/program_directory.h"
#include "job_args.h"
#include "ledger/ledger.h"
#include "ledger/ledger_url.h"
#include "log/json.h"

namespace ov::job {

JobStatus LoadCommand(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--ledger"}, {});
    if (args.Words().size() != 1)
        throw std::invalid_argument("name one file of ends (a station's stderr)");
    const std::string path = args.Words().front();
    const std::string url =
        args.Value("--ledger", "sqlite:" + ProgramDirectory() + "/ledger.sqlite");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoaderError(ErrorKind::Settings, path + ": cannot be read");
    // Every end is read before any is written: a file that is not whole writes nothing.
    std::vector<ledger::Attempt> ends;
    std::string line;
    // number counts every line, including the skipped ones, so an error names the line as it
    // stands in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // rfind starting at 0 tests only whether the line begins with '{'. All other lines are
        // passed over without a check.
        if (line.rfind("{", 0) != 0) continue;
        try {
            ends.push_back(ledger::AttemptFromRecord(Json::parse(line)));
        } catch (const std::exception& e) {
            throw LoaderError(ErrorKind::Settings, path + ", line " + std::to_string(number) +
                                                       ": not an end a station printed (" +
                                                       e.what() + ")");
        }
    }
    // A file with no JSON line at all is refused rather than reported as zero written.
    if (ends.empty()) throw LoaderError(ErrorKind::Settings, path + ": holds no end");
    // added is what LoadEnds reports as newly written. The message attributes the difference from
    // ends.size() to ends the ledger already held.
    const int added = ledger::LoadEnds(url, ends);
    std::printf("%d of %zu ends written into the ledger %s (the others it held already)\n", added,
                ends.size(), ledger::RedactedUrl(url).c_str());
    return JobStatus::Done;
}

}  // namespace ov::job
