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

void ApplyEndIdentity(Database& db, const std::string& csn, const std::string& text,
                      const std::string& time) {
    const auto identity = ParseEndIdentity(text);
    if (!identity) return;
    for (const auto& [pool, value] : identity->values) {
        if (identity->state == "given back")
            GiveBack(db, pool, csn);
        else if (identity->state == "written")
            MarkWritten(db, pool, csn, time);
        else if (identity->state == "accepted")
            MarkAccepted(db, pool, csn, time);
    }
}

}  // namespace ov::ledger
