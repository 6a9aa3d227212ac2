#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/run_result.h"
#include "ledger/database.h"
#include "log/json.h"

namespace ov::ledger {

// One attempt's end, as the ledger keeps it. `uid` is unique per attempt: a spooled end written
// twice (the station died between writing it and striking it from the spool) is kept once.
struct Attempt {
    std::string uid, time /*RFC 3339 UTC ms*/, station, slot, port;
    int run = 0, attempt = 0;
    std::string csn, esn, stage /*"1111"*/, imageSha256, jobName, jobVersion, jobSha256;
    // Written and read in rows by its name in the contract ("ok", "failed", ...); a name this
    // version does not know is read as an error.
    RunOutcome outcome = RunOutcome::None;
    int code = 0;
    std::string message;
    std::uint64_t bytes = 0;
    double seconds = 0;
    double bytesPerSecond = 0;
    // The values the chip was given and what became of them, as IdentityOfEnd writes it; empty
    // for a job without an identity.
    std::string identity;

    bool operator==(const Attempt&) const = default;
};

// The columns of an attempt in the ledger and the spool, in the order of AttemptValues.
extern const char* const kAttemptColumns;
// "?, ?, …", one for each column.
extern const char* const kAttemptPlaceholders;
// The columns' definitions for CREATE TABLE, identity not among them (a later version added it).
std::string AttemptColumnsDdl(const Database& db);
std::vector<Value> AttemptValues(const Attempt& a);
// An attempt from a row holding kAttemptColumns from column `first` on; DatabaseError when a
// number in it is not one.
Attempt AttemptFromRow(const Row& row, std::size_t first = 0);

// The attempt as one JSON object whose members are its columns ("uid", …, "bytes_per_second"):
// how an end written nowhere is shown, to be loaded later (ov58xx-job load).
Json AttemptRecord(const Attempt& a);
// The attempt of such an object; std::invalid_argument naming a member missing or of another
// type, or an outcome this version does not know.
Attempt AttemptFromRecord(const Json& record);

// 128 random bits as 32 lowercase hex digits.
std::string NewAttemptUid();

}  // namespace ov::ledger
