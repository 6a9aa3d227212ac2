/*
 * Gives the pool commands their entry points on a ledger named by URL. Each opens the database,
 * runs one pool operation and turns a PoolError into a LoaderError of kind Settings that names the
 * ledger with its URL redacted. The two writers open through OpenToWrite, so the schema is brought
 * up before anything is written. The two readers use OpenToRead and treat a ledger below version 3
 * as holding no pools.
 */
#include "ledger/pool_admin.h"

#include <chrono>

#include "ledger/as_ledger_error.h"
#include "ledger/ledger_reader.h"
#include "ledger/ledger_url.h"
#include "ledger/schema.h"
#include "ledger/utc_time.h"

namespace ov::ledger {

namespace {

// The work, with a pool refused said as the ledger's answer.
template <typename Work>
auto OnPools(const std::string& url, const char* failed, Work&& work) {
    // Only this redacted form of the URL reaches an error message.
    const std::string name = RedactedUrl(url);
    try {
        return AsLedgerError(name, failed, work);
    } catch (const PoolError& e) {
        throw LoaderError(ErrorKind::Settings, "The ledger " + name + ": " + e.what());
    }
}

std::string Now() { return UtcTime(std::chrono::system_clock::now()); }

// A database opened to change its pools, its tables brought up to date.
std::unique_ptr<Database> OpenToWrite(const std::string& url) {
    std::unique_ptr<Database> db = OpenDatabase(url);
    // Runs before any pool write, so a ledger made before pools existed gets its pool tables
    // first.
    EnsureSchema(*db);
    return db;
}

}  // namespace

Pool AddPoolTo(const std::string& url, const PoolSpec& spec) {
    return OnPools(url, "written", [&] {
        const auto db = OpenToWrite(url);
        AddPool(*db, spec, Now());
        // Read back after the insert so the caller gets the stored row, with its created time and
        // next value.
        return *FindPool(*db, spec.name);
    });
}

std::vector<PoolFigures> PoolsIn(const std::string& url) {
    // Opened before OnPools is called, so a failure while opening is not caught by its PoolError
    // handler.
    const LedgerToRead ledger = OpenToRead(url);
    return OnPools(url, "read", [&] {
        std::vector<PoolFigures> figures;
        // A ledger below version 3 has no pool tables, so it gives an empty list rather than a
        // failing query.
        if (ledger.version < 3) return figures;
        for (const Pool& pool : AllPools(*ledger.db))
            figures.push_back(CountPool(*ledger.db, pool));
        return figures;
    });
}

PoolFigures PoolIn(const std::string& url, const std::string& name) {
    const LedgerToRead ledger = OpenToRead(url);
    return OnPools(url, "read", [&] {
        const std::optional<Pool> pool =
            ledger.version < 3 ? std::nullopt : FindPool(*ledger.db, name);
        if (!pool) throw PoolError("it has no pool " + name);
        return CountPool(*ledger.db, *pool);
    });
}

Pool RetirePoolIn(const std::string& url, const std::string& name) {
    return OnPools(url, "written", [&] {
        const auto db = OpenToWrite(url);
        // RetirePool throws PoolError when there is no such pool, so the dereference below runs
        // only for a pool that exists.
        RetirePool(*db, name, Now());
        return *FindPool(*db, name);
    });
}

}  // namespace ov::ledger
