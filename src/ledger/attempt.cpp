#include "ledger/attempt.h"

#include <cstdio>
#include <random>

#include "log/json.h"

namespace ov::ledger {

const char* const kAttemptColumns =
    "uid, time, station, slot, port, run, attempt, csn, esn, stage, image_sha256, job_name, "
    "job_version, job_sha256, outcome, code, message, bytes, seconds, bytes_per_second";
const char* const kAttemptPlaceholders =
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";

namespace {

constexpr std::size_t kColumnCount = 20;

std::string Text(const Row& row, std::size_t at) { return row.at(at).value_or(""); }

std::int64_t Integer(const Row& row, std::size_t at) {
    const std::string text = Text(row, at);
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
        throw DatabaseError("\"" + text + "\" in column " + std::to_string(at + 1) +
                            " is no integer");
    }
}

double Real(const Row& row, std::size_t at) {
    const std::string text = Text(row, at);
    try {
        return text.empty() ? 0 : std::stod(text);
    } catch (const std::exception&) {
        throw DatabaseError("\"" + text + "\" in column " + std::to_string(at + 1) +
                            " is no number");
    }
}

}  // namespace

std::string AttemptColumnsDdl(const Database& db) {
    const std::string real = db.RealType();
    return "uid TEXT NOT NULL UNIQUE, time TEXT NOT NULL, station TEXT NOT NULL, "
           "slot TEXT NOT NULL, port TEXT NOT NULL, run BIGINT NOT NULL, attempt BIGINT NOT NULL, "
           "csn TEXT NOT NULL, esn TEXT NOT NULL, stage TEXT NOT NULL, "
           "image_sha256 TEXT NOT NULL, job_name TEXT NOT NULL, job_version TEXT NOT NULL, "
           "job_sha256 TEXT NOT NULL, outcome TEXT NOT NULL, code BIGINT NOT NULL, "
           "message TEXT NOT NULL, bytes BIGINT NOT NULL, seconds " +
           real + " NOT NULL, bytes_per_second " + real + " NOT NULL";
}

std::vector<Value> AttemptValues(const Attempt& a) {
    // Texts a chip or a line brought (a message quoting the application's line) may hold any
    // bytes; a row the database refuses would hold up every end spooled behind it.
    const auto text = [](const std::string& t) { return Value(ValidUtf8(t)); };
    return {text(a.uid),
            text(a.time),
            text(a.station),
            text(a.slot),
            text(a.port),
            std::int64_t{a.run},
            std::int64_t{a.attempt},
            text(a.csn),
            text(a.esn),
            text(a.stage),
            text(a.imageSha256),
            text(a.jobName),
            text(a.jobVersion),
            text(a.jobSha256),
            std::string(OutcomeName(a.outcome)),
            std::int64_t{a.code},
            text(a.message),
            static_cast<std::int64_t>(a.bytes),
            a.seconds,
            a.bytesPerSecond};
}

Attempt AttemptFromRow(const Row& row, std::size_t first) {
    if (row.size() < first + kColumnCount) throw DatabaseError("an attempt row is too short");
    Attempt a;
    std::size_t i = first;
    a.uid = Text(row, i++);
    a.time = Text(row, i++);
    a.station = Text(row, i++);
    a.slot = Text(row, i++);
    a.port = Text(row, i++);
    a.run = static_cast<int>(Integer(row, i++));
    a.attempt = static_cast<int>(Integer(row, i++));
    a.csn = Text(row, i++);
    a.esn = Text(row, i++);
    a.stage = Text(row, i++);
    a.imageSha256 = Text(row, i++);
    a.jobName = Text(row, i++);
    a.jobVersion = Text(row, i++);
    a.jobSha256 = Text(row, i++);
    a.outcome = OutcomeNamed(Text(row, i++)).value_or(RunOutcome::Error);
    a.code = static_cast<int>(Integer(row, i++));
    a.message = Text(row, i++);
    a.bytes = static_cast<std::uint64_t>(Integer(row, i++));
    a.seconds = Real(row, i++);
    a.bytesPerSecond = Real(row, i++);
    return a;
}

std::string NewAttemptUid() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(random()));
        out += part;
    }
    return out;
}

}  // namespace ov::ledger
