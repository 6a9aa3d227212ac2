/*
 * Checks each pool that an identity layout names against the ledger at the given URL, in the order
 * Pools() gives them. The first pool that is retired, or whose values cannot fit the layout,
 * throws a Settings LoaderError and stops the check.
 */
#include "station/identity_pools.h"

#include "common/loader_error.h"
#include "ledger/ledger_url.h"
#include "ledger/pool_admin.h"

namespace ov::station {

void CheckIdentityPools(const IdentityLayout& layout, const std::string& layoutName,
                        const std::string& url) {
    for (const std::string& name : layout.Pools()) {
        const ledger::Pool pool = ledger::PoolIn(url, name).pool;
        if (!pool.retired.empty())
            throw LoaderError(ErrorKind::Settings, "pool " + name + " of the ledger " +
                                                       ledger::RedactedUrl(url) +
                                                       " is retired since " + pool.retired);
        // PoolMisfit is told whether the pool holds MAC values and how wide they are; any message
        // it returns means the pool does not fit.
        if (const auto misfit =
                PoolMisfit(layout, name, pool.kind == ledger::PoolKind::Mac, pool.valueBytes))
            throw LoaderError(ErrorKind::Settings, layoutName + ": " + *misfit);
    }
}

}  // namespace ov::station
