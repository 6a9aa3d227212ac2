/*
 * Builds the acceptance pattern a banner is matched against by replacing each "{pool}" with that
 * pool's value, escaped so it matches only as literal text. PatternForCheck fills every pool with
 * the one-letter value "v", so a pattern can be compiled and checked before any real chip value
 * exists.
 */
#include "job/acceptance_pattern.h"

#include <cstring>

namespace ov::job {

namespace {

// Puts a backslash before each regex metacharacter, so "1.2-a" becomes "1\.2\-a". The NUL test is
// needed because strchr also matches the string's own terminator.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '\0' && std::strchr("\\^$.|?*+()[]{}/-", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string PatternWithValues(const std::string& pattern,
                              const std::map<std::string, std::string>& values) {
    std::string out = pattern;
    for (const auto& [pool, value] : values) {
        const std::string name = "{" + pool + "}";
        const std::string literal = Escaped(value);
        // The search resumes past the inserted literal, so text inside a value is never rescanned
        // as a pool name. For example, "SN={serials}" with serials "A.1" gives "SN=A\.1".
        for (std::size_t at = out.find(name); at != std::string::npos;
             at = out.find(name, at + literal.size()))
            out.replace(at, name.size(), literal);
    }
    return out;
}

std::string PatternForCheck(const std::string& pattern, const std::vector<std::string>& pools) {
    std::map<std::string, std::string> values;
    // Constructed, not assigned: GCC 12 at -O3 misreads a string assigned a literal here
    // (-Wrestrict).
    for (const std::string& pool : pools) values.try_emplace(pool, 1, 'v');
    return PatternWithValues(pattern, values);
}

}  // namespace ov::job
