#pragma once

#include <string>
#include <vector>

#include "job_status.h"

namespace ov::job {

// ov58xx-job report: the ledger's figures per job and station (or one chip's history) as a
// table, CSV or JSON. Raises std::invalid_argument for arguments not accepted, LoaderError for a
// ledger that cannot be read.
JobStatus ReportCommand(const std::vector<std::string>& args);

}  // namespace ov::job
