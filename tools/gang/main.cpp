// ov58xx-gang: one image into many chips at once, one run per port on one event loop, with
// results a script can read.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qt_event_host.h"
#include "app/signal_watch.h"
#include "common/file_util.h"
#include "common/loader_error.h"
#include "common/process_start.h"
#include "common/program_directory.h"
#include "gang_options.h"
#include "gang_reports.h"
#include "gang_status.h"
#include "image/download_file.h"
#include "image/file_digest.h"
#include "image/hex_convert.h"
#include "image/sha256.h"
#include "job/job_file.h"
#include "ledger/ledger.h"
#include "ledger/ledger_url.h"
#include "log/json.h"
#include "log/terminal_codeset.h"
#include "log/text.h"
#include "serial/port_link.h"
#include "settings/main_config.h"
#include "signing/output_guard.h"
#include "station/gang.h"
#include "station/identity_pools.h"
#include "station/ledger_reporter.h"
#include "station/ledger_worker.h"
#include "station/production.h"
#include "station_check.h"

namespace {

int Refuse(const std::string& message) {
    std::fprintf(stderr, "ov58xx-gang: %s\n", ov::Printable(message).c_str());
    return ov::gang::ExitStatus(ov::gang::GangStatus::Refused);
}

// The image every run reads: a HEX file is converted once, into a private temporary folder.
ov::station::GangImage PrepareImage(const std::string& path) {
    if (!ov::FileExists(path)) throw ov::LoaderError("the image does not exist: " + path);
    ov::station::GangImage image;
    image.source = path;
    image.path = path;
    if (ov::ExtensionIs(path, ".hex")) {
        image.converted = std::make_shared<const ov::HexImage>(path, ov::kImageBaseAddress);
        image.path = image.converted->Path();
    }
    const auto size = ov::FileSize(path);
    image.size = size ? *size : 0;
    std::uint8_t digest[32];
    ov::Sha256OfFile(path, digest);
    image.sha256 = ov::HexBytesLower(digest, sizeof(digest));
    return image;
}

// The station's spool of one ledger: ends kept while it is away go back to that ledger only,
// whichever ledger a later run names (the URL without its password names it).
std::string SpoolPathFor(const std::string& url) {
    const std::string name = ov::ledger::RedactedUrl(url);
    ov::Sha256Context context;
    std::uint8_t digest[ov::kSha256Size];
    ov::Sha256Init(&context);
    ov::Sha256Update(&context, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    ov::Sha256Final(digest, &context);
    return ov::ProgramDirectory() + "/ledger-spool-" + ov::HexBytesLower(digest, 6) + ".sqlite";
}

// The ledger the station writes: the one named, else with a job a SQLite file in the program
// directory, else none.
std::string LedgerUrlOf(const ov::gang::GangOptions& options) {
    if (!options.ledger.empty()) return options.ledger;
    if (options.job.empty()) return {};
    return "sqlite:" + ov::ProgramDirectory() + "/ledger.sqlite";
}

// The results file is appended to: it may be none of the files the station reads or keeps,
// whatever name or link it is given by. Raises LoaderError naming both.
void RefuseResultsAmongInputs(const ov::gang::GangOptions& options) {
    if (options.resultsPath.empty()) return;
    std::vector<ov::SigningInput> inputs = {{"the image", options.image},
                                            {"the job", options.job},
                                            {"the settings file", ov::ConfigFilePath()}};
    for (const std::string& key : options.trust) inputs.push_back({"the trusted key", key});
    const std::string ledgerUrl = LedgerUrlOf(options);
    if (!ledgerUrl.empty()) {
        if (ov::ledger::KindOf(ledgerUrl) == ov::ledger::LedgerKind::Sqlite)
            inputs.push_back({"the ledger", ov::ledger::SqlitePath(ledgerUrl)});
        inputs.push_back({"the ledger's spool", SpoolPathFor(ledgerUrl)});
    }
    ov::RefuseOutputAmongInputs(options.resultsPath, inputs, "--results",
                                "the results would be appended to it");
}

std::string HostName() {
    char name[256] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

// The station from its options to its last end. Everything it made (the unpacked job's
// private folder above all) is gone when it returns, so the process may then end by a signal
// without skipping a destructor. `signal`: the first signal received, or 0.
int RunStation(ov::gang::GangOptions& options, int argc, char** argv, int& signal) {
    // Signals are watched from the start: one that comes while the job is unpacked or the
    // ledger opened is taken once they are, and no run starts.
    QCoreApplication app(argc, argv);
    ov::station::Gang* running = nullptr;
    // Ctrl-C: the running downloads finish and no more start; a second Ctrl-C, SIGTERM or SIGHUP
    // stops them at once. Either way the summary follows, then the process ends by the first
    // signal, so a calling shell sees 128 + its number and a script's loop stops.
    ov::SignalWatch signalWatch(
        [&running](int number) {
            if (!running) return;
            running->Interrupt(number);
            if (number != SIGINT) running->Interrupt(number);
        },
        true);

    ov::station::GangImage image;
    ov::MainConfig config;
    config.Load(ov::ConfigFilePath());
    ov::DownloadRequest base;
    // A job is checked whole against the trusted keys before any port is opened; its settings
    // replace those of OVLoader.ini (the station keeps only its USB IDs).
    std::unique_ptr<ov::job::OpenedJob> job;
    try {
        if (!options.job.empty()) {
            job = ov::job::OpenTrustedJob(options.job, options.trust, ov::ConfigFilePath());
            image = PrepareImage(job->ImagePath());
            image.source = job->Manifest().image.file;
            image.jobName = job->Manifest().name;
            image.jobVersion = job->Manifest().version;
            image.jobSha256 = job->Sha256();
            const ov::DownloadRequest station = ov::RequestFromSettings(config);
            base = ov::job::RequestForJob(*job);
            base.usbVid = station.usbVid;
            base.usbPid = station.usbPid;
            options.handshakeTimeoutMs = base.handshakeTimeoutMs;
        } else {
            image = PrepareImage(options.image);
            base = ov::RequestFromSettings(config);
        }
    } catch (const ov::LoaderError& e) {
        return Refuse(ov::WithCause(e.what(), e.Cause()));
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }

    // The ledger: a station that cannot reach it does not start.
    const std::string station = options.station.empty() ? HostName() : options.station;
    std::unique_ptr<ov::ledger::Ledger> opened;
    const std::string ledgerUrl = LedgerUrlOf(options);
    if (!ledgerUrl.empty()) {
        try {
            opened = ov::ledger::Ledger::Open(ledgerUrl, SpoolPathFor(ledgerUrl), station);
            // A layout whose fields cannot hold its pools' values is refused here, before a
            // value is taken for any chip.
            if (job && job->Manifest().identity)
                ov::station::CheckIdentityPools(*job->Manifest().identity,
                                                "the identity layout of " + options.job, ledgerUrl);
            if (job && job->Manifest().identity && options.lease > 0)
                opened->Lease(job->Manifest().identity->Pools(), options.lease);
        } catch (const ov::LoaderError& e) {
            return Refuse(ov::WithCause(e.what(), e.Cause()));
        } catch (const std::exception& e) {
            return Refuse(e.what());
        }
    }

    const auto mode = options.json                   ? ov::gang::GangReports::Mode::Json
                      : ::isatty(STDOUT_FILENO) == 1 ? ov::gang::GangReports::Mode::Terminal
                                                     : ov::gang::GangReports::Mode::Plain;
    ov::gang::GangReports reports(mode, stdout, options.resultsPath);
    if (!reports.ResultsError().empty())
        return Refuse("cannot write the results: " + reports.ResultsError());

    ov::QtEventHost host;
    std::unique_ptr<ov::station::LedgerWorker> ledger;
    if (opened)
        ledger = std::make_unique<ov::station::LedgerWorker>(std::move(opened), host, station);
    std::unique_ptr<ov::station::LedgerReporter> recorded;
    if (ledger)
        recorded = std::make_unique<ov::station::LedgerReporter>(reports, *ledger, image, station);
    ov::station::GangReporter& reporter =
        recorded ? static_cast<ov::station::GangReporter&>(*recorded) : reports;
    ov::DownloadLog stationLog;
    stationLog.OpenIn(ov::ProgramDirectory() + "/log/station");
    if (!stationLog.OpenError().empty())
        std::fprintf(stderr, "ov58xx-gang: %s\n", stationLog.OpenError().c_str());
    ov::station::Production production(job ? &job->Manifest() : nullptr,
                                       job ? job->Sha256() : std::string(), ledger.get(),
                                       options.once, stationLog, stderr);
    if (ledger && options.once)
        stationLog.Record("ledger " + ledger->Name() + ", station " + station +
                          ": a chip already flashed for this job is refused\n");

    ov::SerialLinkFactory links;
    ov::station::Gang gang(
        host, links, ov::gang::PlanOf(options), base, image, reporter, {},
        ov::ProgramDirectory() + "/log", [&host] { host.Quit(); }, &production);

    running = &gang;
    signalWatch.DeliverPending();

    QTimer::singleShot(0, [&gang] { gang.Start(); });
    if (!host.QuitRequested()) app.exec();
    production.Tick();
    // Every end is in the ledger or its spool before the station says it is done; one neither
    // took is shown whole, and the status says so.
    const std::size_t spooled = ledger ? ledger->Spooled() : 0;
    const std::vector<ov::ledger::Attempt> lost =
        ledger ? ledger->Unwritten() : std::vector<ov::ledger::Attempt>{};
    production.Tick();
    if (spooled > 0)
        std::fprintf(stderr,
                     "ov58xx-gang: %zu ends are kept in the spool %s until the ledger %s is back\n",
                     spooled, SpoolPathFor(ledgerUrl).c_str(), ledger->Name().c_str());
    if (!lost.empty()) {
        std::fprintf(stderr,
                     "ov58xx-gang: %zu ends could be written neither into the ledger %s nor into "
                     "the spool %s, and their chips' claims stay; each follows as one JSON line: "
                     "keep them and load them with ov58xx-job load --ledger URL FILE\n",
                     lost.size(), ledger->Name().c_str(), SpoolPathFor(ledgerUrl).c_str());
        for (const ov::ledger::Attempt& end : lost)
            std::fprintf(stderr, "%s\n", ov::DumpJson(ov::ledger::AttemptRecord(end)).c_str());
        std::fflush(stderr);
    }
    reports.Summary(gang.Runs());
    if (!reports.ResultsError().empty())
        std::fprintf(stderr, "ov58xx-gang: results: %s\n", reports.ResultsError().c_str());
    signalWatch.DeliverPending();
    signal = signalWatch.Received();
    running = nullptr;
    return ov::gang::ExitStatus(!lost.empty()  ? ov::gang::GangStatus::EndsLost
                                : gang.AllOk() ? ov::gang::GangStatus::Done
                                               : ov::gang::GangStatus::NotAllVerified);
}

}  // namespace

int main(int argc, char** argv) {
    ov::OpenClosedStandardDescriptors();
    ov::IgnoreBrokenPipe();
    const std::vector<std::string> args(argv, argv + argc);
    // JSON Lines stay UTF-8, whatever the terminal's codeset.
    ov::UseTerminalCodeset(std::find(args.begin(), args.end(), "--json") == args.end());
    ov::gang::GangOptions options;
    try {
        options = ov::gang::ParseGangOptions(args);
    } catch (const std::exception& e) {
        return Refuse(std::string(e.what()) + " (ov58xx-gang --help shows the options)");
    }
    if (options.help) {
        std::fputs(ov::gang::kGangHelp, stdout);
        return ov::gang::ExitStatus(ov::gang::GangStatus::Done);
    }
    if (options.check) {
        ov::MainConfig config;
        config.Load(ov::ConfigFilePath());
        const ov::DownloadRequest settings = ov::RequestFromSettings(config);
        const ov::gang::StationCheck check =
            ov::gang::CheckStation({}, settings.usbVid, settings.usbPid);
        const std::string report =
            options.json ? ov::gang::CheckJson(check) + "\n"
                         : ov::gang::CheckText(check, settings.usbVid, settings.usbPid);
        std::fputs(report.c_str(), stdout);
        return ov::gang::ExitStatus(check.Ready() ? ov::gang::GangStatus::Done
                                                  : ov::gang::GangStatus::NotReady);
    }
    // Before anything is opened: the results file may not be one of the station's own files.
    try {
        RefuseResultsAmongInputs(options);
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }
    int signal = 0;
    const int status = RunStation(options, argc, argv, signal);
    ov::EndProcessBySignal(signal);
    return status;
}
