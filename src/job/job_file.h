#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/loader_error.h"
#include "common/private_folder.h"
#include "job/job_manifest.h"
#include "session/download_request.h"
#include "signing/signing_key.h"

namespace ov::job {

// A job checked against the trusted keys and unpacked into a private temporary folder (mode
// 0700), removed when the object goes.
class OpenedJob {
  public:
    const JobManifest& Manifest() const { return manifest_; }
    const std::string& Path() const { return path_; }  // the .ovjob as given
    // SHA-256 of the .ovjob file, lowercase hex (what `sha256sum` prints).
    const std::string& Sha256() const { return sha256_; }
    // The unpacked image, with its original file name.
    const std::string& ImagePath() const { return imagePath_; }
    // An INI (section "MainConfig Setting") holding ExtraDownloadFile%dInfo keys for the
    // unpacked files and erase-only ranges; empty when the job has none.
    const std::string& ExtraFilesSettings() const { return extraFilesSettings_; }
    const std::string& Signer() const { return signer_; }  // the trusted key file that verified it
    // The private folder the files are unpacked into.
    const std::string& Folder() const { return folder_->Path(); }
    ~OpenedJob() = default;
    OpenedJob(const OpenedJob&) = delete;
    OpenedJob& operator=(const OpenedJob&) = delete;

  private:
    OpenedJob() = default;
    friend std::unique_ptr<OpenedJob> OpenJob(const std::string&, const std::vector<std::string>&);

    JobManifest manifest_;
    std::string path_, sha256_, imagePath_, extraFilesSettings_, signer_;
    std::unique_ptr<PrivateFolder> folder_;
};

// Checks the job against the trusted public keys and unpacks it. Raises LoaderError (one line
// naming the job file and what is wrong: not a job file, no manifest, unsigned, "signed by a key
// that is not trusted", manifest changed, which file's SHA-256 differs, a file missing or extra,
// an entry whose name would leave its folder, schema too new). Nothing is unpacked before the
// signature is checked.
std::unique_ptr<OpenedJob> OpenJob(const std::string& path,
                                   const std::vector<std::string>& trustedKeyPaths);

// What a job says of itself, read without a key to trust: for showing, never for running.
struct JobSummary {
    JobManifest manifest;
    std::string sha256;      // of the .ovjob file
    bool signedJob = false;  // it holds a manifest.sig (not checked)
    std::vector<std::string> entries;
};
JobSummary InspectJob(const std::string& path);

// Every *.pem in a folder, sorted; raises when the folder cannot be read.
std::vector<std::string> TrustedKeysIn(const std::string& folder);

// The folder of trusted keys the settings name: key "TrustFolder" in section "Factory"; a
// relative folder is taken from the settings file's folder. Empty when none is named.
std::string TrustFolderSetting(const std::string& iniPath);
inline constexpr const char* kFactorySection = "Factory";
inline constexpr const char* kTrustFolderKey = "TrustFolder";

// No key is trusted: none was given and the settings name no trust folder (Folder() empty), or
// the folder they name holds no .pem file. The message says which, for a command line; the
// dialog words it for its operator.
class NoTrustedKey : public LoaderError {
  public:
    NoTrustedKey(const std::string& iniPath, std::string folder);
    const std::string& Folder() const { return folder_; }

  private:
    std::string folder_;
};

// The keys whose jobs may run: those given, else the .pem files of the trust folder that the
// settings file names. Raises NoTrustedKey when that leaves none.
std::vector<std::string> TrustedKeys(const std::vector<std::string>& given,
                                     const std::string& iniPath);

// How the dialog, a station and `ov58xx-job verify` open a job: checked whole against the keys
// TrustedKeys gives, and unpacked.
std::unique_ptr<OpenedJob> OpenTrustedJob(const std::string& path,
                                          const std::vector<std::string>& givenKeys,
                                          const std::string& iniPath);

// The run's settings from the job: options, time-outs, ContinuousDownload, image and additional
// files. The port, batch and bounded waits are the caller's.
DownloadRequest RequestForJob(const OpenedJob& job);

// What `ov58xx-job create` makes a job from.
struct JobInputs {
    std::string imagePath;     // .bin .hex .sig .sigx .sigx_1
    std::string settingsPath;  // empty: the program's settings file (which may be missing)
    // The private key: a PEM file (encrypted or not) or a "pkcs11:" URI naming a key in a token;
    // the public key file may be left out for a key in a token, which gives its own.
    std::string privateKeyPath, publicKeyPath;
    KeySources keySources;  // where a PIN or pass phrase comes from
    std::string name;       // empty: the image's file name without its extension
    std::string version;    // empty: "1"
    std::optional<int> quota;
    std::vector<std::uint16_t> stages;
    std::optional<int> variant;
    std::optional<JobAcceptance> acceptance;
    // Each chip's identity record (LAYOUT.json), checked against the job's name and additional
    // files here; whether its pools' values fit it is checked by the caller against a ledger.
    std::optional<IdentityLayout> identity;
    std::string identityPath;  // its file, named in what is refused
};

// Writes JOB.ovjob: a temporary file beside it, checked by opening it as a station would, then
// renamed; nothing is left on failure. Raises LoaderError saying why.
void CreateJob(const JobInputs& inputs, const std::string& outputPath);

}  // namespace ov::job
