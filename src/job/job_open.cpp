// Opening a job: its signature against the trusted keys, then its files against the manifest.
#include <cstdio>
#include <set>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/file_digest.h"
#include "image/sha256.h"
#include "job/job_file.h"
#include "job/job_signature.h"
#include "job/job_zip.h"
#include "log/json.h"
#include "log/text.h"
#include "settings/ini_file.h"
#include "settings/main_config.h"

namespace ov::job {

namespace {

// Both names sit at the archive's top level and are the only entries besides the files the
// manifest names.
constexpr const char* kManifestName = "manifest.json";
constexpr const char* kSignatureName = "manifest.sig";
// Far above any manifest and any RSA signature (512 bytes for 4096 bits).
constexpr std::uint64_t kManifestLimit = 4 * 1024 * 1024;
// Bounds how much of manifest.sig is read; the 512 bytes of a 4096-bit signature fit well within
// it.
constexpr std::uint64_t kSignatureLimit = 4096;

// Every message starts with "path: ". TrustedSigner and InspectJob test for that prefix to tell
// their own refusals from errors that still need the job's name.
[[noreturn]] void Refuse(const std::string& path, const std::string& what,
                         ErrorKind kind = ErrorKind::Image, const std::string& cause = {}) {
    throw LoaderError(kind, path + ": " + what, cause);
}

// A name an unpacker could be led out of its folder by, or that means another thing elsewhere.
bool UnsafeName(const std::string& name) {
    // Refuses names that are empty, start with '/', contain a backslash, have a drive letter such
    // as "C:x", or contain a control character.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        (name.size() > 1 && name[1] == ':'))
        return true;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    // Splits the name at each '/' and refuses any part that is exactly "..". So "a/../b" is
    // refused, while "a..b" and "a//b" pass.
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        const std::string part = name.substr(start, slash - start);
        if (part == "..") return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

// The archive's entries, each name safe and given once; manifest.json there.
void CheckEntries(const std::string& path, const ZipReader& zip) {
    // Each name may appear once, so that a lookup by name cannot pick one entry while an unpacker
    // writes another with the same name.
    std::set<std::string> seen;
    for (const auto& entry : zip.Entries()) {
        if (UnsafeName(entry.name))
            Refuse(path,
                   "holds an entry whose name would leave its folder (\"" + entry.name + "\")");
        if (!seen.insert(entry.name).second) Refuse(path, "holds \"" + entry.name + "\" twice");
    }
    if (!zip.Find(kManifestName)) Refuse(path, "not a job file (no manifest.json)");
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Which trusted key signed the manifest; when none did, says whether the manifest was changed or
// its signer is not trusted, by the signer's key the manifest names.
std::string TrustedSigner(const std::string& path, const std::string& manifest,
                          const std::vector<std::uint8_t>& signature,
                          const std::vector<std::string>& trusted) {
    // With no keys there is nothing to verify against; this is reported as kind Key.
    if (trusted.empty()) Refuse(path, "no trusted key to check it against", ErrorKind::Key);
    try {
        // The first trusted key that verifies the signature is returned as the signer.
        for (const auto& key : trusted)
            if (ManifestSignedBy(key, manifest, signature)) return key;
        // From here the signature has failed; the manifest is read only to choose the message, and
        // none of its data is used.
        std::string named;
        try {
            const Json j = ParseJson(manifest);
            // A missing or non-text signer_key leaves `named` empty, which matches no key digest.
            if (j.is_object() && j.contains("signer_key") && j["signer_key"].is_string())
                named = j["signer_key"].get<std::string>();
        } catch (const JsonError&) {
            Refuse(path,
                   "manifest.json does not verify with any trusted key and is no JSON: it was "
                   "changed after it was signed",
                   ErrorKind::Key);
        }
        // If the key the manifest names is trusted yet did not verify, the manifest or signature
        // was altered; otherwise the signer is not trusted.
        for (const auto& key : trusted)
            if (PublicKeySha256(key) == named)
                Refuse(path,
                       "manifest.json was changed after it was signed (manifest.sig does not "
                       "verify it with " +
                           key + ")",
                       ErrorKind::Key);
        Refuse(path,
               "signed by a key that is not trusted (" +
                   (named.empty() ? std::string("the manifest names none")
                                  : "public key SHA-256 " + named) +
                   ")",
               ErrorKind::Key);
    } catch (const LoaderError& e) {
        // A trusted key file that cannot be read: named beside the job it was to check.
        if (std::string(e.what()).compare(0, path.size() + 2, path + ": ") == 0) throw;
        // A LoaderError without the job's prefix, such as an unreadable key file from
        // ManifestSignedBy, is re-raised as kind Key under the job's path.
        Refuse(path, e.what(), ErrorKind::Key, e.Cause());
    }
}

// The name of the single entry of each file the manifest names.
std::vector<std::string> ManifestFiles(const JobManifest& manifest) {
    // The image comes first, then each extra file that has a name; erase-only ranges have none and
    // are skipped.
    std::vector<std::string> files{manifest.image.file};
    for (const auto& extra : manifest.extraFiles)
        if (!extra.file.empty()) files.push_back(extra.file);
    return files;
}

void CheckNamedFiles(const std::string& path, const ZipReader& zip, const JobManifest& manifest) {
    const auto files = ManifestFiles(manifest);
    std::set<std::string> named(files.begin(), files.end());
    named.insert(kManifestName);
    named.insert(kSignatureName);
    // The archive may hold nothing beyond the named files, the manifest and its signature.
    for (const auto& entry : zip.Entries())
        if (!named.count(entry.name))
            Refuse(path, "holds \"" + entry.name + "\", which the manifest does not name");
    // Each named file must also be present, which lets Unpack dereference Find without a check.
    for (const auto& file : files)
        if (!zip.Find(file)) Refuse(path, file + " is missing (the manifest names it)");
}

// Unpacks one entry, measured and hashed as it is read, into `target`.
void Unpack(const std::string& path, ZipReader& zip, const std::string& name, std::uint64_t size,
            const std::string& sha256, const std::string& target) {
    // The size in the archive's directory is checked before anything is written. The bytes
    // actually read are counted and checked again afterwards.
    const ZipReader::Entry& entry = *zip.Find(name);
    const std::string sizeWrong = name + " is " + std::to_string(entry.size) +
                                  " bytes, the manifest says " + std::to_string(size);
    if (entry.size != size) Refuse(path, sizeWrong);
    std::FILE* out = CreateNewFile(target);
    if (out == nullptr) Refuse(path, "cannot unpack " + name, ErrorKind::Run, SystemCause(target));
    Sha256Context context;
    Sha256Init(&context);
    std::uint64_t total = 0;
    bool written = true;
    try {
        // Every piece is hashed and counted, even after a write has failed, so the size and digest
        // checks still see the whole entry.
        zip.ReadPieces(entry, size, [&](const std::uint8_t* data, std::size_t count) {
            Sha256Update(&context, data, count);
            total += count;
            // After the first failed fwrite, no further writes are attempted; only the failure is
            // recorded.
            if (written && std::fwrite(data, 1, count, out) != count) written = false;
        });
    } catch (const LoaderError&) {
        // The file is closed before a read error is passed on.
        std::fclose(out);
        throw;
    }
    // The cause of a write failure is taken before fclose runs.
    const std::string writeCause = written ? "" : SystemCause(target);
    if (std::fclose(out) != 0 && written)
        Refuse(path, "cannot unpack " + name, ErrorKind::Run, SystemCause(target));
    if (!written) Refuse(path, "cannot unpack " + name, ErrorKind::Run, writeCause);
    // A stream that delivers a different number of bytes than the directory claimed is refused as
    // a wrong size.
    if (total != size) Refuse(path, sizeWrong);
    std::uint8_t digest[kSha256Size];
    Sha256Final(digest, &context);
    // The computed digest is compared as lowercase hex text with the manifest's sha256, which
    // ParseManifest accepts only in that form.
    if (HexBytesLower(digest, sizeof(digest)) != sha256)
        Refuse(path, "the SHA-256 of " + name + " differs from the manifest's");
}

// Eight uppercase hex digits, zero-padded, so 0x10000 gives "00010000".
std::string Hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

// The additional files as the loader reads them from a settings file, in the manifest's order.
std::string WriteExtraFilesSettings(const std::string& folder, const JobManifest& manifest) {
    // With no extra files, no settings file is written and an empty path is returned.
    if (manifest.extraFiles.empty()) return {};
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < manifest.extraFiles.size(); ++i) {
        const JobExtraFile& e = manifest.extraFiles[i];
        // Entries are numbered from 1 in the manifest's order. A file gives
        // "<folder>/files/a.bin|0|1|00010000|00002000", and an erase-only range gives an empty
        // path, as in "|1|0|...".
        entries.emplace_back("ExtraDownloadFile" + std::to_string(i + 1) + "Info",
                             (e.file.empty() ? "" : folder + "/" + e.file) + "|" +
                                 (e.eraseOnly ? "1" : "0") + "|" + (e.encrypted ? "1" : "0") + "|" +
                                 Hex32(e.address) + "|" + Hex32(e.length));
    }
    const std::string ini = folder + "/extra-files.ini";
    WriteIniStrings(ini, kSettingsSection, entries);
    return ini;
}

// Hashes the whole job file after checking that it exists and is a regular file; a read failure
// becomes a refusal of kind Image.
std::string FileSha256(const std::string& path) {
    if (!FileExists(path)) Refuse(path, "no such job file");
    if (!IsRegularFile(path)) Refuse(path, "not a job file (not a regular file)");
    std::uint8_t digest[kSha256Size];
    try {
        Sha256OfFile(path, digest);
    } catch (const LoaderError&) {
        Refuse(path, "cannot be read", ErrorKind::Image, SystemCause(path));
    }
    return HexBytesLower(digest, sizeof(digest));
}

}  // namespace

// The order matters. The signature is verified over the manifest's exact bytes before
// ParseManifest sees them, and every file's size and digest are checked as it is unpacked. Any
// refusal throws, and the partly built job is discarded.
std::unique_ptr<OpenedJob> OpenJob(const std::string& path,
                                   const std::vector<std::string>& trustedKeyPaths) {
    std::unique_ptr<OpenedJob> job(new OpenedJob);
    job->path_ = path;
    job->sha256_ = FileSha256(path);
    ZipReader zip(path);
    CheckEntries(path, zip);
    const auto* signatureEntry = zip.Find(kSignatureName);
    // A missing signature is refused as kind Key, just like a signature that fails to verify.
    if (!signatureEntry) Refuse(path, "unsigned (no manifest.sig)", ErrorKind::Key);
    // Both reads are bounded, so an archive that claims a huge entry cannot make the program load
    // it whole.
    const std::string manifestText = zip.ReadAll(*zip.Find(kManifestName), kManifestLimit);
    const std::string signature = zip.ReadAll(*signatureEntry, kSignatureLimit);
    job->signer_ = TrustedSigner(path, manifestText, Bytes(signature), trustedKeyPaths);
    try {
        job->manifest_ = ParseManifest(manifestText);
    } catch (const LoaderError& e) {
        // Manifest errors are re-raised under the job's path, keeping their kind and cause.
        Refuse(path, e.what(), e.Kind(), e.Cause());
    }
    CheckNamedFiles(path, zip, job->manifest_);

    try {
        // The job gets its own private folder to unpack into.
        job->folder_ = std::make_unique<PrivateFolder>("ov58xx-job");
    } catch (const LoaderError& e) {
        Refuse(path, "cannot make a folder to unpack it into", ErrorKind::Run, e.Cause());
    }
    const std::string folder = job->folder_->Path();
    // These subfolders match the "image/" and "files/" prefixes that CheckEntryName requires, so
    // each file's own name is also its path below the folder.
    for (const char* sub : {"/image", "/files"})
        if (!MakeFolder(folder + sub))
            Refuse(path, "cannot make a folder to unpack it into", ErrorKind::Run,
                   SystemCause(folder + sub));
    const JobManifest& m = job->manifest_;
    job->imagePath_ = folder + "/" + m.image.file;
    Unpack(path, zip, m.image.file, m.image.size, m.image.sha256, job->imagePath_);
    for (const auto& extra : m.extraFiles)
        if (!extra.file.empty())
            Unpack(path, zip, extra.file, extra.size, extra.sha256, folder + "/" + extra.file);
    try {
        // The settings file is written last, after every file it points to has been unpacked and
        // verified.
        job->extraFilesSettings_ = WriteExtraFilesSettings(folder, m);
    } catch (const LoaderError& e) {
        Refuse(path, e.what(), ErrorKind::Run, e.Cause());
    }
    return job;
}

// Reports a job without verifying its signature, only whether manifest.sig exists, and without
// unpacking anything.
JobSummary InspectJob(const std::string& path) {
    JobSummary summary;
    summary.sha256 = FileSha256(path);
    ZipReader zip(path);
    CheckEntries(path, zip);
    for (const auto& entry : zip.Entries()) summary.entries.push_back(entry.name);
    summary.signedJob = zip.Find(kSignatureName) != nullptr;
    try {
        summary.manifest = ParseManifest(zip.ReadAll(*zip.Find(kManifestName), kManifestLimit));
    } catch (const LoaderError& e) {
        // A refusal that already carries the job's prefix passes through unchanged; any other is
        // prefixed with the job's path.
        if (std::string(e.what()).compare(0, path.size() + 2, path + ": ") == 0) throw;
        Refuse(path, e.what(), e.Kind(), e.Cause());
    }
    return summary;
}

}  // namespace ov::job
