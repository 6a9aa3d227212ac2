// ov58xx-job: production job files. `create` packs an image, its additional files and the
// download's settings into a signed .ovjob; `verify` checks one against trusted keys; `inspect`
// shows what one holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/loader_error.h"
#include "common/process_start.h"
#include "image/file_digest.h"
#include "image/identity_layout.h"
#include "job/job_file.h"
#include "job_args.h"
#include "job_load.h"
#include "job_pool.h"
#include "job_report.h"
#include "job_status.h"
#include "ledger/ledger_url.h"
#include "ledger/pool_admin.h"
#include "log/json.h"
#include "log/terminal_codeset.h"
#include "log/text.h"
#include "settings/main_config.h"
#include "signing/pkcs11_token.h"
#include "signing/signing_key.h"
#include "station/identity_pools.h"

namespace {

using ov::job::JobArgs;
using ov::job::JobStatus;

// Printed on stdout for -h or --help, and on stderr after every argument problem through Usage.
const char* const kUsage =
    "usage:\n"
    "  ov58xx-job create -f IMAGE [--settings OVLoader.ini] --private KEY.pem|pkcs11:URI\n"
    "                    [--public PUB.pem] [--pin-source SRC] [--pass SRC] [--module SO]\n"
    "                    -o JOB.ovjob [--name NAME] [--job-version V] [--quota N]\n"
    "                    [--stages 0000,1111] [--variant N]\n"
    "                    [--accept-pattern REGEX [--accept-baud N (115200)] [--accept-ms N "
    "(5000)]]\n"
    "                    [--identity LAYOUT.json [--ledger URL]]\n"
    "  ov58xx-job verify JOB.ovjob --trust PUB.pem [--trust PUB.pem ...]\n"
    "  ov58xx-job inspect JOB.ovjob [--json]\n"
    "  ov58xx-job report [--ledger URL] [--job SHA256|NAME] [--station NAME] [--csn CSN]\n"
    "                    [--csv | --json]\n"
    "  ov58xx-job report [--ledger URL] --value TEXT [--csv | --json]\n"
    "  ov58xx-job pool add [--ledger URL] NAME --sequence FIRST-LAST --format TEXT\n"
    "                    | --mac FIRST-LAST [--per-chip K] | --import FILE\n"
    "  ov58xx-job pool list|show NAME|retire NAME [--ledger URL]\n"
    "  ov58xx-job load [--ledger URL] FILE\n"
    "report reads the traceability ledger (default sqlite:ledger.sqlite in the program\n"
    "directory): per job and station the counts by outcome, the yield and the slots that stand\n"
    "out; with --csn, one chip's history and values; with --value, which chip holds a value.\n"
    "load writes into it the ends a station could write nowhere, from the JSON lines it printed\n"
    "on stderr (FILE may hold its whole stderr). pool keeps the ledger's pools of identities: a\n"
    "counter rendered by a format with one {} or {:0N} (OV58-{:08} gives OV58-00000001), MAC\n"
    "addresses K per chip, or the lines of a file. create --identity writes each chip's record\n"
    "from them; with --ledger its pools are checked against the layout now.\n"
    "verify without --trust trusts the keys of the settings' [Factory] TrustFolder.\n"
    "A key in a PKCS#11 token (pkcs11: URI) signs in the token and gives the public key; its PIN,\n"
    "and an encrypted key file's pass phrase, come from env:VAR, file:PATH or fd:N, else the\n"
    "terminal; never from the arguments.\n"
    "Exit: 0 done (verify: the job is whole and trusted), 1 the job or its inputs are refused,\n"
    "2 arguments not accepted.\n";

// Prints the problem and then the whole usage text to stderr, and always yields BadArguments, exit
// 2.
JobStatus Usage(const std::string& problem) {
    std::fprintf(stderr, "ov58xx-job: %s\n%s", problem.c_str(), kUsage);
    return JobStatus::BadArguments;
}

// Trailing newlines are stripped so the refusal stays one line. The text combines the error with
// its cause through WithCause.
JobStatus Refused(const ov::LoaderError& e) {
    std::string message = ov::WithCause(e.what(), e.Cause());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The message may quote the job's own texts (an entry's name): never raw to the terminal.
    std::fprintf(stderr, "ov58xx-job: %s\n", ov::Printable(message).c_str());
    return JobStatus::Refused;
}

