#include <cmath>
#include <cstdio>

#include "ledger/ledger_report.h"
#include "log/text.h"

namespace ov::ledger {

namespace {

std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

double Rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::string Pad(const std::string& text, std::size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::string blanks(width - text.size(), ' ');
    return right ? blanks + text : text + blanks;
}

int CountOf(const std::map<RunOutcome, int>& outcomes, RunOutcome outcome) {
    const auto it = outcomes.find(outcome);
    return it == outcomes.end() ? 0 : it->second;
}

// "ok 7, failed 2, refused 1": the outcomes seen, in the contract's order.
std::string OutcomeList(const std::map<RunOutcome, int>& outcomes) {
    std::string out;
    for (const RunOutcome outcome : kNamedOutcomes)
        if (const int n = CountOf(outcomes, outcome))
            out += (out.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " +
                   std::to_string(n);
    return out;
}

// A CSV field: quoted when it holds a comma, a quote or a line end, its quotes doubled.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + Field(fields[i]);
    return line + "\r\n";
}

std::vector<std::string> CountFields(const std::map<RunOutcome, int>& outcomes, int attempts,
                                     int tries) {
    std::vector<std::string> fields = {std::to_string(attempts), std::to_string(tries)};
    for (const RunOutcome outcome : kNamedOutcomes)
        fields.push_back(std::to_string(CountOf(outcomes, outcome)));
    return fields;
}

Json OutcomesJson(const std::map<RunOutcome, int>& outcomes) {
    Json out = Json::object();
    for (const RunOutcome outcome : kNamedOutcomes)
        out[OutcomeName(outcome)] = CountOf(outcomes, outcome);
    return out;
}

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

}  // namespace

std::string RenderText(const Report& report) {
    std::string out;
    std::string job;
    for (const StationFigures& s : report.stations) {
        const std::string thisJob =
            Printable(s.jobName + " " + s.jobVersion + " (" + s.jobSha256 + ")");
        if (thisJob != job) {
            out += (out.empty() ? "" : "\n") + std::string("Job ") + thisJob + "\n";
            job = thisJob;
        }
        out += "  Station " + Printable(s.station) + ": " + std::to_string(s.attempts) +
               " attempts (" + OutcomeList(s.outcomes) + "), yield " +
               (s.yield ? Fixed(*s.yield * 100, 1) + " %" : std::string("-")) + "\n";
        std::size_t width = 4;
        for (const SlotFigures& slot : s.slots) width = std::max(width, slot.slot.size());
        out += "    " + Pad("slot", width) + "  tries    ok  failures  failure rate    mean B/s\n";
        for (const SlotFigures& slot : s.slots) {
            std::string line =
                "    " + Pad(Printable(slot.slot), width) + "  " +
                Pad(std::to_string(slot.tries), 5, true) + "  " +
                Pad(std::to_string(slot.ok), 4, true) + "  " +
                Pad(std::to_string(slot.failures), 8, true) + "  " +
                Pad(Fixed(slot.failureRate * 100, 1) + " %", 12, true) + "  " +
                Pad(slot.measured ? Fixed(slot.meanBytesPerSecond, 0) : "-", 10, true);
            if (!slot.flag.empty()) line += "  stands out: " + slot.flag;
            out += line + "\n";
        }
    }
    if (!report.filter.csn.empty()) {
        out += (out.empty() ? "" : "\n") + std::string("History of chip ") + report.filter.csn +
               (report.history.empty() ? ": no attempts\n" : "\n");
        for (const Attempt& a : report.history)
            out += "  " + Printable(a.time) + "  " + Printable(a.station) + "  " +
                   Printable(a.slot.empty() ? a.port : a.slot) + "  run " + std::to_string(a.run) +
                   " attempt " + std::to_string(a.attempt) + "  " + OutcomeName(a.outcome) + " (" +
                   std::to_string(a.code) + ")  " + Printable(a.jobName + " " + a.jobVersion) +
                   "  " + Printable(a.message) + "\n";
    }
    if (out.empty()) out = "No attempts\n";
    return out;
}

std::string RenderCsv(const Report& report) {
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
                        "uid"});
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
                            a.uid});
        return out;
    }
    std::vector<std::string> header = {"job_name", "job_version", "job_sha256", "station",
                                       "slot",     "attempts",    "tries"};
    for (const RunOutcome outcome : kNamedOutcomes) header.push_back(OutcomeName(outcome));
    for (const char* name : {"yield", "failure_rate", "mean_bytes_per_second", "flag"})
        header.push_back(name);
    out += CsvLine(header);
    for (const StationFigures& s : report.stations) {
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
            line.push_back(slot.tries ? Fixed(static_cast<double>(slot.ok) / slot.tries, 4) : "");
            line.push_back(Fixed(slot.failureRate, 4));
            line.push_back(slot.measured ? Fixed(slot.meanBytesPerSecond, 1) : "");
            line.push_back(slot.flag);
            out += CsvLine(line);
        }
    }
    return out;
}

Json RenderJson(const Report& report) {
    Json stations = Json::array();
    for (const StationFigures& s : report.stations) {
        Json slots = Json::array();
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
        out["csn"] = report.filter.csn;
        out["history"] = history;
    }
    return out;
}

}  // namespace ov::ledger
