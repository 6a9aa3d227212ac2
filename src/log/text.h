#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

// A moment of local time to the millisecond.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

LocalTime NowLocal();

// "2024-03-03  9: 5:07 042": hour and minute padded with blanks, as the log view shows it.
std::string TimeStamp();
std::string TimeStamp(const LocalTime& t);

// "[2024-03-03 09:05:07.042]\t\t", the prefix of every log file line.
std::string LogPrefix(const LocalTime& t);

// The text with every "\r\n" made "\n": the log file's and a terminal's line ends.
std::string LfLineEnds(const std::string& text);

// A text from a file or a chip (a job's manifest, a ZIP entry's name, a ledger's row, an
// application's banner), made safe to reach a terminal or a log: every control character (C0,
// DEL, C1), every byte that is not part of UTF-8 and the Unicode line separators and bidi
// overrides are written as escapes ("\x1b", "\n", "\u202e"), so no escape sequence reaches the
// terminal and no forged line the log. Printable UTF-8 stays as it is. With `keepLineEnds`, a
// text of several lines made by this program keeps its "\n" (and "\r\n") line ends.
std::string Printable(std::string_view text, bool keepLineEnds = false);

// "AA 01 0F": uppercase, single blanks between bytes.
std::string HexBytes(const std::uint8_t* bytes, std::size_t length);
// "aa010f": lowercase, no separators.
std::string HexBytesLower(const std::uint8_t* bytes, std::size_t length);

}  // namespace ov
