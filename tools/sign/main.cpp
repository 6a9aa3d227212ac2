// ov58xx-sign: signing for scripts and build pipelines, with the same code as the dialog's
// Sign button; --verify checks a signed file, --inspect shows its records.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "common/process_start.h"
#include "image/download_file.h"
#include "log/download_log.h"
#include "log/json.h"
#include "log/terminal_codeset.h"
#include "sign_status.h"
#include "signing/output_guard.h"
#include "signing/pkcs11_token.h"
#include "signing/rsa_keys.h"
#include "signing/sign_image.h"
#include "signing/signing_key.h"
#include "signing/verify_signed.h"

namespace {

using ov::sign::SignStatus;

// One line of JSON with a blank after every colon and comma, as scripts have read it from the
// first version on; the values are the JSON library's.
std::string SpacedJson(const ov::Json& value) {
    // Scalars and strings go straight to the library's dump, and objects and arrays recurse
    // through their members, so nested values get the same spacing. For example, {"a":[1,2]} comes
    // out as {"a": [1, 2]}.
    if (!value.is_object() && !value.is_array()) return ov::DumpJson(value);
    std::string out = value.is_object() ? "{" : "[";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        // Only object members carry a key. The key is dumped as a JSON string so that its quoting
        // and escaping match the values.
        if (value.is_object()) out += ov::DumpJson(it.key()) + ": ";
        out += SpacedJson(*it);
    }
    return out + (value.is_object() ? "}" : "]");
}

// Kept in step with the parsing in Sign and with the SignStatus values. Usage errors print it on
// stderr, and --help prints it on stdout.
const char* const kUsage =
    "usage:\n"
    "  ov58xx-sign --private KEY.pem|pkcs11:URI [--public PUB.pem] --image FW.bin|FW.hex --output "
    "OUT.sig|OUT.sigx\n"
    "              [--pass env:VAR|file:PATH|fd:N] [--pin-source env:VAR|file:PATH|fd:N] "
    "[--module PKCS11.so]\n"
    "              [--version HEX (default FFFF)] [--esn TEXT] [--esn-hex] [--sync-time N (default "
    "100)]\n"
    "              [--timeout-coefficient N (default 2)] [--hash sha256|sha512 (default sha512)]\n"
    "              [--full-erase] [--reserve-iv] [--unlock-flash]\n"
    "  ov58xx-sign --verify FILE --public PUB.pem\n"
    "  ov58xx-sign --inspect FILE [--json]\n"
    "  ov58xx-sign --private KEY.pem|pkcs11:URI --write-public PUB.pem [--pass ...] [--pin-source "
    "...]\n"
    "A pkcs11: URI (RFC 7512) names a key in a token: its public key is read from the token when "
    "--public is not given.\n"
    "The PIN or pass phrase comes from --pin-source or --pass, else from the terminal; never from "
    "the arguments.\n"
    "An output ending in .sigx (any case) signs the digest and the image length; any other, the "
    "digest alone.\n"
    "Exit: 0 done (or verified), 1 signing failed (or the file does not verify, or the key cannot "
    "be used), 2 usage error (or unreadable file, or an output that is one of the inputs).\n";

// Every argument problem goes through here, so the run always ends with exit 2 and the full usage
// after the one-line reason.
SignStatus Usage(const std::string& problem) {
    std::fprintf(stderr, "ov58xx-sign: %s\n%s", problem.c_str(), kUsage);
    return SignStatus::BadArguments;
}

// Output goes to stdout, either as a table or as one spaced JSON line. The result is Done only
// when the CRC-32 matches and no layout problem was found. A file that is read but is not whole
// gives NotVerified (exit 1), and an unreadable one gives Unreadable (exit 2).
SignStatus Inspect(const std::string& path, bool json) {
    const ov::SignedFileInfo info = ov::InspectSignedFile(path);
    if (!info.readable) {
        std::fprintf(stderr, "ov58xx-sign: cannot read %s\n", path.c_str());
        return SignStatus::Unreadable;
    }
    std::string options;
    // Joins the option names with ", ". No options leaves an empty string, which the table shows
    // as "none" and JSON keeps as "".
    for (const auto& name : info.OptionNames()) options += (options.empty() ? "" : ", ") + name;
    // "0x%08X" needs 11 bytes with its terminator, and "%04X" fits four digits plus the
    // terminator. snprintf cuts anything longer rather than overrunning.
    char word[16], version[8];
    std::snprintf(word, sizeof(word), "0x%08X", info.optionWord);
    std::snprintf(version, sizeof(version), "%04X", info.version);
    // Digest codes 1 and 2 are the only ones named; any other code is reported as "unknown" rather
    // than rejected.
    const std::string digest = info.digestType == 1   ? "sha256"
                               : info.digestType == 2 ? "sha512"
                                                      : "unknown";
    if (json) {
        ov::Json j;
        j["esn"] = info.esnHex;
        j["sync_time"] = info.syncTime;
        j["timeout_coefficient"] = info.timeoutCoefficient;
        j["key_bits"] = info.keyBits;
        j["exponent"] = info.exponent;
        j["modulus_sha256"] = info.modulusSha256;
        j["digest"] = digest;
        j["version"] = version;
        j["option_word"] = word;
        j["options"] = options;
        j["image_length"] = info.imageLength;
        j["crc_ok"] = info.crcOk;
        // The problems stay an array in JSON, while the table prints one "problem:" line each.
        j["problems"] = info.layoutProblems;
        std::printf("%s\n", SpacedJson(j).c_str());
    } else {
        std::printf(
            "ESN:                 %s\nsync time:           %d\ntimeout coefficient: %d\nkey size:  "
            "          %d bits\n"
            "exponent:            %u\nmodulus SHA-256:     %s\ndigest:              %s\nversion:   "
            "          %s\n"
            "options:             %s (%s)\nimage length:        %u bytes\nCRC-32:              "
            "%s\n",
            info.esnHex.c_str(), info.syncTime, info.timeoutCoefficient, info.keyBits,
            info.exponent, info.modulusSha256.c_str(), digest.c_str(), version, word,
            options.empty() ? "none" : options.c_str(), info.imageLength,
            info.crcOk ? "ok" : "WRONG");
        for (const auto& p : info.layoutProblems)
            std::printf("problem:             %s\n", p.c_str());
    }
    // A wrong CRC alone is enough for exit 1, even with an empty problem list.
    return info.layoutProblems.empty() && info.crcOk ? SignStatus::Done : SignStatus::NotVerified;
}

