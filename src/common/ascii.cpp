/*
 * Maps and compares letter case byte by byte using the constexpr single-character helpers, and
 * checks pool names against a fixed ASCII set.
 */
#include "common/ascii.h"

namespace ov {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size check comes first, so substr never starts past the end; for example, "FW.BIN" with
    // ".bin" compares ".BIN" to ".bin" and matches.
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsPoolName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    // Explicit ranges are used instead of isalnum, so the locale cannot change which names pass.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace ov
