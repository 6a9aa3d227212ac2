/*
 * Converts an Attempt among its outer forms: the JSON record shown for an end that was written
 * nowhere, the parameter list and column definitions for the ledger's tables, and a row read back.
 * kAttemptColumns, kAttemptPlaceholders, AttemptValues and AttemptFromRow all follow one 21-column
 * order, which kColumnCount guards on reading. Reading JSON is strict and raises
 * std::invalid_argument, while reading a row accepts an unknown outcome as an error. NewAttemptUid
 * makes the uid by which an end written twice is kept once.
 */
#include "ledger/attempt.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "ledger/row_fields.h"

namespace ov::ledger {

// This order is also the order of AttemptValues and AttemptFromRow; adding a column means changing
// all of them and kColumnCount.
const char* const kAttemptColumns =
    "uid, time, station, slot, port, run, attempt, csn, esn, stage, image_sha256, job_name, "
    "job_version, job_sha256, outcome, code, message, bytes, seconds, bytes_per_second, identity";
const char* const kAttemptPlaceholders =
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";

namespace {

// Must equal the number of names in kAttemptColumns and kAttemptPlaceholders.
constexpr std::size_t kColumnCount = 21;

// Looks the member up and tests its type through a member-function pointer such as
// &Json::is_string; a missing member and one of the wrong type give the same message.
const Json& Member(const Json& record, const char* name, bool (Json::*is)() const,
                   const char* kind) {
    const auto found = record.find(name);
    if (found == record.end() || !((*found).*is)())
        throw std::invalid_argument(std::string("\"") + name + "\" is missing or not " + kind);
    return *found;
}

std::string TextMember(const Json& record, const char* name) {
    return Member(record, name, &Json::is_string, "a text").get<std::string>();
}

// A whole number in [0, most]: runs, attempts, codes and bytes are never negative.
std::uint64_t CountMember(const Json& record, const char* name, std::uint64_t most) {
    // is_number_integer is false for a real, so 3.0 is refused even though its value is whole.
    const Json& value = Member(record, name, &Json::is_number_integer, "a whole number");
    // The JSON parser stores a non-negative integer as unsigned, so a negative value falls
    // through. For example, -1 is out of range, and a run of 2147483648 exceeds INT32_MAX and is
    // out of range too.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= most)
        return value.get<std::uint64_t>();
    if (!value.is_number_unsigned() && value.get<std::int64_t>() == 0) return 0;
    throw std::invalid_argument(std::string("\"") + name + "\" is out of range");
}

double RealMember(const Json& record, const char* name) {
    // is_number also accepts integers, so "seconds": 3 reads as 3.0.
    return Member(record, name, &Json::is_number, "a number").get<double>();
}

}  // namespace

// Each member is named after its column, and the outcome is written as its name, which
// AttemptFromRecord reads back through OutcomeNamed.
Json AttemptRecord(const Attempt& a) {
    return Json{{"uid", a.uid},
                {"time", a.time},
                {"station", a.station},
                {"slot", a.slot},
                {"port", a.port},
                {"run", a.run},
                {"attempt", a.attempt},
                {"csn", a.csn},
                {"esn", a.esn},
                {"stage", a.stage},
                {"image_sha256", a.imageSha256},
                {"job_name", a.jobName},
                {"job_version", a.jobVersion},
                {"job_sha256", a.jobSha256},
                {"outcome", OutcomeName(a.outcome)},
                {"code", a.code},
                {"message", a.message},
                {"bytes", a.bytes},
                {"seconds", a.seconds},
                {"bytes_per_second", a.bytesPerSecond},
                {"identity", a.identity}};
}

Attempt AttemptFromRecord(const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("not a JSON object");
    Attempt a;
    a.uid = TextMember(record, "uid");
    a.time = TextMember(record, "time");
    a.station = TextMember(record, "station");
    a.slot = TextMember(record, "slot");
    a.port = TextMember(record, "port");
    a.run = static_cast<int>(CountMember(record, "run", INT32_MAX));
    a.attempt = static_cast<int>(CountMember(record, "attempt", INT32_MAX));
    a.csn = TextMember(record, "csn");
    a.esn = TextMember(record, "esn");
    a.stage = TextMember(record, "stage");
    a.imageSha256 = TextMember(record, "image_sha256");
    a.jobName = TextMember(record, "job_name");
    a.jobVersion = TextMember(record, "job_version");
    a.jobSha256 = TextMember(record, "job_sha256");
    const std::string outcome = TextMember(record, "outcome");
    // Unlike AttemptFromRow, which reads an unknown name as Error, a record with one is refused.
    const auto named = OutcomeNamed(outcome);
    if (!named) throw std::invalid_argument("\"outcome\" " + outcome + " is not one known");
    a.outcome = *named;
    a.code = static_cast<int>(CountMember(record, "code", INT32_MAX));
    a.message = TextMember(record, "message");
    a.bytes = CountMember(record, "bytes", INT64_MAX);
    a.seconds = RealMember(record, "seconds");
    a.bytesPerSecond = RealMember(record, "bytes_per_second");
    // Ends shown by a version before identities have none.
    if (record.contains("identity")) a.identity = TextMember(record, "identity");
    // Checked after every member is read, so a missing or mistyped member is reported before an
    // empty uid.
    if (a.uid.empty()) throw std::invalid_argument("\"uid\" is empty");
    return a;
}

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
    // The outcome skips ValidUtf8 because OutcomeName yields a fixed name. The bytes count fits
    // int64 for a loaded record, since AttemptFromRecord caps it at INT64_MAX.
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
            a.bytesPerSecond,
            text(a.identity)};
}

// `first` lets a caller's query put other columns ahead of the attempt's; a row that is too short
// raises before any column is read.
Attempt AttemptFromRow(const Row& row, std::size_t first) {
    if (row.size() < first + kColumnCount) throw DatabaseError("an attempt row is too short");
    Attempt a;
    std::size_t i = first;
    a.uid = TextAt(row, i++);
    a.time = TextAt(row, i++);
    a.station = TextAt(row, i++);
    a.slot = TextAt(row, i++);
    a.port = TextAt(row, i++);
    a.run = static_cast<int>(IntegerAt(row, i++));
    a.attempt = static_cast<int>(IntegerAt(row, i++));
    a.csn = TextAt(row, i++);
    a.esn = TextAt(row, i++);
    a.stage = TextAt(row, i++);
    a.imageSha256 = TextAt(row, i++);
    a.jobName = TextAt(row, i++);
    a.jobVersion = TextAt(row, i++);
    a.jobSha256 = TextAt(row, i++);
    // An outcome name this version does not know is read as Error rather than raising.
    a.outcome = OutcomeNamed(TextAt(row, i++)).value_or(RunOutcome::Error);
    a.code = static_cast<int>(IntegerAt(row, i++));
    a.message = TextAt(row, i++);
    a.bytes = static_cast<std::uint64_t>(IntegerAt(row, i++));
    a.seconds = RealAt(row, i++);
    a.bytesPerSecond = RealAt(row, i++);
    a.identity = TextAt(row, i++);
    return a;
}

// Four 32-bit draws from std::random_device give 4 × 8 = 32 hex digits. "%08x" pads each draw, so
// 0x1a becomes "0000001a", and part holds the 8 digits plus the terminator.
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
