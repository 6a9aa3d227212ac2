/*
 * Runs the Sign command from the window's settings. It checks each required input, asks where to
 * save with a name derived from the firmware file, and keeps the chosen extension in the settings.
 * It then builds a SignRequest, opens the key, checks the key pair and signs. The check that the
 * output is none of the inputs comes before the key is opened, so no PIN or pass phrase is asked
 * for a run that cannot go on. Any LoaderError or other exception ends as an ExitCode::Fault
 * finish: "error" goes to the log view and the signing controls are shown again.
 */
#include "signing/signing_workflow.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/loader_error.h"
#include "log/log_view.h"
#include "session/download_request.h"
#include "signing/output_guard.h"
#include "signing/pkcs11_token.h"
#include "signing/rsa_keys.h"
#include "signing/sign_image.h"
#include "signing/signing_key.h"
#include "ui/ui_texts.h"

namespace ov {

// The checks run in this order and the first one that fails throws, so the message names only the
// first empty input; a sync time of zero counts as empty.
void SigningWorkflow::CheckSignInputs(const Settings& settings) {
    if (settings.fileVersion.empty()) throw LoaderError("The firmware version cannot be empty!");
    if (!settings.syncTime) throw LoaderError("The sync time cannot be empty!");
    if (settings.privateKeyPath.empty()) throw LoaderError("The private key file cannot be empty!");
    if (settings.signImagePath.empty()) throw LoaderError("The firmware file cannot be empty!");
    // A PKCS#11 URI needs no public key file because the public half is then read from the token.
    if (settings.publicKeyPath.empty() && !IsPkcs11Uri(settings.privateKeyPath))
        throw LoaderError("The public key file cannot be empty!");
}

void SigningWorkflow::SignCommand() {
    try {
        const Settings& settings = core_.ReadSettings();
        CheckSignInputs(settings);
        const std::string firmware = settings.signImagePath;
        const std::string defaultExtension = core_.SignExtension();
        // Suggested name: "/fw/app.bin" with extension ".sigx" gives directory "/fw", name
        // "app.bin", base "app" and "app.sigx". A name without a dot keeps its whole text as the
        // base.
        const auto slash = LastPathSeparator(firmware);
        const std::string directory = slash == std::string::npos ? "" : firmware.substr(0, slash);
        const std::string name = firmware.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::string base = name.substr(0, name.rfind('.'));
        const auto chosen =
            dialog_.AskSavePath(defaultExtension, base + defaultExtension, directory, kSignFilter);
        // A cancelled dialog ends the command silently, with no Finish and no log entry.
        if (!chosen) return;

        const std::string output = *chosen;
        const auto outSlash = LastPathSeparator(output);
        // A dot before the last separator belongs to a directory: "out.d/image" gives ".", while
        // "out/Image.SIGX" gives ".SIGX", lowered to ".sigx".
        const auto dot = output.rfind('.');
        std::string extension =
            dot == std::string::npos || (outSlash != std::string::npos && dot < outSlash)
                ? "."
                : output.substr(dot);
        extension = AsciiLower(extension);
        // Signing goes on when the settings cannot be saved; the log says why.
        core_.KeepSignExtension(extension);
        core_.SaveSettings();

        SignRequest request;
        request.privateKeyPath = settings.privateKeyPath;
        request.publicKeyPath = settings.publicKeyPath;
        request.firmwarePath = firmware;
        request.outputPath = output;
        request.versionText = settings.fileVersion;
        request.esnText = settings.esn;
        request.esnHex = settings.esnHex;
        request.syncTimeText = NumberText(settings.syncTime);
        request.coefficientText = NumberText(settings.coefficient);
        request.sha256 = settings.hash == HashType::Sha256;
        // Only ".sigx" selects the sigx form; ".sig", "." or any other extension gives the other
        // form.
        request.sigxForm = extension == ".sigx";
        request.options = OptionsOf(settings);
        request.debugMode = settings.debugMode;
        // Before a PIN is asked for or a file is made.
        RefuseOutputAmongInputs(request.outputPath, SigningInputs(request));

        KeySources sources;
        sources.prompt = secrets_;
        std::unique_ptr<SigningKey> key;
        PublicKey publicKey;
        try {
            key = std::make_unique<SigningKey>(request.privateKeyPath, sources);
            publicKey = request.publicKeyPath.empty() ? key->PublicKeyParts()
                                                      : PublicKeyParts(request.publicKeyPath);
        } catch (const LoaderError& e) {
            // The message is prefixed for opening the key and reading the public key alike, and
            // the cause and kind are kept.
            throw LoaderError("密钥验证失败: " + std::string(e.what()) + "\n", e.Cause(), e.Kind());
        }
        // A readable key file is only warned about, on stderr and in the log; signing goes on.
        if (!key->ModeWarning().empty()) {
            std::fprintf(stderr, "ov58xx-loader: %s\n", key->ModeWarning().c_str());
            core_.Record(key->ModeWarning() + "\n");
        }
        const KeyPairResult keys = CheckKeyPair(*key, publicKey);
        if (!keys.valid) throw LoaderError("密钥验证失败: " + keys.message + "\n");
        core_.ShowSigning(false);
        SignToFile(request, *key, publicKey, core_.LogFile(), &core_.View());
        // When SignToFile throws, the catch blocks below show the signing controls again instead.
        core_.ShowSigning(true);
    } catch (const LoaderError& e) {
        core_.Finish({.code = ExitCode::Fault, .message = e.what(), .cause = e.Cause()});
        core_.View().AppendLogView("error", kLogPlain);
        core_.ShowSigning(true);
    } catch (const std::exception& e) {
        // A non-LoaderError exception carries no cause.
        core_.Finish({.code = ExitCode::Fault, .message = e.what()});
        core_.View().AppendLogView("error", kLogPlain);
        core_.ShowSigning(true);
    }
}

}  // namespace ov
