/*
 * Converts between system-clock time points and the fixed 24-character UTC text. The milliseconds
 * are floored, so times before 1970 still print a fraction from 000 to 999. ParseUtcTime accepts
 * only that exact width and form and turns the fields back into a time with timegm.
 */
#include "ledger/utc_time.h"

#include <cstdio>
#include <ctime>

namespace ov::ledger {

std::string UtcTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // This floors rather than truncates: -1 ms gives (-1 - 999) / 1000 = -1 second, and the
    // fraction below gives ((-1 % 1000) + 1000) % 1000 = 999, so the text is
    // 1969-12-31T23:59:59.999Z.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(((ms % 1000) + 1000) % 1000));
    return buffer;
}

std::optional<std::chrono::system_clock::time_point> ParseUtcTime(const std::string& text) {
    std::tm tm{};
    int ms = 0, used = 0;
    // The size check runs before sscanf, and %n must reach 24, so all seven fields are read and
    // nothing is left after the Z.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &used) != 7 ||
        used != 24)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace ov::ledger
