/*
 * Compares the output path with each non-empty input path in two ways: by file identity through
 * SameFile, and by comparing resolved paths. The first match raises a LoaderError of kind Run that
 * names the output, the input's role and path, and the consequence.
 */
#include "signing/output_guard.h"

#include "common/file_util.h"
#include "common/loader_error.h"

namespace ov {

void RefuseOutputAmongInputs(const std::string& output, const std::vector<SigningInput>& inputs,
                             const std::string& outputName, const std::string& consequence) {
    // Resolved once, outside the loop.
    const std::string outputResolved = ResolvedPath(output);
    for (const auto& [role, path] : inputs) {
        // An empty path stands for an input that is not set.
        if (path.empty()) continue;
        if (SameFile(path, output) || ResolvedPath(path) == outputResolved)
            throw LoaderError(outputName + " " + output + " is " + role + " " + path + ": " +
                                  consequence + "; choose another output file",
                              {}, ErrorKind::Run);
    }
}

}  // namespace ov