// Subcommands that act on one job require exactly one plain word.
std::string OneJob(const JobArgs& args) {
    if (args.Words().size() != 1) throw std::invalid_argument("name one job file");
    return args.Words().front();
}

// "0000,1111": four hex digits each.
std::vector<std::uint16_t> Stages(const std::string& text) {
    std::vector<std::uint16_t> stages;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string stage = text.substr(start, comma - start);
        if (stage.size() != 4 ||
            stage.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw std::invalid_argument("--stages takes stages of 4 hex digits, as 0000,1111");
        stages.push_back(static_cast<std::uint16_t>(std::stoul(stage, nullptr, 16)));
        if (comma == std::string::npos) return stages;
        start = comma + 1;
    }
}

// Checks the arguments in a fixed order: stray words first, then the three required options, then
// that a key file has its public key. Only then are JobInputs filled and CreateJob called, so
// argument errors surface before any file is written.
JobStatus Create(const std::vector<std::string>& argv) {
    const JobArgs args(
        argv,
        {"-f", "--settings", "--private", "--public", "-o", "--name", "--job-version", "--quota",
         "--stages", "--variant", "--accept-pattern", "--accept-baud", "--accept-ms",
         "--pin-source", "--pass", "--module", "--identity", "--ledger"},
        {});
    if (!args.Words().empty()) throw std::invalid_argument("unexpected: " + args.Words().front());
    for (const char* required : {"-f", "--private", "-o"})
        if (!args.Has(required))
            throw std::invalid_argument(std::string(required) + " is required");
    // A key in a token gives its public key; a key file comes with its public key file.
    if (!args.Has("--public") && !ov::IsPkcs11Uri(args.Value("--private")))
        throw std::invalid_argument("--public is required with a private key file");
    ov::job::JobInputs in;
    in.imagePath = args.Value("-f");
    in.settingsPath = args.Value("--settings");
    in.privateKeyPath = args.Value("--private");
    in.publicKeyPath = args.Value("--public");
    in.keySources.pinSource = args.Value("--pin-source");
    in.keySources.passSource = args.Value("--pass");
    in.keySources.modulePath = args.Value("--module");
    if (!ov::IsPkcs11Uri(in.privateKeyPath)) {
        // The key file mode check runs only for a key file, not a pkcs11 URI. Its warning is
        // printed but does not stop the job.
        const std::string warning = ov::KeyFileModeWarning(in.privateKeyPath);
        if (!warning.empty()) std::fprintf(stderr, "ov58xx-job: %s\n", warning.c_str());
    }
    in.name = args.Value("--name");
    in.version = args.Value("--job-version");
    // A quota must be at least 1.
    if (args.Has("--quota")) in.quota = args.Number("--quota", 0, 1);
    if (args.Has("--stages")) in.stages = Stages(args.Value("--stages"));
    if (args.Has("--variant")) {
        // Number enforces only the lower bound and INT_MAX, so the upper bound of the 16-bit range
        // is checked here.
        in.variant = args.Number("--variant", 0, -32768);
        if (*in.variant > 32767) throw std::invalid_argument("--variant takes -32768 to 32767");
    }
    if (args.Has("--accept-pattern")) {
        ov::job::JobAcceptance acceptance;
        acceptance.pattern = args.Value("--accept-pattern");
        // The defaults are the values already in a fresh JobAcceptance. Both options are refused
        // below when no pattern is given.
        acceptance.baud = args.Number("--accept-baud", acceptance.baud, 1);
        acceptance.timeoutMs = args.Number("--accept-ms", acceptance.timeoutMs, 1);
        in.acceptance = acceptance;
    } else if (args.Has("--accept-baud") || args.Has("--accept-ms")) {
        throw std::invalid_argument("--accept-baud and --accept-ms need --accept-pattern");
    }
    if (args.Has("--identity")) {
        // The layout is read before the pools are checked. With --ledger, a pool that does not fit
        // the layout is refused now rather than when the job runs.
        in.identity = ov::ReadIdentityLayout(args.Value("--identity"));
        in.identityPath = args.Value("--identity");
        if (args.Has("--ledger"))
            ov::station::CheckIdentityPools(*in.identity, args.Value("--identity"),
                                            args.Value("--ledger"));
    } else if (args.Has("--ledger")) {
        throw std::invalid_argument("--ledger goes with --identity");
    }
    const std::string output = args.Value("-o");
    ov::job::CreateJob(in, output);
    std::uint8_t digest[32];
    // The digest is taken from the file as written, as 32 bytes printed in lowercase hex.
    ov::Sha256OfFile(output, digest);
    std::printf("%s: created, signed with %s (SHA-256 %s)\n", output.c_str(),
                in.privateKeyPath.c_str(), ov::HexBytesLower(digest, sizeof(digest)).c_str());
    return JobStatus::Done;
}

