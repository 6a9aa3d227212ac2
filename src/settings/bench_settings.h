#pragma once

#include <array>
#include <string>
#include <vector>

namespace ov {

// The dialog's own section of the settings file: what the bench operator's shift adds to the
// template's settings. Only this section's keys are ever written by it; every other section
// and key of the file stays as it was, byte for byte.
//
//     [Bench]
//     Sound=1
//     RecentFirmware1=/home/op/fw-2.5.bin   (newest first, up to 8 per field)
inline constexpr const char* kBenchSection = "Bench";
inline constexpr int kRecentFileCount = 8;

// The fields that remember their recent files.
enum class RecentField { DownloadImage, SignImage, PrivateKey, PublicKey };
inline constexpr int kRecentFieldCount = 4;

struct BenchSettings {
    std::array<std::vector<std::string>, kRecentFieldCount> recent;  // newest first
    bool sound = true;  // an audible signal at the end of each run

    std::vector<std::string>& Recent(RecentField field) {
        return recent[static_cast<std::size_t>(field)];
    }
    const std::vector<std::string>& Recent(RecentField field) const {
        return recent[static_cast<std::size_t>(field)];
    }
};

// The section as the file holds it; a missing file or section gives the defaults.
BenchSettings ReadBenchSettings(const std::string& iniPath);
// Writes every key of the section (an emptied place of a list as an empty value). Raises
// SettingsWriteError (a LoaderError naming the file) when the file was left as it was.
void WriteBenchSettings(const std::string& iniPath, const BenchSettings& settings);

// Puts `path` first, once, and keeps the newest kRecentFileCount.
void AddRecentFile(std::vector<std::string>& list, const std::string& path);

}  // namespace ov
