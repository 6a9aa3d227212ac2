#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/run_observer.h"
#include "image/download_file.h"
#include "image/identity_layout.h"

namespace ov::job {

// The version of manifest.json's layout; it only grows (members are added, never renamed or
// removed), and a reader refuses a job made for a later one. A job is made with the lowest
// version that holds what it asks for: 2 for a job that writes each chip's identity, which a
// reader of version 1 would run without writing it; 1 otherwise.
inline constexpr int kJobSchema = 2;
inline constexpr int kIdentitySchema = 2;

// A file of the job: its name inside the ZIP ("image/fw.bin"), its SHA-256 (lowercase hex) and
// its size.
struct JobFileRef {
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
};

// One "ExtraDownloadFile%dInfo" of the settings the job was made from.
struct JobExtraFile {
    std::string file;  // name inside the ZIP; empty for an erase-only range
    std::string sha256;
    std::uint64_t size = 0;
    bool eraseOnly = false;
    bool encrypted = false;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// After the verified download the station listens on the slot's line for the application's start
// banner.
struct JobAcceptance {
    int baud = 115200;
    std::string pattern;  // ECMAScript regular expression, searched in each line
    int timeoutMs = 5000;
};

struct JobManifest {
    int schema = 1;             // kIdentitySchema for a job with an identity
    std::string name, version;  // the job's
    std::string tool;           // version of ov58xx-job that made it
    std::string created;        // RFC 3339 UTC
    // SHA-256 of the signer's public key (DER SubjectPublicKeyInfo), lowercase hex: it tells a
    // job signed by a key nobody trusts from one changed after signing.
    std::string signerKey;
    JobFileRef image;
    DownloadOptions options;
    int dataTimeoutMs = 5000, handshakeTimeoutMs = 5000;
    bool continuousDownload = true;
    std::vector<JobExtraFile> extraFiles;
    std::vector<std::uint16_t> stages;  // allowed chip stages; empty: any
    std::optional<int> variant;         // the chip's variant; none: any
    std::optional<int> quota;           // how many chips the job may flash
    std::optional<JobAcceptance> acceptance;
    // Each chip's identity record, written as the last additional file from the pools it names.
    std::optional<IdentityLayout> identity;
};

// manifest.json's text: pretty, members in a fixed order, "\n" at the end.
std::string ManifestJson(const JobManifest& manifest);

// Raises LoaderError naming the member that is missing or wrong, and refuses a schema above
// kJobSchema. Members it does not know are left alone.
JobManifest ParseManifest(const std::string& json);

// A stage as the chip reports it and the job lists it: four lowercase hex digits ("7777").
std::string StageText(std::uint16_t stage);

// Why a chip may not take this job (English, one line), none when it may.
std::optional<std::string> ChipRefusal(const JobManifest& manifest, const ChipReport& chip);

}  // namespace ov::job