// A text of the job (or a path) as printed: escaped, since what inspect shows is not yet
// trusted.
std::string P(const std::string& text) { return ov::Printable(text); }

// Without --trust, OpenTrustedJob is given the settings path, which names the trust folder.
JobStatus Verify(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {"--trust"}, {});
    const std::string path = OneJob(args);
    std::unique_ptr<ov::job::OpenedJob> job;
    try {
        // An empty Folder means neither --trust nor the settings named a key, and that becomes an
        // argument error (exit 2). Any other NoTrustedKey is rethrown to Run.
        job = ov::job::OpenTrustedJob(path, args.Values("--trust"), ov::ConfigFilePath());
    } catch (const ov::job::NoTrustedKey& e) {
        // No key given and none named in the settings: what is missing is an argument.
        if (e.Folder().empty()) throw std::invalid_argument(e.what());
        throw;
    }
    std::printf("%s: whole and signed by %s (%s %s)\n", P(path).c_str(), P(job->Signer()).c_str(),
                P(job->Manifest().name).c_str(), P(job->Manifest().version).c_str());
    return JobStatus::Done;
}

std::string Yes(bool on) { return on ? "yes" : "no"; }

// Always eight uppercase digits after 0x: 4096 gives "0x00001000". The 16-byte buffer holds those
// 10 characters and the terminator.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Every text taken from the job goes through P, because inspect does not check the signature.
void PrintText(const std::string& path, const ov::job::JobSummary& s) {
    const ov::job::JobManifest& m = s.manifest;
    std::printf("%s\n", P(path).c_str());
    std::printf("  signature:        %s\n",
                s.signedJob ? "present, not checked (ov58xx-job verify checks it)"
                            : "none: the job is unsigned");
    std::printf("  job SHA-256:      %s\n", s.sha256.c_str());
    std::printf("  name:             %s\n  version:          %s\n", P(m.name).c_str(),
                P(m.version).c_str());
    std::printf("  schema:           %d\n  made by:          ov58xx-job %s, %s\n", m.schema,
                P(m.tool).c_str(), P(m.created).c_str());
    std::printf("  signer's key:     SHA-256 %s\n", P(m.signerKey).c_str());
    std::printf("  image:            %s, %llu bytes, SHA-256 %s\n", P(m.image.file).c_str(),
                static_cast<unsigned long long>(m.image.size), P(m.image.sha256).c_str());
    std::printf("  options:          full erase %s, reserve IV %s, unlock flash %s\n",
                Yes(m.options.fullErase).c_str(), Yes(m.options.reserveIv).c_str(),
                Yes(m.options.unlockFlash).c_str());
    std::printf("  time-outs:        reply %d ms, handshake %d ms\n", m.dataTimeoutMs,
                m.handshakeTimeoutMs);
    std::printf("  continuous:       %s\n", Yes(m.continuousDownload).c_str());
    if (m.extraFiles.empty()) std::printf("  additional files: none\n");
    // Additional files are numbered from 1. Erase-only entries show a length and an address
    // instead of a file and a digest.
    for (std::size_t i = 0; i < m.extraFiles.size(); ++i) {
        const auto& e = m.extraFiles[i];
        if (e.eraseOnly)
            std::printf("  additional %zu:     erase %s bytes at %s%s\n", i + 1,
                        Hex(e.length).c_str(), Hex(e.address).c_str(),
                        e.encrypted ? ", encrypted" : "");
        else
            std::printf("  additional %zu:     %s, %llu bytes at %s%s, SHA-256 %s\n", i + 1,
                        P(e.file).c_str(), static_cast<unsigned long long>(e.size),
                        Hex(e.address).c_str(), e.encrypted ? ", encrypted" : "",
                        P(e.sha256).c_str());
    }
    std::string stages;
    for (const auto stage : m.stages)
        stages += (stages.empty() ? "" : ", ") + ov::job::StageText(stage);
    // An empty stage list prints "any", as do an absent variant and an absent quota.
    std::printf("  chip stages:      %s\n", stages.empty() ? "any" : stages.c_str());
    std::printf("  chip variant:     %s\n", m.variant ? std::to_string(*m.variant).c_str() : "any");
    std::printf("  quota:            %s\n",
                m.quota ? (std::to_string(*m.quota) + " chips").c_str() : "none");
    if (m.acceptance)
        std::printf("  acceptance:       a line matching /%s/ at %d baud within %d ms\n",
                    P(m.acceptance->pattern).c_str(), m.acceptance->baud, m.acceptance->timeoutMs);
    else
        std::printf("  acceptance:       none\n");
    if (!m.identity) {
        std::printf("  identity:         none\n");
        return;
    }
    // The identity record is written as the last additional file, at the address and size given
    // here.
    std::printf("  identity:         %zu bytes at %s, the last additional file\n", m.identity->size,
                Hex(m.identity->address).c_str());
    for (const auto& f : m.identity->fields)
        std::printf("    at %-4zu %3zu bytes: %s%s\n", f.at, f.room,
                    ov::LayoutFieldKindName(f.kind),
                    f.pool.empty() ? "" : (" of pool " + P(f.pool)).c_str());
}

