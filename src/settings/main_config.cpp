/*
 * MainConfig holds one section of the settings file as a map of keys to values. The map is read
 * once when the object is built, and on every change the whole map is written back. A read failure
 * fills the map with the defaults, records a warning, and sets readError, which stops every later
 * write so the unread file is never overwritten. Set, SetMany and ResetToDefaults change the map
 * and then write. Keep only changes memory, and an empty path keeps everything in memory.
 */
#include "settings/main_config.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/program_directory.h"
#include "settings/ini_file.h"

namespace ov {

namespace {

// Unlike the trim in ini_file.cpp, this one also strips CR and LF.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Used only when the file cannot be read, and by ResetToDefaults. A missing file still starts with
// an empty map.
const std::map<std::string, std::string>& Defaults() {
    static const std::map<std::string, std::string> defaults = {
        {"AppFilePath", ""},
        {"BaudRate", ""},
        {"Com", ""},
        {"ContinuousDownload", "1"},
        {"ESN", ""},
        {"ETIME", "100"},
        {"ETIME_FACTOR", "2"},
        {"FileVersion", "FFFF"},
        {"HandshakeTimeout", "10000"},
        {"Hex", "0"},
        {"PublicSecretKeyFilePath", ""},
        {"RsaPriFilePath", ""},
        {"batch", "0"},
        {"earseChip", ""},
        {"hashtype", ""},
        {"lpszDefExt", ""},
        {"reserveIV", ""},
        {"signAppFilePath", ""},
        {"timeoutInData_Ms", "5000"},
        {"unlockFlash", ""},
    };
    return defaults;
}

}  // namespace

std::string ConfigFilePath() { return ProgramDirectory() + PathSeparator() + kSettingsFileName; }

// Any "0X" in the text switches to base 16, and strtoll skips that prefix. For example, "0x1F"
// gives 31, "12abc" gives 12, and "" or letters give 0. Values outside int's range are clamped to
// its limits.
int ParseInteger(const std::string& text) {
    const std::string upper = AsciiUpper(text);
    const long long value =
        std::strtoll(upper.c_str(), nullptr, upper.find("0X") != std::string::npos ? 16 : 10);
    // A 32-bit long saturates.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

MainConfig::MainConfig(const std::string& file) : path(file), section(kSettingsSection) {
    if (!path.empty()) AtomicFileWriter::RemoveLeftovers(path);
    // Sets readError to 0 when the file was read or is missing.
    const std::vector<std::string> lines = ReadIniSection(path, section, &readError);
    if (readError != 0) {
        values = Defaults();
        loadWarning = "Failed to read the settings file: [" + path +
                      "]: " + std::strerror(readError) +
                      "; the defaults are used and the file is left as it is";
        return;
    }
    for (const std::string& line : lines) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Keys keep the file's spelling, so Get must match their case. A later repeated key
        // overrides an earlier one here, while ReadIniString keeps the first.
        values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
}

// Rebuilding through the constructor also resets readError and loadWarning.
void MainConfig::Load(const std::string& file) { *this = MainConfig(file); }

std::string MainConfig::Get(const std::string& key) const {
    const auto it = values.find(key);
    // An absent key reads as "", the same as an empty value.
    return it == values.end() ? "" : it->second;
}

void MainConfig::Set(const std::string& key, const std::string& value) {
    values[key] = value;
    // Writes every value in the map, not just the one set.
    WriteAll();
}

void MainConfig::SetMany(const std::vector<std::pair<std::string, std::string>>& entries) {
    Keep(entries);
    WriteAll();
}

// Only memory changes; the file keeps its old values until the next write.
void MainConfig::Keep(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [key, value] : entries) values[key] = value;
}

// The map is sorted, so keys the file lacks are added to it in ascending byte order. Raises a
// LoaderError when the file was unreadable or the write fails.
void MainConfig::WriteAll() const {
    // A config with an empty path lives only in memory.
    if (path.empty()) return;
    // Even once the file reads again: what is in memory are the defaults, not the file's keys.
    if (readError != 0)
        throw SettingsWriteError(path, std::string("the file could not be read (") +
                                           std::strerror(readError) + ") and is left as it is");
    // Keys already in the file are matched without regard to case; a failed write leaves the
    // file as it was.
    WriteIniStrings(path, kSettingsSection,
                    std::vector<std::pair<std::string, std::string>>(values.begin(), values.end()));
}

void MainConfig::ResetToDefaults() {
    // Keys that are not among the defaults drop out of memory, but the file keeps them, because
    // writing only replaces or adds lines.
    values = Defaults();
    WriteAll();
}

}  // namespace ov
