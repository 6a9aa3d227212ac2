#pragma once

#include <vector>

#include "ui/drop_choice.h"

class QMimeData;

namespace ov {

// The files a drag carries: each URL as a local path (empty for anything else) and whether
// it names a regular file.
std::vector<DroppedFile> DroppedFiles(const QMimeData& data);

}  // namespace ov
