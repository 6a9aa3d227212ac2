/*
 * Turns the gang's argument list into GangOptions, checks that the chosen options fit together,
 * and derives the plan the station's loop runs. ParseGangOptions reads every argument once,
 * storing each option's value through a local lambda and reading numbers through Number, which
 * enforces a range for each option. Only after every argument is read does it check combinations:
 * help skips all of them, --check refuses an image, ports or --usb, and a job excludes -f and -t
 * while the job-only options are refused without one. PlanOf then copies the port, USB, count,
 * time-out and retry fields into a StationPlan.
 */
#include "gang_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace ov::gang {

// Printed whole on stdout for -h or --help, after the arguments were parsed without an error.
const char* const kGangHelp =
    "usage: ov58xx-gang -f IMAGE -p PORT [-p PORT ...] [-t MS] [--retry N] [--json] [--results "
    "FILE]\n"
    "       ov58xx-gang -f IMAGE --usb [--count N] [--retry N] [--json] [--results FILE]\n"
    "       ov58xx-gang --job JOB.ovjob [--trust KEY.pem ...] (-p PORT ... | --usb [--count N])\n"
    "                   [--ledger URL] [--station NAME] [--once] [--lease N] [--retry N] [--json]\n"
    "                   [--results FILE]\n"
    "       ov58xx-gang --check [--json]\n"
    "Downloads IMAGE into many chips at once, one run per port, with the settings of "
    "OVLoader.ini,\n"
    "or runs a signed production job, which sets the image and every download setting.\n"
    "\n"
    "  -f, --file IMAGE   the image (.bin, .hex, .sig, .sigx, .sigx_1)\n"
    "  -p, --port PORT    a serial device; repeat for every fixture\n"
    "  --usb              wait for the chip's USB serial devices (UsbVid/UsbPid) and start a run\n"
    "                     on each one as it arrives\n"
    "  --count N          with --usb: stop after N runs\n"
    "  -t, --timeout MS   handshake time-out of each run (default 5000)\n"
    "  --retry N          start a run that did not end ok again, up to N times (never a refused "
    "chip,\n"
    "                     nor one that took its image but whose application was not accepted)\n"
    "  --json             JSON Lines on stdout, one object per event (see the README)\n"
    "  --results FILE     append every run's end object to FILE\n"
    "  --job JOB.ovjob    run a production job (made by ov58xx-job create); refused before any "
    "port\n"
    "                     opens unless it is whole and signed by a trusted key\n"
    "  --trust KEY.pem    a public key whose jobs this station runs (repeatable; default: the "
    "keys\n"
    "                     of the folder TrustFolder in the section [Factory] of OVLoader.ini)\n"
    "  --ledger URL       the traceability ledger: sqlite:PATH or postgresql://...; with a job "
    "the\n"
    "                     default is sqlite:ledger.sqlite in the program directory\n"
    "  --station NAME     this station's name in the ledger (default: the host name)\n"
    "  --once             refuse a chip the ledger has flashed ok for this job at any station\n"
    "  --lease N          hold N values of each of the job's pools in the station's spool, given\n"
    "                     to chips while the ledger is away; those not given go back at the end\n"
    "  --check            is this station ready? ports, access, services, the udev rule (exit 0 or "
    "1)\n"
    "  -h, --help         this text\n"
    "\n"
    "Ctrl-C lets the running downloads finish and starts no more; a second Ctrl-C, SIGTERM or\n"
    "SIGHUP stops them at once. The summary follows, then the gang ends by that signal.\n"
    "\n"
    "Exit status: 0 when every run verified its image, 1 when any did not, 2 for arguments that\n"
    "are not accepted, a job that is not trusted, or a ledger that cannot be reached, 3 when\n"
    "ends could be written neither into the ledger nor into its spool (each shown whole on\n"
    "stderr, as a JSON line for ov58xx-job load).\n";

namespace {

// Reads text as a base-10 whole number in [low, high], and on failure names the option, the range
// and the text. With --retry, "7x" fails because end stops at 'x', and "101" fails the range. The
// empty test comes first because strtol on "" returns 0 with end already at '\0', which would
// otherwise pass as 0.
int Number(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared first; otherwise an ERANGE left by an
    // earlier call would reject a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw std::invalid_argument(option + " takes a number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
    // low and high are ints and value lies between them, so it fits in an int.
    return static_cast<int>(value);
}

}  // namespace