// In JSON, signature_checked is always false. The manifest is parsed back from ManifestJson so it
// nests as an object, and the replace error handler keeps invalid UTF-8 from throwing during the
// dump.
JobStatus Inspect(const std::vector<std::string>& argv) {
    const JobArgs args(argv, {}, {"--json"});
    const std::string path = OneJob(args);
    const ov::job::JobSummary summary = ov::job::InspectJob(path);
    if (args.Flag("--json")) {
        ov::Json j;
        j["job"] = path;
        j["sha256"] = summary.sha256;
        j["signed"] = summary.signedJob;
        j["signature_checked"] = false;
        j["manifest"] = ov::Json::parse(ov::job::ManifestJson(summary.manifest));
        std::printf("%s\n", j.dump(2, ' ', false, ov::Json::error_handler_t::replace).c_str());
    } else {
        PrintText(path, summary);
    }
    return JobStatus::Done;
}

// A subcommand is one function of its arguments (those after its name) to the exit status.
struct Subcommand {
    // The name matched exactly against argv[1].
    const char* name;
    // Receives only the arguments after the subcommand's name.
    JobStatus (*run)(const std::vector<std::string>& args);
};

// Searched in order for an exact name match.
constexpr Subcommand kSubcommands[] = {
    {"create", Create},
    {"verify", Verify},
    {"inspect", Inspect},
    {"report", ov::job::ReportCommand},
    {"load", ov::job::LoadCommand},
    {"pool", ov::job::PoolCommand},
};

// Help is recognised only as the first argument. Errors are mapped to exit statuses:
// invalid_argument gives usage and 2, LoaderError gives a one-line refusal and 1, and any other
// std::exception gives its raw message and 1. The more specific handlers come first.
JobStatus Run(int argc, char** argv) {
    if (argc < 2) return Usage("name a subcommand");
    const std::string name = argv[1];
    if (name == "-h" || name == "--help") {
        std::fputs(kUsage, stdout);
        return JobStatus::Done;
    }
    for (const auto& subcommand : kSubcommands) {
        if (name != subcommand.name) continue;
        try {
            return subcommand.run(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const std::invalid_argument& e) {
            return Usage(e.what());
        } catch (const ov::LoaderError& e) {
            return Refused(e);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ov58xx-job: %s\n", e.what());
            return JobStatus::Refused;
        }
    }
    return Usage("unknown subcommand: " + name);
}

}  // namespace

// Each part of the argument list is handed to Run unchanged; main only prepares the standard
// descriptors, pipe handling and codeset first.
int main(int argc, char** argv) {
    ov::OpenClosedStandardDescriptors();
    ov::IgnoreBrokenPipe();
    // JSON stays UTF-8, whatever the terminal's codeset.
    ov::UseTerminalCodeset(std::find(argv, argv + argc, std::string("--json")) == argv + argc);
    return ov::job::ExitStatus(Run(argc, argv));
}
