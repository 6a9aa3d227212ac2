#pragma once

#include <cstdio>
#include <string>

#include "bootsim/boot_loader_sim.h"

namespace ov::sim {

// Writes each additional file the chip received (an erase-only range has no bytes and gets no
// file) into `folder`, made when missing, as CSN-N-ADDRESS.bin ("0123456789ab-1-01ff0000.bin",
// N counting the run's entries from 1). Each file written, or why it could not be, is one line
// on `notes`. False when one could not be written.
bool SaveExtras(const std::vector<ReceivedExtra>& extras, const ChipInfo& chip,
                const std::string& folder, std::FILE* notes);

}  // namespace ov::sim
