#pragma once

#include <string>

namespace ov {

// A writer's temporary file is named after its target: the target's name, this, then six
// letters or digits.
inline constexpr char kTemporaryInfix[] = ".tmp-";
inline constexpr std::size_t kTemporaryTail = 6;

// True for a name a writer of the file whose temporary names start with `prefix` makes.
bool IsTemporaryName(const std::string& name, const std::string& prefix);

}  // namespace ov
