/*
 * Runs the pool subcommands: PoolCommand dispatches on the first word to Add, List, Show or
 * Retire, each with the remaining arguments. Each handler parses its own options with JobArgs,
 * resolves the ledger URL the same way, calls one ledger pool operation and prints a text through
 * Printable. Add validates that exactly one kind of pool is described before anything touches the
 * ledger. List and Show compute their column text and figures from the PoolFigures the ledger
 * returns.
 */
#include "job_pool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "common/program_directory.h"
#include "job_args.h"
#include "ledger/ledger_url.h"
#include "ledger/pool_admin.h"
#include "log/text.h"

namespace ov::job {

namespace {

using ledger::PoolFigures;

// Without --ledger, the ledger is the SQLite file in the program's own directory.
std::string LedgerUrl(const JobArgs& args) {
    return args.Value("--ledger", "sqlite:" + ProgramDirectory() + "/ledger.sqlite");
}

// Exactly one plain word is the pool's name; none or two throw an argument error.
std::string OneName(const JobArgs& args, const char* action) {
    if (args.Words().size() != 1)
        throw std::invalid_argument(std::string("pool ") + action + " takes one pool's name");
    return args.Words().front();
}

// All pool output goes through Printable, so pool names and values from the ledger are escaped
// before reaching the terminal.
void Print(const std::string& text) { std::fputs(Printable(text, true).c_str(), stdout); }

// "OV58-00000001 to OV58-00005000": what a sequence's first and last values look like (a MAC
// pool's range and an imported pool's count say it already).
std::string Span(const ledger::Pool& pool) {
    // Only sequence pools get a span, formed from the counter values at first and last.
    if (pool.kind != ledger::PoolKind::Sequence) return {};
    return " (" + pool.CounterValue(pool.first) + " to " + pool.CounterValue(pool.last) + ")";
}

// Leased values count as left along with free ones. Example: free 30, leased 20, size 1000 gives
// "50 of 1000 left".
std::string Left(const PoolFigures& f) {
    return std::to_string(f.free + f.leased) + " of " + std::to_string(f.size) + " left";
}

ledger::PoolSpec SpecOf(const JobArgs& args, const std::string& name) {
    // Each Has adds 0 or 1, so kinds is the number of pool kinds given; anything but exactly one
    // is refused.
    const int kinds = args.Has("--sequence") + args.Has("--mac") + args.Has("--import");
    if (kinds != 1)
        throw std::invalid_argument("pool add takes one of --sequence, --mac and --import");
    if (args.Has("--sequence")) {
        // Options that belong to another kind are refused rather than ignored.
        if (!args.Has("--format"))
            throw std::invalid_argument("--sequence needs --format, as --format 'OV58-{:08}'");
        if (args.Has("--per-chip")) throw std::invalid_argument("--per-chip goes with --mac");
        return ledger::SequencePool(name, args.Value("--sequence"), args.Value("--format"));
    }
    if (args.Has("--format")) throw std::invalid_argument("--format goes with --sequence");
    if (args.Has("--mac"))
        return ledger::MacPool(name, args.Value("--mac"), args.Number("--per-chip", 1, 1));
    if (args.Has("--per-chip")) throw std::invalid_argument("--per-chip goes with --mac");
    const std::string file = args.Value("--import");
    std::string text;
    // ReadWholeFile returns a nonzero error number on failure, and that number is passed to
    // strerror for the message.
    if (const int error = ReadWholeFile(file, text))
        throw LoaderError(ErrorKind::Settings,
                          file + ": cannot be read (" + std::strerror(error) + ")");
    return ledger::ImportedPool(name, file, text);
}

JobStatus Add(const std::vector<std::string>& argv) {
    const JobArgs args(
        argv, {"--ledger", "--sequence", "--format", "--mac", "--per-chip", "--import"}, {});
    const std::string url = LedgerUrl(args);
    // The pool's name is checked and the spec built, including reading an import file, before
    // AddPoolTo runs.
    const ledger::Pool pool = ledger::AddPoolTo(url, SpecOf(args, OneName(args, "add")));
    // An imported pool's description counts its values already.
    const std::string size = pool.kind == ledger::PoolKind::Imported ? ""
                             : pool.kind == ledger::PoolKind::Mac
                                 ? ", " + std::to_string(pool.Size()) + " chips"
                                 : ", " + std::to_string(pool.Size()) + " values";
    // Each kind's figure is worded differently: a MAC pool's size counts chips, a sequence pool's
    // size counts values, and an imported pool adds nothing.
    Print("pool " + pool.name + " added to the ledger " + ledger::RedactedUrl(url) + ": " +
          pool.Describe() + Span(pool) + size + "\n");
    return JobStatus::Done;
}

// Pads with spaces to width but never truncates. A longer text is returned whole, and the
// following columns shift by the difference.
std::string Pad(const std::string& text, std::size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::string blanks(width - text.size(), ' ');
    return right ? blanks + text : text + blanks;
}

JobStatus List(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--ledger"}, {});
    if (!args.Words().empty()) throw std::invalid_argument("pool list takes no pool's name");
    const std::vector<PoolFigures> pools = ledger::PoolsIn(LedgerUrl(args));
    if (pools.empty()) {
        Print("No pools\n");
        return JobStatus::Done;
    }
    // width starts at 4 so the "pool" heading fits, and grows to the longest pool name.
    std::size_t width = 4;
    for (const PoolFigures& f : pools) width = std::max(width, f.pool.name.size());
    // The "  kind      " heading is 12 characters, matching the two spaces, the 8-wide kind and
    // the two spaces of each row.
    std::string out = Pad("pool", width) + "  kind      " + Pad("size", 10, true) +
                      Pad("used", 10, true) + Pad("free", 10, true) + Pad("leased", 8, true) + "\n";
    for (const PoolFigures& f : pools) {
        std::string line =
            Pad(f.pool.name, width) + "  " + Pad(PoolKindName(f.pool.kind), 8) + "  " +
            Pad(std::to_string(f.size), 10, true) + Pad(std::to_string(f.Used()), 10, true) +
            Pad(std::to_string(f.free), 10, true) + Pad(std::to_string(f.leased), 8, true);
        if (!f.pool.retired.empty()) line += "  retired " + f.pool.retired;
        // The low-pool note is left off retired pools, which give no new values anyway.
        if (f.Low() && f.pool.retired.empty()) line += "  under 10 % left";
        out += line + "\n";
    }
    Print(out);
    return JobStatus::Done;
}

JobStatus Show(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--ledger"}, {});
    const PoolFigures f = ledger::PoolIn(LedgerUrl(args), OneName(args, "show"));
    std::string out = "Pool " + f.pool.name + ": " + f.pool.Describe() + Span(f.pool) + "\n";
    out += "  created " + f.pool.created +
           (f.pool.retired.empty() ? std::string() : ", retired " + f.pool.retired) + "\n";
    std::string states;
    // Builds " (state n, state n" from the used counts; the closing ")" is added below only when
    // at least one state was listed.
    for (const auto& [state, count] : f.used)
        states += (states.empty() ? " (" : ", ") + std::string(ledger::ValueStateName(state)) +
                  " " + std::to_string(count);
    out += "  size " + std::to_string(f.size) + ", used " + std::to_string(f.Used()) + states +
           (states.empty() ? "" : ")") + ", free " + std::to_string(f.free) + ", leased " +
           std::to_string(f.leased) + "\n";
    for (const auto& [station, use] : f.stations)
        out += "  station " + station + ": used " + std::to_string(use.used) + ", leased " +
               std::to_string(use.leased) + "\n";
    Print(out);
    // The warning goes to stderr, so stdout carries only the pool's description.
    if (f.Low())
        std::fprintf(stderr, "ov58xx-job: warning: pool %s has under 10 %% left (%s)\n",
                     f.pool.name.c_str(), Left(f).c_str());
    return JobStatus::Done;
}

JobStatus Retire(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--ledger"}, {});
    const std::string url = LedgerUrl(args);
    // RetirePoolIn returns the pool as stored, so the printed date is the ledger's retired text.
    const ledger::Pool pool = ledger::RetirePoolIn(url, OneName(args, "retire"));
    Print("pool " + pool.name + " of the ledger " + ledger::RedactedUrl(url) +
          " is retired since " + pool.retired +
          ": it gives no new value; a chip holding one gets it again\n");
    return JobStatus::Done;
}

}  // namespace

// The first word picks the action, and the rest is handed over without it. An empty list or an
// unknown action becomes an argument error.
JobStatus PoolCommand(const std::vector<std::string>& args) {
    if (args.empty()) throw std::invalid_argument("pool takes add, list, show or retire");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& action = args.front();
    if (action == "add") return Add(rest);
    if (action == "list") return List(rest);
    if (action == "show") return Show(rest);
    if (action == "retire") return Retire(rest);
    throw std::invalid_argument("pool takes add, list, show or retire, not " + action);
}

}  // namespace ov::job