// The message on one line: a text ending in a line break (as the dialog's texts do) loses it.
std::string OneLine(std::string message) {
    // Every line break is removed, not only a trailing one, and no space is put in its place:
    // "a\nb\n" becomes "ab".
    for (auto at = message.find('\n'); at != std::string::npos; at = message.find('\n'))
        message.erase(at, 1);
    return message;
}

// The key's public half as a PEM file: what --verify and the chip's programming need from a
// key that never leaves its token.
SignStatus WritePublic(const std::string& privateKey, const ov::KeySources& sources,
                       const std::string& path) {
    try {
        // A pkcs11: URI names no file, so only a key file path is checked against the output.
        if (!ov::IsPkcs11Uri(privateKey))
            ov::RefuseOutputAmongInputs(path, {{"the private key", privateKey}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov58xx-sign: %s\n", e.what());
        return SignStatus::OutputAmongInputs;
    }
    try {
        // The key is opened with the PIN and pass-phrase sources. Per the usage text, an empty
        // source falls back to the terminal.
        ov::SigningKey key(privateKey, sources);
        if (!key.ModeWarning().empty())
            std::fprintf(stderr, "ov58xx-sign: %s\n", key.ModeWarning().c_str());
        const std::string pem = key.PublicKeyPem();
        ov::AtomicFileWriter out(path);
        // Short-circuit order matters: Write runs only on an open file and Commit only after a
        // full write. Any failure throws with the text for out.Error().
        if (!out.IsOpen() || !out.Write(pem.data(), pem.size()) || !out.Commit())
            throw ov::LoaderError("cannot write " + path, path + ": " + std::strerror(out.Error()));
    } catch (const ov::LoaderError& e) {
        std::fprintf(stderr, "ov58xx-sign: %s\n",
                     OneLine(ov::WithCause(e.what(), e.Cause())).c_str());
        return SignStatus::Failed;
    }
    // The success line goes to stdout only after the commit succeeded.
    std::printf("public key of %s -> %s\n", privateKey.c_str(), path.c_str());
    return SignStatus::Done;
}

// Parses argv from index 1 and then picks one mode. --inspect wins over --verify, which wins over
// --write-public, which wins over signing. Options the chosen mode does not use are ignored.
SignStatus Sign(const std::vector<std::string>& argv) {
    const std::size_t argc = argv.size();
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    const std::vector<std::string> valued = {
        "--private",    "--public", "--image",       "--output",
        "--version",    "--esn",    "--sync-time",   "--timeout-coefficient",
        "--hash",       "--verify", "--inspect",     "--pass",
        "--pin-source", "--module", "--write-public"};
    const std::vector<std::string> flagged = {"--esn-hex", "--full-erase", "--reserve-iv",
                                              "--unlock-flash", "--json"};
    // A repeated option keeps its last value. -h or --help anywhere before an unknown argument
    // prints the usage and exits 0.
    for (std::size_t i = 1; i < argc; ++i) {
        const std::string& a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return SignStatus::Done;
        }
        if (std::find(flagged.begin(), flagged.end(), a) != flagged.end()) {
            flags[a] = true;
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            // The next word is taken as-is, even one starting with "--". So "--output --json"
            // names the output "--json".
            if (i + 1 >= argc) return Usage(a + " needs a value");
            values[a] = argv[++i];
        } else {
            return Usage("unknown argument: " + a);
        }
    }
    if (values.count("--inspect")) return Inspect(values["--inspect"], flags["--json"]);
    if (values.count("--verify")) {
        if (!values.count("--public")) return Usage("--verify needs --public");
        const ov::VerifyReport report =
            ov::VerifySignedFile(values["--verify"], values["--public"]);
        // Unreadable exits 2. A readable file that fails verification prints "FAILED: " with the
        // summary on stdout and exits 1.
        if (!report.readable) {
            std::fprintf(stderr, "ov58xx-sign: %s\n", report.Summary().c_str());
            return SignStatus::Unreadable;
        }
        std::printf("%s: %s\n", values["--verify"].c_str(),
                    report.ok ? report.Summary().c_str() : ("FAILED: " + report.Summary()).c_str());
        return report.ok ? SignStatus::Done : SignStatus::NotVerified;
    }
    ov::KeySources sources;
    // operator[] stores an empty string for an option not given, so an empty source means absent.
    // After these lines, count() would also report these three keys as present.
    sources.pinSource = values["--pin-source"];
    sources.passSource = values["--pass"];
    sources.modulePath = values["--module"];
    if (values.count("--write-public")) {
        if (!values.count("--private")) return Usage("--write-public needs --private");
        return WritePublic(values["--private"], sources, values["--write-public"]);
    }
    // A key held in a token can supply its own public half, so only then may --public be left out.
    const bool inToken = values.count("--private") && ov::IsPkcs11Uri(values["--private"]);
    // Only the first missing option is reported, in this order.
    for (const char* required : {"--private", "--public", "--image", "--output"})
        if (!values.count(required) && !(inToken && std::string(required) == "--public"))
            return Usage(std::string(required) + " is required");
    const std::string hash = values.count("--hash") ? values["--hash"] : "sha512";
    if (hash != "sha256" && hash != "sha512") return Usage("--hash takes sha256 or sha512");

    ov::SignRequest request;
    request.privateKeyPath = values["--private"];
    request.publicKeyPath = values["--public"];
    request.firmwarePath = values["--image"];
    request.outputPath = values["--output"];
    // Left at the SignRequest's own value when not given, as are the sync time and coefficient
    // below.
    if (values.count("--version")) request.versionText = values["--version"];
    request.esnText = values["--esn"];
    request.esnHex = flags["--esn-hex"];
    if (values.count("--sync-time")) request.syncTimeText = values["--sync-time"];
    if (values.count("--timeout-coefficient"))
        request.coefficientText = values["--timeout-coefficient"];
    request.sha256 = hash == "sha256";
    // The output's extension alone decides the form. Per the usage, .sigx in any case signs the
    // digest and the image length.
    request.sigxForm = ov::ExtensionIs(request.outputPath, ".sigx");
    request.options.fullErase = flags["--full-erase"];
    request.options.reserveIv = flags["--reserve-iv"];
    request.options.unlockFlash = flags["--unlock-flash"];
    try {
        // Before a PIN is asked for or a file is made.
        ov::RefuseOutputAmongInputs(request.outputPath, ov::SigningInputs(request));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov58xx-sign: %s\n", e.what());
        return SignStatus::OutputAmongInputs;
    }
    try {
        ov::SigningKey key(request.privateKeyPath, sources);
        if (!key.ModeWarning().empty())
            std::fprintf(stderr, "ov58xx-sign: %s\n", key.ModeWarning().c_str());
        // An empty public path happens only for a token key without --public (see the check
        // above), and then the token's own public key is used.
        const ov::PublicKey publicKey = request.publicKeyPath.empty()
                                            ? key.PublicKeyParts()
                                            : ov::PublicKeyParts(request.publicKeyPath);
        const ov::KeyPairResult keys = ov::CheckKeyPair(key, publicKey);
        // A key pair that does not match ends as Failed (exit 1) through the std::exception
        // handler, with the checker's message attached.
        if (!keys.valid) throw std::runtime_error("密钥验证失败: " + keys.message);
        ov::DownloadLog noLog;  // a script's signing keeps no log file
        ov::SignToFile(request, key, publicKey, noLog);
    } catch (const ov::LoaderError& e) {
        std::fprintf(stderr, "ov58xx-sign: %s\n",
                     OneLine(ov::WithCause(e.what(), e.Cause())).c_str());
        return SignStatus::Failed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov58xx-sign: %s\n", OneLine(e.what()).c_str());
        return SignStatus::Failed;
    }
    // Reached only when SignToFile returned without throwing. The form shown is the one chosen
    // from the output's extension.
    std::printf("signed %s -> %s (%s form)\n", request.firmwarePath.c_str(),
                request.outputPath.c_str(), request.sigxForm ? "sigx" : "sig");
    return SignStatus::Done;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs first, before any file is opened or anything is printed.
    ov::OpenClosedStandardDescriptors();
    // Set before any output, so a reader that closes the pipe early does not end the process by
    // signal.
    ov::IgnoreBrokenPipe();
    const std::vector<std::string> args = ov::CommandLineArguments(argc, argv);
    // JSON stays UTF-8, whatever the terminal's codeset.
    ov::UseTerminalCodeset(std::find(args.begin(), args.end(), "--json") == args.end());
    // Failed and NotVerified share exit 1. BadArguments, Unreadable and OutputAmongInputs share
    // exit 2.
    return ov::sign::ExitStatus(Sign(args));
}
