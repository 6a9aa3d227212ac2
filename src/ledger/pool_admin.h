#pragma once

#include <string>
#include <vector>

#include "ledger/pools.h"

namespace ov::ledger {

// The pools of the ledger at `url`, as `ov58xx-job pool` keeps them. Each raises LoaderError
// (kind Settings) naming the ledger (its password hidden) and why: it cannot be reached or read,
// it has a pool of that name already, or none.

// Adds a pool, making the ledger (as a station does) or bringing an older one up to date first.
Pool AddPoolTo(const std::string& url, const PoolSpec& spec);
// Read only; a ledger made before pools existed has none.
std::vector<PoolFigures> PoolsIn(const std::string& url);
PoolFigures PoolIn(const std::string& url, const std::string& name);
// The pool gives no more values; a chip that holds one still gets it again.
Pool RetirePoolIn(const std::string& url, const std::string& name);

}  // namespace ov::ledger
