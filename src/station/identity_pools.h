#pragma once

#include <string>

#include "image/identity_layout.h"

namespace ov::station {

// The pools a job's identity layout names, as the ledger at `url` has them: each there, not
// retired, and its values fitting the fields that name it. Raises LoaderError (kind Settings)
// naming the pool and the ledger, or `layoutName` and the field that cannot hold the values:
// `create --ledger` refuses such a job, and a station refuses to start it before any value is
// taken for a chip.
void CheckIdentityPools(const IdentityLayout& layout, const std::string& layoutName,
                        const std::string& url);

}  // namespace ov::station
