/*
 * Turns one gang event into the two report forms: a single JSON object whose fields depend on the
 * event's kind, and a single plain text line for a pipe. Both forms share a prefix of time, run,
 * port and attempt, and add the kind's own fields after it. Small helpers give the kind's name, a
 * 16-bit word as hex, and the current UTC time to the millisecond.
 */
#include "station/gang_event.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "log/json.h"

namespace ov::station {

std::string Hex4(std::uint16_t value) {
    char text[8];
    // Eight bytes hold four digits and the terminator, and a uint16_t never needs more than four
    // digits; "%04x" pads 10 to "000a".
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

const char* KindName(GangEvent::Kind kind) {
    switch (kind) {
        case GangEvent::Start:
            return "start";
        case GangEvent::Chip:
            return "chip";
        case GangEvent::Progress:
            return "progress";
        case GangEvent::End:
            return "end";
    }
    // Reached only for a kind outside the four enumerators, which then gets an empty name.
    return "";
}

std::string Rfc3339Now() {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    std::tm tm;
    ::gmtime_r(&tv.tv_sec, &tm);
    char text[96];
    // Microseconds are divided by 1000 and truncated, so 999999 µs shows as ".999" and never
    // rounds up into the next second.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return text;
}

std::string ToJson(const GangEvent& e) {
    Json j;
    // Every line carries the schema number and the common fields first, then the fields of its
    // kind.
    j["schema"] = kSchema;
    j["event"] = KindName(e.kind);
    j["time"] = e.time;
    j["run"] = e.run;
    j["port"] = e.port;
    j["slot"] = TextOrNull(e.slot);
    j["attempt"] = e.attempt;
    // The job object appears only on start and end lines, and only when a job hash is set.
    if (!e.jobSha256.empty() && (e.kind == GangEvent::Start || e.kind == GangEvent::End))
        j["job"] = {{"name", e.jobName}, {"version", e.jobVersion}, {"sha256", e.jobSha256}};
    switch (e.kind) {
        case GangEvent::Start:
            j["image"] = e.image;
            j["size"] = e.size;
            j["sha256"] = e.sha256;
            j["version"] = e.version;
            break;
        case GangEvent::Chip:
            j["csn"] = e.chip.csn;
            j["esn"] = e.chip.esn;
            j["stage"] = Hex4(e.chip.stage);
            j["variant"] = e.chip.variant;
            j["versions"] = {{"equipment", e.chip.equipmentInfo}, {"app", e.chip.appVersion}};
            break;
        case GangEvent::Progress:
            j["bytes"] = e.bytes;
            j["percent"] = e.percent;
            break;
        case GangEvent::End:
            j["outcome"] = OutcomeName(e.outcome);
            j["code"] = e.code;
            j["message"] = e.message;
            j["csn"] = TextOrNull(e.csn);
            j["bytes"] = e.bytes;
            // Milliseconds, as the clock measured them.
            j["seconds"] = std::round(e.seconds * 1000.0) / 1000.0;
            // A run with no identity values gets no identity object at all.
            if (!e.identity.empty()) {
                Json values = Json::object();
                for (const auto& [pool, value] : e.identity) values[pool] = value;
                j["identity"] = {{"state", e.identityState}, {"values", values}};
            }
            break;
    }
    return DumpJson(j);
}

std::string ToPlainLine(const GangEvent& e) {
    // Run 3 on its second attempt gives a prefix of the time, the port, then "run 3.2 ".
    std::string line = e.time + " " + e.port + " run " + std::to_string(e.run) + "." +
                       std::to_string(e.attempt) + " ";
    switch (e.kind) {
        case GangEvent::Start:
            return line + "start " + e.image + " (" + std::to_string(e.size) + " bytes, sha256 " +
                   e.sha256 + ")" +
                   (e.jobSha256.empty() ? "" : " job " + e.jobName + " " + e.jobVersion);
        case GangEvent::Chip:
            return line + "chip csn " + e.chip.csn + " stage " + Hex4(e.chip.stage) + " variant " +
                   std::to_string(e.chip.variant);
        case GangEvent::Progress:
            return line + std::to_string(e.percent) + "% (" + std::to_string(e.bytes) + " bytes)";
        case GangEvent::End: {
            char seconds[32];
            // One decimal place: 2.46 seconds prints as "2.5 s".
            std::snprintf(seconds, sizeof(seconds), "%.1f s", e.seconds);
            std::string message = e.message;
            // A line break inside the message would split one event across two lines of the pipe,
            // so each becomes a space.
            for (char& c : message)
                if (c == '\r' || c == '\n') c = ' ';
            return line + "end " + OutcomeName(e.outcome) + " (" + std::to_string(e.code) + ") " +
                   message + ", " + seconds;
        }
    }
    // Only an out-of-range kind gets here, and it yields the prefix alone.
    return line;
}

}  // namespace ov::station
