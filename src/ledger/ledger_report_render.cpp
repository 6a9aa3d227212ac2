/*
 * Turns a Report into a terminal table, RFC 4180 CSV or JSON. Each of the three public renderers
 * first checks the filter. A value filter switches to the holdings view. Without one, the station
 * and slot figures are written, and a CSN filter adds the chip's history and values (text and
 * JSON) or replaces the figures with one line per attempt (CSV). The helpers below share the
 * formatting: fixed decimals for text and CSV, rounded numbers for JSON, and outcome counts in
 * kNamedOutcomes order, so columns line up across stations and slots.
 */
#include <cmath>
#include <cstdio>

#include "ledger/ledger_report.h"
#include "log/text.h"

namespace ov::ledger {

namespace {

// Writes exactly `decimals` digits after the point: Fixed(1234.56, 0) gives "1235".
std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Rounds half away from zero to `decimals` places for the JSON numbers: Rounded(0.123456, 4)
// scales to 1234.56, rounds to 1235 and divides back to 0.1235.
double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Text already `width` long or longer comes back whole, so a long cell pushes the rest of its line
// over instead of being cut. Pad("12", 5, true) is "   12", right-aligned as the number columns
// need.
std::string Pad(const std::string& text, std::size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::string blanks(width - text.size(), ' ');
    return right ? blanks + text : text + blanks;
}

// An outcome never seen has no entry in the map and counts 0.
int CountOf(const std::map<RunOutcome, int>& outcomes, RunOutcome outcome) {
    const auto it = outcomes.find(outcome);
    return it == outcomes.end() ? 0 : it->second;
}

// "ok 7, failed 2, refused 1": the outcomes seen, in the contract's order.
std::string OutcomeList(const std::map<RunOutcome, int>& outcomes) {
    std::string out;
    // Outcomes with a zero count are skipped, so a station with only ok attempts reads "ok 7"; an
    // empty map gives an empty string, which RenderText prints as "()".
    for (const RunOutcome outcome : kNamedOutcomes)
        if (const int n = CountOf(outcomes, outcome))
            out += (out.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " +
                   std::to_string(n);
    return out;
}

// A CSV field: quoted when it holds a comma, a quote or a line end, its quotes doubled.
std::string Field(const std::string& text) {
    // Only these four characters force quoting; inside the quotes each quote is written twice, so
    // a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Joins the fields with commas, each through Field, and ends the line with CRLF; an empty field
// stays empty, giving two commas in a row.
std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += Field(fields[i]);
    }
    line += "\r\n";
    return line;
}

// Attempts, tries, then one count per named outcome with zeros included, so each row has the
// columns of the header RenderCsv builds from kNamedOutcomes.
std::vector<std::string> CountFields(const std::map<RunOutcome, int>& outcomes, int attempts,
                                     int tries) {
    std::vector<std::string> fields = {std::to_string(attempts), std::to_string(tries)};
    for (const RunOutcome outcome : kNamedOutcomes)
        fields.push_back(std::to_string(CountOf(outcomes, outcome)));
    return fields;
}

// Every named outcome becomes a key, zeros included, so each station and slot object carries the
// same keys.
Json OutcomesJson(const std::map<RunOutcome, int>& outcomes) {
    Json out = Json::object();
    for (const RunOutcome outcome : kNamedOutcomes)
        out[OutcomeName(outcome)] = CountOf(outcomes, outcome);
    return out;
}

// Seconds are rounded to 3 places and the rate to 1, the same decimals the CSV history writes
// through Fixed; the job is nested as an object of name, version and SHA-256.
Json AttemptJson(const Attempt& a) {
    return Json{{"time", a.time},
                {"station", a.station},
                {"slot", a.slot},
                {"port", a.port},
                {"run", a.run},
                {"attempt", a.attempt},
                {"csn", a.csn},
                {"esn", a.esn},
                {"stage", a.stage},
                {"image_sha256", a.imageSha256},
                {"job", {{"name", a.jobName}, {"version", a.jobVersion}, {"sha256", a.jobSha256}}},
                {"outcome", OutcomeName(a.outcome)},
                {"code", a.code},
                {"message", a.message},
                {"bytes", a.bytes},
                {"seconds", Rounded(a.seconds, 3)},
                {"bytes_per_second", Rounded(a.bytesPerSecond, 1)},
                {"uid", a.uid}};
}

// "70:B3:D5:12:30:00 to 70:B3:D5:12:30:01" for a block of addresses, else the value.
std::string ValueShown(const PoolValue& v) {
    // A value with fewer than two addresses is shown as written; otherwise the value is followed
    // by " to " and the last address of its block.
    const auto addresses = v.Addresses();
    if (addresses.size() < 2) return v.value;
    return v.value + " to " + MacText(addresses.back());
}

// Who holds a value, in words: "accepted by chip 0123456789ab at station-a (run 3, attempt 1)".
std::string HolderText(const PoolValue& v) {
    // Free and leased values name no chip; any other state prints its state name with the CSN,
    // station, run and attempt.
    const std::string state = ValueStateName(v.state);
    if (v.state == ValueState::Free) return "free: no chip holds it";
    if (v.state == ValueState::Leased) return "leased to " + v.station + ", no chip holds it yet";
    return state + " by chip " + v.csn + " at " + v.station + " (run " + std::to_string(v.run) +
           ", attempt " + std::to_string(v.attempt) + ")";
}

// Only the timestamps that are set are listed, in reserved, written, accepted order, for example
// "reserved T1, written T2" when the value was never accepted; all empty gives an empty string.
// The pair binds references to v's fields, so no timestamp is copied.
std::string Times(const PoolValue& v) {
    std::string out;
    for (const auto& [name, time] :
         {std::pair<const char*, const std::string&>{"reserved", v.reserved},
          {"written", v.written},
          {"accepted", v.accepted}})
        if (!time.empty()) out += (out.empty() ? "" : ", ") + std::string(name) + " " + time;
    return out;
}

// Run and attempt are written as null whenever the CSN is empty, whatever numbers they hold;
// addresses lists each address of the value as its own entry.
Json ValueJson(const PoolValue& v) {
    Json addresses = Json::array();
    for (const std::uint64_t a : v.Addresses()) addresses.push_back(MacText(a));
    return Json{{"pool", v.pool},
                {"kind", PoolKindName(v.kind)},
                {"value", v.value},
                {"addresses", addresses},
                {"state", ValueStateName(v.state)},
                {"csn", TextOrNull(v.csn)},
                {"station", TextOrNull(v.station)},
                {"job_sha256", TextOrNull(v.jobSha256)},
                {"run", v.csn.empty() ? Json(nullptr) : Json(v.run)},
                {"attempt", v.csn.empty() ? Json(nullptr) : Json(v.attempt)},
                {"reserved", TextOrNull(v.reserved)},
                {"written", TextOrNull(v.written)},
                {"accepted", TextOrNull(v.accepted)}};
}

// The chip's values bound under a job: "serials=OV58-00000001;macs=70:B3:D5:12:30:00".
std::string ValuesUnder(const std::vector<PoolValue>& values, const std::string& jobSha256) {
    // Keeps only the values whose job SHA-256 equals the attempt's, in the order of `values`; an
    // attempt under a job that bound nothing gets an empty field.
    std::string out;
    for (const PoolValue& v : values)
        if (v.jobSha256 == jobSha256) out += (out.empty() ? "" : ";") + v.pool + "=" + v.value;
    return out;
}

// For each holding this writes its pool, value and holder, then the job when one is bound (named
// by the last attempt if there is one, else by its SHA-256 alone), the timestamps that are set,
// and the last attempt's time, slot or port, outcome, code and message.
std::string RenderValueText(const Report& report) {
    // Each line escaped whole: a message a chip's line brought cannot make a line of its own.
    std::vector<std::string> lines;
    // Even with no holding there is one line, saying the value was found in no pool.
    if (report.holdings.empty())
        lines.push_back("No pool holds the value " + report.filter.value);
    else
        lines.push_back("Value " + report.filter.value);
    for (const ValueHolding& h : report.holdings) {
        const PoolValue& v = h.value;
        lines.push_back("  pool " + v.pool + " (" + PoolKindName(v.kind) + "): " + ValueShown(v) +
                        ", " + HolderText(v));
        if (!v.jobSha256.empty())
            lines.push_back("    job " + (h.last ? h.last->jobName + " " + h.last->jobVersion +
                                                       " (" + v.jobSha256 + ")"
                                                 : v.jobSha256));
        if (const std::string times = Times(v); !times.empty()) lines.push_back("    " + times);
        // The slot when it is set, else the port.
        if (h.last)
            lines.push_back("    last attempt: " + h.last->time + "  " +
                            (h.last->slot.empty() ? h.last->port : h.last->slot) + "  " +
                            OutcomeName(h.last->outcome) + " (" + std::to_string(h.last->code) +
                            ")  " + h.last->message);
    }
    std::string out;
    for (const std::string& line : lines) out += Printable(line) + "\n";
    return out;
}

// One header line and one line per holding, 20 columns in all; the columns of the job name,
// version and last attempt stay empty when the holding has no last attempt.
std::string RenderValueCsv(const Report& report) {
    std::string out =
        CsvLine({"pool",      "kind",        "value",        "addresses", "state",
                 "csn",       "station",     "run",          "attempt",   "job_sha256",
                 "job_name",  "job_version", "reserved",     "written",   "accepted",
                 "last_time", "last_slot",   "last_outcome", "last_code", "last_message"});
    for (const ValueHolding& h : report.holdings) {
        const PoolValue& v = h.value;
        // A block's addresses go into one field, separated by spaces, so the line keeps its column
        // count whatever the block size.
        std::string addresses;
        for (const std::uint64_t a : v.Addresses()) {
            if (!addresses.empty()) addresses += ' ';
            addresses += MacText(a);
        }
        // Run and attempt are written only when a chip holds the value; otherwise those fields are
        // empty.
        const bool held = !v.csn.empty();
        out += CsvLine({v.pool,
                        PoolKindName(v.kind),
                        v.value,
                        addresses,
                        ValueStateName(v.state),
                        v.csn,
                        v.station,
                        held ? std::to_string(v.run) : "",
                        held ? std::to_string(v.attempt) : "",
                        v.jobSha256,
                        h.last ? h.last->jobName : "",
                        h.last ? h.last->jobVersion : "",
                        v.reserved,
                        v.written,
                        v.accepted,
                        h.last ? h.last->time : "",
                        h.last ? (h.last->slot.empty() ? h.last->port : h.last->slot) : "",
                        h.last ? OutcomeName(h.last->outcome) : "",
                        h.last ? std::to_string(h.last->code) : "",
                        h.last ? h.last->message : ""});
    }
    return out;
}

}  // namespace

// A value filter gives the holdings view alone. Otherwise each station gets one block, under a job
// heading written only when the job changes; this relies on report.stations being ordered by job
// first.
std::string RenderText(const Report& report) {
    if (!report.filter.value.empty()) return RenderValueText(report);
    std::string out;
    std::string job;
    for (const StationFigures& s : report.stations) {
        const std::string thisJob =
            Printable(s.jobName + " " + s.jobVersion + " (" + s.jobSha256 + ")");
        // A blank line separates jobs, but none comes before the first.
        if (thisJob != job) {
            out += (out.empty() ? "" : "\n") + std::string("Job ") + thisJob + "\n";
            job = thisJob;
        }
        // Yield shows as a percentage with one decimal: 7 ok of 9 tries gives 77.8 %. A station
        // with no try has no yield and shows "-".
        out += "  Station " + Printable(s.station) + ": " + std::to_string(s.attempts) +
               " attempts (" + OutcomeList(s.outcomes) + "), yield " +
               (s.yield ? Fixed(*s.yield * 100, 1) + " %" : std::string("-")) + "\n";
        // The slot column is as wide as the longest slot name, at least 4 for the "slot" heading;
        // the other widths (5, 4, 8, 12, 10) match the headings written next.
        std::size_t width = 4;
        for (const SlotFigures& slot : s.slots) width = std::max(width, slot.slot.size());
        out += "    " + Pad("slot", width) + "  tries    ok  failures  failure rate    mean B/s\n";
        for (const SlotFigures& slot : s.slots) {
            // A failure rate of 0.25 prints as 25.0 %; the mean rate is rounded to whole bytes per
            // second, or shown as "-" when no ok attempt had a rate.
            std::string line =
                "    " + Pad(Printable(slot.slot), width) + "  " +
                Pad(std::to_string(slot.tries), 5, true) + "  " +
                Pad(std::to_string(slot.ok), 4, true) + "  " +
                Pad(std::to_string(slot.failures), 8, true) + "  " +
                Pad(Fixed(slot.failureRate * 100, 1) + " %", 12, true) + "  " +
                Pad(slot.measured ? Fixed(slot.meanBytesPerSecond, 0) : "-", 10, true);
            // The reason a slot stands out is appended only when set, so other lines end at the
            // rate column.
            if (!slot.flag.empty()) line += "  stands out: " + slot.flag;
            out += line + "\n";
        }
    }
    // With a CSN filter the chip's history follows the station blocks, after a blank line when
    // there were any; an empty history says so in its heading.
    if (!report.filter.csn.empty()) {
        out += (out.empty() ? "" : "\n") + std::string("History of chip ") + report.filter.csn +
               (report.history.empty() ? ": no attempts\n" : "\n");
        for (const Attempt& a : report.history)
            out += "  " + Printable(a.time) + "  " + Printable(a.station) + "  " +
                   Printable(a.slot.empty() ? a.port : a.slot) + "  run " + std::to_string(a.run) +
                   " attempt " + std::to_string(a.attempt) + "  " + OutcomeName(a.outcome) + " (" +
                   std::to_string(a.code) + ")  " + Printable(a.jobName + " " + a.jobVersion) +
                   "  " + Printable(a.message) + "\n";
        // The values heading is written only when the chip holds at least one value.
        if (!report.values.empty()) out += "Values of chip " + report.filter.csn + "\n";
        for (const PoolValue& v : report.values)
            out += Printable("  " + v.pool + " (" + PoolKindName(v.kind) + "): " + ValueShown(v) +
                             ", " + ValueStateName(v.state) + " at " + v.station + " for job " +
                             v.jobSha256 + "; " + Times(v)) +
                   "\n";
    }
    // With no station and no CSN filter nothing was written, and one line says so instead of an
    // empty string.
    if (out.empty()) out = "No attempts\n";
    return out;
}

// Three shapes: the holdings with a value filter; the chip's attempts with a CSN filter, leaving
// the station figures out; otherwise the station and slot figures.
std::string RenderCsv(const Report& report) {
    if (!report.filter.value.empty()) return RenderValueCsv(report);
    std::string out;
    if (!report.filter.csn.empty()) {
        out += CsvLine({"time",
                        "station",
                        "slot",
                        "port",
                        "run",
                        "attempt",
                        "csn",
                        "esn",
                        "stage",
                        "image_sha256",
                        "job_name",
                        "job_version",
                        "job_sha256",
                        "outcome",
                        "code",
                        "message",
                        "bytes",
                        "seconds",
                        "bytes_per_second",
                        "uid",
                        "values"});
        // The last column holds the chip's values bound under this attempt's job, so two attempts
        // under one job show the same values.
        for (const Attempt& a : report.history)
            out += CsvLine({a.time,
                            a.station,
                            a.slot,
                            a.port,
                            std::to_string(a.run),
                            std::to_string(a.attempt),
                            a.csn,
                            a.esn,
                            a.stage,
                            a.imageSha256,
                            a.jobName,
                            a.jobVersion,
                            a.jobSha256,
                            OutcomeName(a.outcome),
                            std::to_string(a.code),
                            a.message,
                            std::to_string(a.bytes),
                            Fixed(a.seconds, 3),
                            Fixed(a.bytesPerSecond, 1),
                            a.uid,
                            ValuesUnder(report.values, a.jobSha256)});
        return out;
    }
    // Rates here are fractions with four decimals, not percentages as in the text table.
    std::vector<std::string> header = {"job_name", "job_version", "job_sha256", "station",
                                       "slot",     "attempts",    "tries"};
    for (const RunOutcome outcome : kNamedOutcomes) header.push_back(OutcomeName(outcome));
    for (const char* name : {"yield", "failure_rate", "mean_bytes_per_second", "flag"})
        header.push_back(name);
    out += CsvLine(header);
    for (const StationFigures& s : report.stations) {
        // A station line has an empty slot, an empty yield when it had no try, and empty mean rate
        // and flag columns; a yield of 7/9 prints as 0.7778.
        std::vector<std::string> line = {s.jobName, s.jobVersion, s.jobSha256, s.station, ""};
        for (const std::string& f : CountFields(s.outcomes, s.attempts, s.tries)) line.push_back(f);
        for (const std::string& f : {s.yield ? Fixed(*s.yield, 4) : std::string(),
                                     Fixed(s.failureRate, 4), std::string(), std::string()})
            line.push_back(f);
        out += CsvLine(line);
        for (const SlotFigures& slot : s.slots) {
            line = {s.jobName, s.jobVersion, s.jobSha256, s.station, slot.slot};
            for (const std::string& f : CountFields(slot.outcomes, slot.attempts, slot.tries))
                line.push_back(f);
            // A slot's yield is computed here as ok over tries (3 of 4 gives 0.7500) and left
            // empty when the slot had no try, so there is no division by zero.
            line.push_back(slot.tries ? Fixed(static_cast<double>(slot.ok) / slot.tries, 4) : "");
            line.push_back(Fixed(slot.failureRate, 4));
            line.push_back(slot.measured ? Fixed(slot.meanBytesPerSecond, 1) : "");
            line.push_back(slot.flag);
            out += CsvLine(line);
        }
    }
    return out;
}

// A value filter returns only the value and its holders, each with its last attempt or null.
// Otherwise every station is written with its slots, and a CSN filter adds the CSN, history and
// values beside them.
Json RenderJson(const Report& report) {
    if (!report.filter.value.empty()) {
        Json holders = Json::array();
        for (const ValueHolding& h : report.holdings) {
            Json holder = ValueJson(h.value);
            holder["last_attempt"] = h.last ? AttemptJson(*h.last) : Json(nullptr);
            holders.push_back(holder);
        }
        return Json{{"value", report.filter.value}, {"holders", holders}};
    }
    Json stations = Json::array();
    for (const StationFigures& s : report.stations) {
        Json slots = Json::array();
        // The mean rate is null for a slot with no measured attempt, where the text shows "-" and
        // the CSV an empty field.
        for (const SlotFigures& slot : s.slots)
            slots.push_back(
                {{"slot", slot.slot},
                 {"attempts", slot.attempts},
                 {"tries", slot.tries},
                 {"outcomes", OutcomesJson(slot.outcomes)},
                 {"failures", slot.failures},
                 {"failure_rate", Rounded(slot.failureRate, 4)},
                 {"mean_bytes_per_second",
                  slot.measured ? Json(Rounded(slot.meanBytesPerSecond, 1)) : Json(nullptr)},
                 {"flag", TextOrNull(slot.flag)}});
        stations.push_back(
            {{"job", {{"name", s.jobName}, {"version", s.jobVersion}, {"sha256", s.jobSha256}}},
             {"station", s.station},
             {"attempts", s.attempts},
             {"tries", s.tries},
             {"outcomes", OutcomesJson(s.outcomes)},
             {"yield", s.yield ? Json(Rounded(*s.yield, 4)) : Json(nullptr)},
             {"failure_rate", Rounded(s.failureRate, 4)},
             {"slots", slots}});
    }
    Json out = {{"stations", stations}};
    if (!report.filter.csn.empty()) {
        Json history = Json::array();
        for (const Attempt& a : report.history) history.push_back(AttemptJson(a));
        Json values = Json::array();
        for (const PoolValue& v : report.values) values.push_back(ValueJson(v));
        out["csn"] = report.filter.csn;
        out["history"] = history;
        out["values"] = values;
    }
    return out;
}

}  // namespace ov::ledger
