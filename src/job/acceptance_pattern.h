#pragma once

#include <map>
#include <string>
#include <vector>

namespace ov::job {

// The acceptance pattern a chip's banner is checked against: each "{pool}" naming one of the
// chip's pools replaced by its value, as literal text (its regex characters escaped). Braces
// naming no pool of `values` are left as written.
std::string PatternWithValues(const std::string& pattern,
                              const std::map<std::string, std::string>& values);
// The same with a stand-in value for each of `pools`: what `create` checks is a regular
// expression.
std::string PatternForCheck(const std::string& pattern, const std::vector<std::string>& pools);

}  // namespace ov::job
