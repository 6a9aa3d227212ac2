/*
 * Decides what one dropped item does by checking, in order, the item count, whether it is a local
 * path, whether it is a regular file, and then its extension against the control it landed on and
 * the run state. LowerExtension feeds both IsFirmwareFile and IsJobFile, so every extension test
 * ignores case. Each refusal carries its reason in the DropChoice, and each accepted drop names
 * the field that takes the path.
 */
#include "ui/drop_choice.h"

#include <algorithm>
#include <cctype>

#include "common/ascii.h"
#include "common/file_util.h"
#include "ui/bench_texts.h"
#include "ui/controls.h"

namespace ov {

std::string LowerExtension(const std::string& path) {
    const auto slash = LastPathSeparator(path);
    const auto dot = path.find_last_of('.');
    // A dot before the last separator belongs to a directory, so "dir.v2/readme" gives an empty
    // extension, not ".v2/readme".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return AsciiLower(path.substr(dot));
}

bool IsFirmwareFile(const std::string& path) {
    const std::string e = LowerExtension(path);
    return e == ".bin" || e == ".hex" || e == ".sig" || e == ".sigx" || e == ".sigx_1";
}

bool IsJobFile(const std::string& path) { return LowerExtension(path) == ".ovjob"; }

DropChoice ChooseDrop(const std::vector<DroppedFile>& files, int under, bool running) {
    DropChoice refused;
    if (files.size() != 1) {
        refused.reason = bench::kDropOneFile;
        return refused;
    }
    const DroppedFile& file = files.front();
    if (file.path.empty()) {
        refused.reason = bench::kDropNotLocal;
        return refused;
    }
    if (!file.regularFile) {
        refused.reason = bench::kDropNotAFile;
        return refused;
    }
    // Keys are tested before the running check, so a key may be dropped during a run, but only on
    // its own field or its button.
    if (LowerExtension(file.path) == ".pem") {
        if (under == ctl::kPrivateKeyStatic || under == ctl::kBrowsePrivateKey)
            return {DropKind::Key, ctl::kPrivateKeyStatic, {}};
        if (under == ctl::kPublicKeyStatic || under == ctl::kBrowsePublicKey)
            return {DropKind::Key, ctl::kPublicKeyStatic, {}};
        refused.reason = bench::kDropKeyElsewhere;
        return refused;
    }
    const bool job = IsJobFile(file.path);
    if (!job && !IsFirmwareFile(file.path)) {
        refused.reason = bench::kDropUnknownKind;
        return refused;
    }
    // Only firmware and jobs are blocked while running, since both replace the download's firmware
    // field.
    if (running) {
        refused.reason = bench::kDropWhileRunning;
        return refused;
    }
    if (job) return {DropKind::Job, ctl::kDownloadImageStatic, {}};
    return {DropKind::Firmware, ctl::kDownloadImageStatic, {}};
}

}  // namespace ov
