#pragma once

#include <string>
#include <vector>

#include "job_status.h"

namespace ov::job {

// ov58xx-job load: writes into the ledger the ends a station could write nowhere (the JSON
// lines it printed on stderr; every other line of that text is passed over). Raises
// std::invalid_argument for arguments not accepted, LoaderError for a file or a line that cannot
// be read (nothing is then written) or a ledger that cannot be written.
JobStatus LoadCommand(const std::vector<std::string>& args);

}  // namespace ov::job
