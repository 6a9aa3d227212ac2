#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ledger/attempt.h"
#include "ledger/database.h"

namespace ov::ledger {

// What an attempt's end did with the values its chip was given: given back (it ended before
// step 6 began), kept reserved for the chip (it ended during step 6), written (the chip took
// every additional file), accepted (the job's acceptance line came too).
struct EndIdentity {
    std::string state;                          // "given back", "reserved", "written", "accepted"
    std::map<std::string, std::string> values;  // by pool: its text, a MAC block's first address
};

// As an end row and a spooled end hold it: {"state": …, "values": {pool: value, …}}; empty
// text for no values.
std::string EndIdentityText(const EndIdentity& identity);
// None for an empty text; DatabaseError for one that is not of that form.
std::optional<EndIdentity> ParseEndIdentity(const std::string& text);

// The values' states moved as the end says, in the caller's transaction. A value leased to the
// station and given while the ledger was away is bound to the chip first. Moves only forward: a
// value already further (an end written twice) is left. Returns what the station is to be told
// (a leased value set aside).
std::vector<std::string> ApplyEndIdentity(Database& db, const Attempt& end);

}  // namespace ov::ledger
