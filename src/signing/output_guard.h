#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ov {

// One file signing reads: what it is ("the image") and its path.
using SigningInput = std::pair<std::string, std::string>;

// Raises LoaderError (kind Run) when the output is one of the inputs: the same path, the same
// file by another name (a hard link, a symbolic link, "./" or ".." in the path), or where the
// input will be. Signing replaces its output, so such an output would destroy what it reads;
// another writer names itself and what it would do ("--results", "the results would be
// appended to it").
void RefuseOutputAmongInputs(const std::string& output, const std::vector<SigningInput>& inputs,
                             const std::string& outputName = "The output",
                             const std::string& consequence = "signing would replace it");

}  // namespace ov
