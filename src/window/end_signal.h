#pragma once

namespace ov {

// What the operator hears when a run ends: one beep for a verified chip, three quick ones for a
// failure, through the windowing system's bell (QApplication::beep), which needs no sound server
// and no file. None when the signal is off or the run was stopped.
enum class EndSignal { None, Success, Failure };

void PlayEndSignal(EndSignal signal);

}  // namespace ov
