/*
 * Reads and writes the bench section of the settings file. Reading splits the section's key=value
 * lines once and looks keys up without regard to case. Writing always sends every key of the
 * section. AddRecentFile keeps each recent-file list newest first, without repeats and at most
 * kRecentFileCount long.
 */
#include "settings/bench_settings.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/ascii.h"
#include "settings/ini_file.h"

namespace ov {

namespace {

constexpr const char* kSoundKey = "Sound";

// Field indexes follow the RecentField order, so DownloadImage maps to RecentFirmware; the field
// must be below kRecentFieldCount.
const char* RecentKey(std::size_t field) {
    static constexpr const char* kKeys[kRecentFieldCount] = {"RecentFirmware", "RecentSignImage",
                                                             "RecentPrivateKey", "RecentPublicKey"};
    return kKeys[field];
}

}  // namespace

BenchSettings ReadBenchSettings(const std::string& iniPath) {
    BenchSettings settings;
    // One read of the section: the file may hold many keys of other sections.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& line : ReadIniSection(iniPath, kBenchSection)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Spaces and tabs are trimmed only at the end of the key and the start of the value; lines
        // without '=' are skipped.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        const auto start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? "" : value.substr(start);
        entries.emplace_back(std::move(key), std::move(value));
    }
    auto value = [&entries](const std::string& key) -> std::string {
        // When a key appears twice, even with different case, the first line wins.
        for (const auto& [k, v] : entries)
            if (EqualsNoCase(k, key)) return v;
        return {};
    };
    // A missing Sound key reads as empty and so turns sound on; only the exact value 0 turns it
    // off.
    settings.sound = value(kSoundKey) != "0";
    for (std::size_t field = 0; field < kRecentFieldCount; ++field)
        for (int i = 1; i <= kRecentFileCount; ++i) {
            const std::string path = value(RecentKey(field) + std::to_string(i));
            // Empty or missing places are skipped, so RecentFirmware1 and RecentFirmware3 set with
            // 2 empty give a two-entry list.
            if (!path.empty()) settings.recent[field].push_back(path);
        }
    return settings;
}

void WriteBenchSettings(const std::string& iniPath, const BenchSettings& settings) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back(kSoundKey, settings.sound ? "1" : "0");
    for (std::size_t field = 0; field < kRecentFieldCount; ++field)
        for (int i = 1; i <= kRecentFileCount; ++i) {
            const auto& list = settings.recent[field];
            const auto at = static_cast<std::size_t>(i - 1);
            // All eight places are written, unused ones empty, so a shortened list leaves no old
            // entry behind in the file.
            entries.emplace_back(RecentKey(field) + std::to_string(i),
                                 at < list.size() ? list[at] : "");
        }
    WriteIniStrings(iniPath, kBenchSection, entries);
}

void AddRecentFile(std::vector<std::string>& list, const std::string& path) {
    if (path.empty()) return;
    // Any earlier copy of the path is removed before it goes to the front: adding b to [a, b, c]
    // gives [b, a, c], and adding a ninth path drops the oldest.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > static_cast<std::size_t>(kRecentFileCount))
        list.resize(static_cast<std::size_t>(kRecentFileCount));
}

}  // namespace ov
