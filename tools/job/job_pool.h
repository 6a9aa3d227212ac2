#pragma once

#include <string>
#include <vector>

#include "job_status.h"

namespace ov::job {

// ov58xx-job pool add|list|show|retire: the ledger's pools of identities. Raises
// std::invalid_argument for arguments not accepted, LoaderError for a file, a pool or a ledger
// refused.
JobStatus PoolCommand(const std::vector<std::string>& args);

}  // namespace ov::job
