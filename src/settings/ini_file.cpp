/*
 * Reads and edits one section of an INI-style text file while keeping every other line as it was.
 * Load reads the whole file, converts it from the file's encoding with IniTextFromFile, splits it
 * into lines, notes whether it used CRLF, and keeps the file's attributes. FindSection locates a
 * section's body, whose name is matched without regard to case. ReadIniSection and ReadIniString
 * read through that body. WriteIniStrings edits the loaded lines in memory, converts them back
 * with IniFileFromText and writes them through AtomicFileWriter, raising the LoaderError built by
 * SettingsWriteError on any failure.
 */
#include "settings/ini_file.h"

#include <cerrno>
#include <cstring>

#include "common/ascii.h"
#include "common/file_util.h"
#include "settings/ini_codepage.h"

namespace ov {

namespace {

// Strips only spaces and tabs, because Load has already dropped each line's "\r". For example, "
// a = b \t" becomes "a = b"; a blank line becomes "".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) { return EqualsNoCase(a, b); }

// The lines are held without their line breaks. `newline` is what joins them again on writing, so
// a new file, or one with no CRLF, is written with "\n".
struct IniText {
    std::vector<std::string> lines;
    std::string newline = "\n";
    bool exists = false;
    FileAttributes attributes;  // of the file read, when it exists
};

// 0 when the file was read or is missing; otherwise the errno of what failed, and `ini` is empty.
int Load(const std::string& path, IniText& ini) {
    std::string bytes;
    const int error = ReadWholeFile(path, bytes, &ini.attributes);
    // A missing file, or a path whose directory part is not a directory, reads as an empty file
    // that does not exist, so reads give nothing and writes create it; any other errno is passed
    // up.
    if (error != 0) return error == ENOENT || error == ENOTDIR ? 0 : error;
    ini.exists = true;
    const std::string text = IniTextFromFile(std::move(bytes));
    // A single CRLF anywhere makes the whole file be written back with CRLF.
    if (text.find("\r\n") != std::string::npos) ini.newline = "\r\n";
    std::size_t start = 0;
    // The last line is kept even without a newline, and a text ending in "\n" adds no empty last
    // line. For example, "a\r\nb" gives ["a","b"], "a\n" gives ["a"], and an empty file gives no
    // lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ini.lines.push_back(std::move(line));
        start = end + 1;
    }
    return 0;
}

bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// The section name of a "[name]" line, or nothing.
bool SectionName(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    // The trimmed line must start with "[" and hold a "]"; anything after the first "]" is
    // ignored. For example, "[Main] ; x" names "Main", and "[]" names an empty section.
    if (t.size() < 2 || t.front() != '[') return false;
    const auto close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// The key is the trimmed text before the first "="; a line without "=" has no key. A ";" comment
// line that holds "=" gets a key that begins with ";".
bool KeyOf(const std::string& line, std::string& key) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    return true;
}

// Line range [begin, end) of the section's body; begin = npos when absent.
std::pair<std::size_t, std::size_t> FindSection(const IniText& ini, const std::string& section) {
    std::string name;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        // Only the first header with the name counts, so a later repeated section is neither read
        // nor written. The body runs to the next header or to the end, so ["[A]","x=1","[B]"] with
        // "a" gives {1, 2}.
        if (!SectionName(ini.lines[i], name) || !EqualNoCase(name, section)) continue;
        std::size_t end = i + 1;
        while (end < ini.lines.size() && !SectionName(ini.lines[end], name)) ++end;
        return {i + 1, end};
    }
    return {std::string::npos, std::string::npos};
}

}  // namespace

