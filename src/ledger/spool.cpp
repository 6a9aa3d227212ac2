#include "ledger/spool.h"

namespace ov::ledger {

Spool::Spool(const std::string& path) : path_(path), db_(path) {
    db_.Exec("CREATE TABLE IF NOT EXISTS spool (sequence " + db_.AutoIdColumn() + ", " +
             AttemptColumnsDdl(db_) + ")");
    // A spool an earlier version made has no identity column yet.
    bool hasIdentity = false;
    for (const Row& row : db_.Query("PRAGMA table_info(spool)"))
        if (row.size() > 1 && row[1].value_or("") == "identity") hasIdentity = true;
    if (!hasIdentity) db_.Exec("ALTER TABLE spool ADD COLUMN identity TEXT NOT NULL DEFAULT ''");
}

void Spool::Add(const Attempt& attempt) {
    db_.Exec(std::string("INSERT INTO spool (") + kAttemptColumns + ") VALUES (" +
                 kAttemptPlaceholders + ") ON CONFLICT (uid) DO NOTHING",
             AttemptValues(attempt));
}

std::optional<std::pair<std::int64_t, Attempt>> Spool::Oldest() {
    const auto rows = db_.Query(std::string("SELECT sequence, ") + kAttemptColumns +
                                " FROM spool ORDER BY sequence LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return std::make_pair(std::stoll(rows[0][0].value_or("0")), AttemptFromRow(rows[0], 1));
}

void Spool::Remove(std::int64_t sequence) {
    db_.Exec("DELETE FROM spool WHERE sequence = ?", {sequence});
}

std::size_t Spool::Count() {
    const auto rows = db_.Query("SELECT COUNT(*) FROM spool");
    return rows.empty() ? 0 : static_cast<std::size_t>(std::stoull(rows[0][0].value_or("0")));
}

}  // namespace ov::ledger
