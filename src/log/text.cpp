/*
 * Formats the log's times and makes outside text safe to show. NowLocal reads the clock once and
 * splits it into local calendar fields plus the millisecond, which TimeStamp and LogPrefix print
 * in their two layouts. Printable walks the text one UTF-8 sequence at a time through
 * Utf8Sequence. It escapes controls, malformed bytes and invisible direction marks. The hex and
 * line-end helpers are plain byte loops.
 */
#include "log/text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "log/log_system.h"

namespace ov {

LocalTime NowLocal() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The calendar fields and the millisecond both come from the single reading `now`, so the
    // millisecond belongs to the second shown.
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::tm tm = LocalCalendar(system_clock::to_time_t(now));
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(sinceEpoch % 1000)};
}

std::string TimeStamp() { return TimeStamp(NowLocal()); }

std::string TimeStamp(const LocalTime& t) {
    char text[64];
    // "%2d" pads the hour and minute with a blank, not a zero: 9:05 prints as " 9: 5".
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %2d:%2d:%02d %03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

std::string LogPrefix(const LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "[%04d-%02d-%02d %02d:%02d:%02d.%03d]\t\t", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    return text;
}

namespace {

// The length of the UTF-8 sequence at the start of `s` and its code point; 0 when the bytes are
// no well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view s, char32_t& point) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, so only its lead byte is
    // escaped.
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // The table is indexed by length. A 3-byte form must encode at least U+0800, so E0 80 80,
    // which decodes to 0, is refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Code points that move the cursor, end a line or turn the text around without being C0 or C1:
// the line and paragraph separators and the bidi embeddings, overrides and isolates.
bool IsInvisibleControl(char32_t point) {
    return point == 0x2028 || point == 0x2029 || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string Printable(std::string_view text, bool keepLineEnds) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    while (!text.empty()) {
        char32_t point = 0;
        std::size_t length = Utf8Sequence(text, point);
        // Line ends are checked before anything else. With keepLineEnds, "\r\n" is copied as two
        // bytes, but a lone "\r" still falls through to the "\\r" escape.
        const bool lineEnd = keepLineEnds && (text[0] == '\n' || text.substr(0, 2) == "\r\n");
        if (lineEnd) {
            length = text[0] == '\n' ? 1 : 2;
            out.append(text.substr(0, length));
        } else if (length == 0) {
            std::snprintf(escape, sizeof(escape), "\\x%02x", static_cast<unsigned char>(text[0]));
            out += escape;
            // An invalid byte is escaped on its own and the walk resumes at the next byte, so one
            // bad byte never swallows the valid text after it.
            length = 1;
        } else if (point == '\n' || point == '\r' || point == '\t') {
            out += point == '\n' ? "\\n" : point == '\r' ? "\\r" : "\\t";
        } else if (point < 0x20 || point == 0x7F) {
            std::snprintf(escape, sizeof(escape), "\\x%02x", static_cast<unsigned>(point));
            out += escape;
        } else if ((point >= 0x80 && point <= 0x9F) || IsInvisibleControl(point)) {
            std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(point));
            out += escape;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (length == 0) return out;
    // The size is two digits per byte plus one blank between each pair. The early return above
    // keeps length * 3 - 1 from wrapping around at zero.
    out.reserve(length * 3 - 1);
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) out.push_back(' ');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

std::string HexBytesLower(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

std::string LfLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Only a "\r" directly followed by "\n" is dropped. A lone "\r", or one at the end of the
    // text, is kept.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    return out;
}

}  // namespace ov