GangOptions ParseGangOptions(const std::vector<std::string>& args) {
    GangOptions o;
    // Starts at 1 because args[0] is the program's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value that looks like an option is one whose value was left out (`--results
        // --json`), as the loader's command line takes it: never a file named "--json".
        auto value = [&]() -> const std::string& {
            // rfind('-', 0) == 0 tests only for a leading dash. Any value that starts with '-' is
            // therefore taken as missing, including a negative number: "--retry -1" fails here
            // with "needs a value", not in Number.
            if (i + 1 >= args.size() || args[i + 1].rfind('-', 0) == 0)
                throw std::invalid_argument(
                    a + " needs a value" +
                    (i + 1 < args.size() ? ", not the option " + args[i + 1] : std::string()));
            // Advancing i makes the loop skip the value, so it is never read as an option.
            return args[++i];
        };
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "-f" || a == "--file")
            o.image = value();
        else if (a == "-p" || a == "--port")
            o.ports.push_back(value());
        else if (a == "-t" || a == "--timeout") {
            // The default of 5000 cannot show whether -t was given, so timeoutGiven records it for
            // the job check below.
            o.handshakeTimeoutMs = Number(a, value(), 1, 600000);
            o.timeoutGiven = true;
        } else if (a == "--job")
            o.job = value();
        else if (a == "--trust")
            o.trust.push_back(value());
        else if (a == "--ledger")
            o.ledger = value();
        else if (a == "--station")
            o.station = value();
        else if (a == "--once")
            o.once = true;
        else if (a == "--lease")
            o.lease = Number(a, value(), 1, 100000);
        else if (a == "--retry")
            o.retries = Number(a, value(), 0, 100);
        else if (a == "--count")
            o.count = Number(a, value(), 1, INT_MAX);
        else if (a == "--usb")
            o.usb = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--results")
            o.resultsPath = value();
        else if (a == "--check")
            o.check = true;
        else
            throw std::invalid_argument("unknown option " + a);
    }
    // Help returns before the combination checks, but an unknown option or a bad value has already
    // thrown in the loop, even with -h.
    if (o.help) return o;
    if (o.check) {
        if (!o.image.empty() || !o.ports.empty() || o.usb)
            throw std::invalid_argument("--check takes only --json");
        return o;
    }
    // A job carries its image and time-outs, so the job check refuses -f and -t given with --job.
    if (!o.job.empty()) {
        if (!o.image.empty())
            throw std::invalid_argument("a job sets the image: -f goes without --job");
        if (o.timeoutGiven)
            throw std::invalid_argument("a job sets the time-outs: -t goes without --job");
    } else {
        if (o.image.empty())
            throw std::invalid_argument("-f IMAGE (or --job JOB.ovjob) is required");
        if (!o.trust.empty()) throw std::invalid_argument("--trust goes with --job");
        if (o.once)
            throw std::invalid_argument("--once goes with --job: a chip is flashed once for a job");
        // Tests lease > 0 because a given --lease is at least 1, so 0 means the option was left
        // out.
        if (o.lease > 0)
            throw std::invalid_argument("--lease goes with --job: it leases values of its pools");
    }
    // With a job, a ledger URL is always derived, so --station is refused only when neither
    // --ledger nor --job names one.
    if (!o.station.empty() && o.ledger.empty() && o.job.empty())
        throw std::invalid_argument(
            "--station names this station in a ledger: give --ledger or --job");
    // True when both or neither are given. --usb with -p makes both sides true, and neither makes
    // both false, so exactly one of the two is accepted.
    if (o.usb == !o.ports.empty())
        throw std::invalid_argument("give either -p PORT (one or more) or --usb");
    // A given --count is at least 1, so 0 means it was left out.
    if (o.count > 0 && !o.usb) throw std::invalid_argument("--count goes with --usb");
    // Compares every pair of names as plain strings, so two different paths to the same device are
    // not caught.
    for (std::size_t i = 0; i < o.ports.size(); ++i)
        for (std::size_t j = i + 1; j < o.ports.size(); ++j)
            if (o.ports[i] == o.ports[j])
                throw std::invalid_argument("port " + o.ports[i] + " is named twice");
    return o;
}

// Reads handshakeTimeoutMs when called. A caller that replaces it, as the job path in main does
// with the job's time-out, must do so before calling.
station::StationPlan PlanOf(const GangOptions& options) {
    return {.ports = options.ports,
            .usb = options.usb,
            .count = options.count,
            .handshakeTimeoutMs = options.handshakeTimeoutMs,
            .retries = options.retries};
}

}  // namespace ov::gang
