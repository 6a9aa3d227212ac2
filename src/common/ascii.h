#pragma once

#include <string>
#include <string_view>

namespace ov {

// Letter case of the ASCII letters only, the same in every locale: file extensions, keywords,
// port names and hex digits are ASCII, and a locale's own case rules would change them (a
// Turkish locale lowers 'I' to a dotless i, so "FW.BIN" would not end in ".bin"). Every other
// byte, UTF-8 included, is left as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Equal, or `text` ends with `suffix`, when ASCII letters are compared without their case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// A pool's name, read the same in a layout, a pattern ("SN={serials}") and a shell: 1 to 64
// ASCII letters, digits, '_', '-' or '.'.
bool IsPoolName(std::string_view name);

}  // namespace ov
