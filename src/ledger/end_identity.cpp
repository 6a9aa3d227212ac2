#include "ledger/end_identity.h"

#include "ledger/pools.h"
#include "log/json.h"

namespace ov::ledger {

std::string EndIdentityText(const EndIdentity& identity) {
    if (identity.values.empty()) return {};
    Json values = Json::object();
    for (const auto& [pool, value] : identity.values) values[pool] = value;
    return DumpJson(Json{{"state", identity.state}, {"values", values}});
}

std::optional<EndIdentity> ParseEndIdentity(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        const Json json = ParseJson(text);
        EndIdentity identity;
        identity.state = json.at("state").get<std::string>();
        for (const auto& [pool, value] : json.at("values").items())
            identity.values[pool] = value.get<std::string>();
        return identity;
    } catch (const std::exception& e) {
        throw DatabaseError("an end's identity \"" + text + "\" cannot be read: " + e.what());
    }
}

std::vector<std::string> ApplyEndIdentity(Database& db, const Attempt& end) {
    std::vector<std::string> notes;
    const auto identity = ParseEndIdentity(end.identity);
    if (!identity) return notes;
    const ValueHolder holder{.csn = end.csn,
                             .station = end.station,
                             .jobSha256 = end.jobSha256,
                             .run = end.run,
                             .attempt = end.attempt,
                             .time = end.time};
    for (const auto& [pool, value] : identity->values) {
        // A leased value given back stays leased: the station gives it to its next chip.
        if (identity->state == "given back") {
            GiveBack(db, pool, end.csn, value);
            continue;
        }
        // A chip the ledger knew with a value of the pool, given another from the lease while
        // the ledger was away: the ledger keeps the first, and the second is set aside, so that
        // no other chip is ever given it.
        if (!BindLeased(db, pool, value, holder) && SetAside(db, pool, value)) {
            std::string held;
            for (const PoolValue& v : ValuesOfChip(db, end.csn))
                if (v.pool == pool) held = v.value;
            notes.push_back("chip " + end.csn + " holds " + held + " of pool " + pool +
                            " in the ledger and was given " + value +
                            " from the lease while the ledger was away; " + value +
                            " is set aside and never given again");
        }
        // The claim took it before the attempt had its number: the first end that keeps it
        // names the attempt that wrote it.
        db.Exec(
            "UPDATE pool_values SET attempt = ? WHERE pool = ? AND csn = ? AND run = ? AND "
            "COALESCE(attempt, 0) = 0",
            {std::int64_t{end.attempt}, pool, end.csn, std::int64_t{end.run}});
        if (identity->state == "written")
            MarkWritten(db, pool, end.csn, end.time);
        else if (identity->state == "accepted")
            MarkAccepted(db, pool, end.csn, end.time);
    }
    return notes;
}

}  // namespace ov::ledger
