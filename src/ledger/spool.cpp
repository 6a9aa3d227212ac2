/*
 * Keeps a station's unsent attempt ends and its leased pool values in a local SQLite file. The
 * constructor makes the spool and leased tables when absent, and adds the identity column to a
 * spool made without it. Ends are queued by Add, read oldest first by Oldest, and struck by Remove
 * with the sequence Oldest gave. Leased values arrive through AddLeased with no chip. TakeLeased
 * binds one to a chip by setting its csn, ReleaseLeased clears that csn, and DropLeased or
 * ClearLeased delete rows.
 */
#include "ledger/spool.h"

#include <algorithm>

#include "ledger/row_fields.h"

namespace ov::ledger {

Spool::Spool(const std::string& path) : path_(path), db_(path) {
    db_.Exec("CREATE TABLE IF NOT EXISTS spool (sequence " + db_.AutoIdColumn() + ", " +
             AttemptColumnsDdl(db_) + ")");
    // A spool an earlier version made has no identity column yet.
    bool hasIdentity = false;
    for (const Row& row : db_.Query("PRAGMA table_info(spool)"))
        if (row.size() > 1 && TextAt(row, 1) == "identity") hasIdentity = true;
    if (!hasIdentity) db_.Exec("ALTER TABLE spool ADD COLUMN identity TEXT NOT NULL DEFAULT ''");
    db_.Exec(
        "CREATE TABLE IF NOT EXISTS leased (pool TEXT NOT NULL, value TEXT NOT NULL, kind TEXT "
        "NOT NULL, per_chip BIGINT NOT NULL, ordinal BIGINT NOT NULL, csn TEXT, PRIMARY KEY "
        "(pool, value))");
}

namespace {

// The state is derived from the row: no csn reads as Leased, a csn as Reserved. An unknown kind
// name falls back to Sequence, and a per_chip below 1 reads as 1.
PoolValue LeasedFromRow(const Row& row) {
    PoolValue v;
    v.pool = TextAt(row, 0);
    v.value = TextAt(row, 1);
    v.kind = PoolKindNamed(TextAt(row, 2)).value_or(PoolKind::Sequence);
    v.perChip = static_cast<int>(std::max<std::uint64_t>(1, CountAt(row, 3)));
    v.ordinal = CountAt(row, 4);
    v.csn = TextAt(row, 5);
    v.state = v.csn.empty() ? ValueState::Leased : ValueState::Reserved;
    return v;
}

constexpr const char* kLeasedColumns = "pool, value, kind, per_chip, ordinal, csn";

}  // namespace

void Spool::AddLeased(const std::vector<PoolValue>& values) {
    // ON CONFLICT DO NOTHING keeps a value already in the lease as it is, so leasing it again does
    // not unbind the chip that holds it.
    for (const PoolValue& v : values)
        db_.Exec(
            "INSERT INTO leased (pool, value, kind, per_chip, ordinal) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT (pool, value) DO NOTHING",
            {v.pool, v.value, std::string(PoolKindName(v.kind)), std::int64_t{v.perChip},
             static_cast<std::int64_t>(v.ordinal)});
}

// The chip's own value is looked up first, so a chip tried again gets the same one. Otherwise the
// lowest unused ordinal is bound: with 7 and 9 unused, one chip gets 7, the next 9, and the one
// after gets none.
std::optional<PoolValue> Spool::TakeLeased(const std::string& pool, const std::string& csn) {
    auto rows = db_.Query(
        std::string("SELECT ") + kLeasedColumns + " FROM leased WHERE pool = ? AND csn = ?",
        {pool, csn});
    if (rows.empty()) {
        rows = db_.Query(std::string("SELECT ") + kLeasedColumns +
                             " FROM leased WHERE pool = ? AND csn IS NULL ORDER BY ordinal "
                             "LIMIT 1",
                         {pool});
        if (rows.empty()) return std::nullopt;
        db_.Exec("UPDATE leased SET csn = ? WHERE pool = ? AND value = ?",
                 {csn, pool, rows[0][1].value_or("")});
    }
    PoolValue v = LeasedFromRow(rows[0]);
    // The row read from the unused values still carries no CSN; the chip's is set on the copy
    // returned.
    v.csn = csn;
    return v;
}

void Spool::ReleaseLeased(const std::string& pool, const std::string& csn) {
    // Only this chip's row of the pool changes; a chip holding none changes nothing.
    db_.Exec("UPDATE leased SET csn = NULL WHERE pool = ? AND csn = ?", {pool, csn});
}

void Spool::DropLeased(const std::string& pool, const std::string& value) {
    db_.Exec("DELETE FROM leased WHERE pool = ? AND value = ?", {pool, value});
}

std::vector<PoolValue> Spool::UnusedLeased() {
    std::vector<PoolValue> values;
    for (const Row& row : db_.Query(std::string("SELECT ") + kLeasedColumns +
                                    " FROM leased WHERE csn IS NULL ORDER BY pool, ordinal"))
        values.push_back(LeasedFromRow(row));
    return values;
}

int Spool::UnusedCount(const std::string& pool) {
    const auto rows =
        db_.Query("SELECT COUNT(*) FROM leased WHERE pool = ? AND csn IS NULL", {pool});
    return rows.empty() ? 0 : static_cast<int>(CountAt(rows[0], 0));
}

bool Spool::LeaseInUse() {
    return !db_.Query("SELECT 1 FROM leased WHERE csn IS NOT NULL LIMIT 1").empty();
}

// Deletes every row, unused values included.
void Spool::ClearLeased() { db_.Exec("DELETE FROM leased"); }

void Spool::Add(const Attempt& attempt) {
    // An attempt whose uid is spooled already is not added a second time.
    db_.Exec(std::string("INSERT INTO spool (") + kAttemptColumns + ") VALUES (" +
                 kAttemptPlaceholders + ") ON CONFLICT (uid) DO NOTHING",
             AttemptValues(attempt));
}

// sequence grows with each insert, so the lowest is the oldest; the attempt's columns start at
// index 1.
std::optional<std::pair<std::int64_t, Attempt>> Spool::Oldest() {
    const auto rows = db_.Query(std::string("SELECT sequence, ") + kAttemptColumns +
                                " FROM spool ORDER BY sequence LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return std::make_pair(IntegerAt(rows[0], 0), AttemptFromRow(rows[0], 1));
}

void Spool::Remove(std::int64_t sequence) {
    db_.Exec("DELETE FROM spool WHERE sequence = ?", {sequence});
}

std::size_t Spool::Count() {
    const auto rows = db_.Query("SELECT COUNT(*) FROM spool");
    return rows.empty() ? 0 : static_cast<std::size_t>(CountAt(rows[0], 0));
}

}  // namespace ov::ledger
