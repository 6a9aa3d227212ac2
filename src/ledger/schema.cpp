#include "ledger/schema.h"

#include <chrono>
#include <functional>
#include <vector>

#include "ledger/attempt.h"
#include "ledger/utc_time.h"

namespace ov::ledger {

namespace {

// Migrations, each from the version before it.
std::vector<std::string> Step(Database& db, int version) {
    switch (version) {
        case 1:
            return {"CREATE TABLE attempts (id " + db.AutoIdColumn() + ", " +
                        AttemptColumnsDdl(db) + ")",
                    "CREATE TABLE claims (job_sha256 TEXT NOT NULL, csn TEXT NOT NULL, "
                    "station TEXT NOT NULL, run BIGINT NOT NULL, time TEXT NOT NULL, "
                    "PRIMARY KEY (job_sha256, csn))"};
        case 2:
            // --once and the quota look chips up by job; the report reads a job's stations.
            return {"CREATE INDEX attempts_job_csn ON attempts (job_sha256, csn, outcome)",
                    "CREATE INDEX attempts_job_station ON attempts (job_sha256, station)"};
        case 3:
            // Pools of identities. A value bound to a chip has its CSN; a free or leased one has
            // none. Within a pool a value and a chip are each bound once.
            return {
                "CREATE TABLE pools (name TEXT NOT NULL PRIMARY KEY, kind TEXT NOT NULL, "
                "format TEXT NOT NULL, first_value BIGINT NOT NULL, last_value BIGINT NOT "
                "NULL, per_chip BIGINT NOT NULL, value_bytes BIGINT NOT NULL, next_value "
                "BIGINT NOT NULL, created TEXT NOT NULL, retired TEXT)",
                "CREATE TABLE pool_values (pool TEXT NOT NULL REFERENCES pools (name), "
                "value TEXT NOT NULL, ordinal BIGINT NOT NULL, state TEXT NOT NULL CHECK "
                "(state IN ('free', 'leased', 'reserved', 'written', 'accepted')), csn TEXT, "
                "station TEXT, job_sha256 TEXT, run BIGINT, attempt BIGINT, reserved TEXT, "
                "written TEXT, accepted TEXT, PRIMARY KEY (pool, value), UNIQUE (pool, "
                "ordinal), CHECK ((csn IS NULL) = (state IN ('free', 'leased'))))",
                "CREATE UNIQUE INDEX pool_values_chip ON pool_values (pool, csn) WHERE csn "
                "IS NOT NULL",
                "CREATE INDEX pool_values_state ON pool_values (pool, state, ordinal)",
                "CREATE INDEX pool_values_csn ON pool_values (csn)",
                // The values an attempt's chip was given, named by its end.
                "ALTER TABLE attempts ADD COLUMN identity TEXT NOT NULL DEFAULT ''"};
        default:
            return {};
    }
}

}  // namespace

int SchemaVersionOf(Database& db) {
    const auto rows = db.Query("SELECT MAX(version) FROM schema_version");
    if (rows.empty() || !rows[0][0]) return 0;
    return std::stoi(*rows[0][0]);
}

void EnsureSchema(Database& db) {
    Transaction transaction(db, LockKey("ov58xx ledger schema"));
    db.Exec(
        "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL PRIMARY KEY, "
        "applied TEXT NOT NULL)");
    const int version = SchemaVersionOf(db);
    if (version > kSchemaVersion)
        throw SchemaError("its tables are of version " + std::to_string(version) +
                          ", made by a newer program; this one knows versions up to " +
                          std::to_string(kSchemaVersion));
    for (int next = version + 1; next <= kSchemaVersion; ++next) {
        for (const std::string& sql : Step(db, next)) db.Exec(sql);
        db.Exec("INSERT INTO schema_version (version, applied) VALUES (?, ?)",
                {std::int64_t{next}, UtcTime(std::chrono::system_clock::now())});
    }
    transaction.Commit();
}

}  // namespace ov::ledger
