#pragma once

namespace ov {

// What the operator hears when a run ends: one beep for a verified chip, three quick ones for a
// failure. None when the signal is off or the run was stopped.
enum class EndSignal { None, Success, Failure };

inline constexpr int kFailureBeeps = 3;
inline constexpr int kBeepGapMs = 180;  // apart enough to be heard as three

}  // namespace ov
