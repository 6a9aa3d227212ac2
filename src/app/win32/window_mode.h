#pragma once

#include <string>
#include <vector>

namespace ov::win32 {

// The operator's dialog until it closes; window mode ends with 0, however its runs ended.
int RunWindow();

// -d: the dialog shows the command line's run, and the console still gets its log; ends with
// the run's exit code.
int RunShown(const std::vector<std::string>& args);

}  // namespace ov::win32