// `error`, when given, receives 0 both for a file that was read and for a missing one; a missing
// section gives an empty list too.
std::vector<std::string> ReadIniSection(const std::string& path, const std::string& section,
                                        int* error) {
    IniText ini;
    std::vector<std::string> out;
    const int failure = Load(path, ini);
    if (error != nullptr) *error = failure;
    if (failure != 0) return out;
    const auto [begin, end] = FindSection(ini, section);
    if (begin == std::string::npos) return out;
    for (std::size_t i = begin; i < end; ++i) {
        const std::string line = Trim(ini.lines[i]);
        // Only blank lines and lines starting with ";" are dropped; the lines kept are trimmed.
        if (line.empty() || line[0] == ';') continue;
        out.push_back(line);
    }
    return out;
}

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key) {
    std::string lineKey;
    // The first matching key in the section wins. The value is everything after the first "=",
    // trimmed, so "k = a=b" gives "a=b". A missing file, section or key all give "".
    for (const std::string& line : ReadIniSection(path, section)) {
        if (KeyOf(line, lineKey) && EqualNoCase(lineKey, key))
            return Trim(line.substr(line.find('=') + 1));
    }
    return "";
}

// The reason appears both in the message and as the error's cause.
LoaderError SettingsWriteError(const std::string& path, const std::string& reason) {
    return LoaderError(ErrorKind::Settings,
                       "Failed to write the settings file: [" + path + "]: " + reason, reason);
}

void WriteIniStrings(const std::string& path, const std::string& section,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto fail = [&path](const std::string& reason) {
        throw SettingsWriteError(path, reason);
    };
    IniText ini;
    // An existing file that cannot be read is never rewritten, because writing from the empty line
    // list would drop all of its other content.
    if (const int error = Load(path, ini); error != 0)
        fail(std::string("the file could not be read (") + std::strerror(error) +
             ") and is left as it is");
    // The rename would replace it all the same, since only the directory's permissions count.
    if (ini.exists && !ini.attributes.writable) fail("the file is read-only and is left as it is");
    // Collects the refused keys, joined with ", ", for the message raised at the end.
    std::string skipped;
    std::size_t written = 0;
    for (const auto& [key, value] : entries) {
        // A line break in a key or value would become extra lines when the file is read again.
        if (HoldsLineBreak(key) || HoldsLineBreak(value)) {
            skipped += (skipped.empty() ? "" : ", ") + key;
            continue;
        }
        ++written;
        // The section is searched again for each entry, because an earlier entry may have created
        // it or shifted its lines.
        auto [begin, end] = FindSection(ini, section);
        const std::string line = key + "=" + value;
        // A missing section is added at the end of the file together with its first entry; later
        // entries then find it.
        if (begin == std::string::npos) {
            ini.lines.push_back("[" + section + "]");
            ini.lines.push_back(line);
            continue;
        }
        bool replaced = false;
        std::string lineKey;
        // Only the first line whose key matches, ignoring case, is replaced, and the key takes the
        // new entry's spelling.
        for (std::size_t i = begin; i < end && !replaced; ++i) {
            if (KeyOf(ini.lines[i], lineKey) && EqualNoCase(lineKey, key)) {
                ini.lines[i] = line;
                replaced = true;
            }
        }
        if (replaced) continue;
        // After the section's last non-blank line, so blank separators stay between sections.
        std::size_t at = end;
        while (at > begin && Trim(ini.lines[at - 1]).empty()) --at;
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
    const std::string unwritten =
        skipped.empty()
            ? ""
            : "a value holding a line break is not written, the file keeps the old one: " + skipped;
    // When every entry was refused, the file is not touched at all.
    if (written == 0 && !skipped.empty()) fail(unwritten);
    std::string text;
    // Every line, the last one included, gets the file's line break.
    for (const std::string& l : ini.lines) text += l + ini.newline;
    text = IniFileFromText(std::move(text));
    AtomicFileWriter out(path);
    // Carries the existing file's attributes over to the replacement.
    if (ini.exists) out.KeepAttributes(ini.attributes);
    if (out.Write(text.data(), text.size()) && out.Commit()) {
        // When only some entries were refused, the others are written, and the call still raises
        // so that the caller learns which keys kept their old values.
        if (!skipped.empty()) fail(unwritten);
        return;
    }
    // Read only after Write or Commit failed. The message joins any refused keys with the system's
    // reason.
    const std::string cause = std::strerror(out.Error());
    fail(skipped.empty() ? cause : unwritten + "; " + cause);
}

void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    WriteIniStrings(path, section, {{key, value}});
}

}  // namespace ov
