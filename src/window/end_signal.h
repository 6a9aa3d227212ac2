#pragma once

#include "ui/end_signal.h"

namespace ov {

// Makes the end heard through the windowing system's bell (QApplication::beep), which needs no
// sound server and no file.
void PlayEndSignal(EndSignal signal);

}  // namespace ov
