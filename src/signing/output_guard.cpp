#include "signing/output_guard.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "common/loader_error.h"

namespace ov {

namespace {

// The path with every link and "." or ".." resolved; for a file not there yet, its folder
// resolved and its name kept.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(folder.c_str(), buffer) != nullptr)
        return std::string(buffer) + (std::string(buffer) == "/" ? "" : "/") + name;
    return path;
}

}  // namespace

void RefuseOutputAmongInputs(const std::string& output, const std::vector<SigningInput>& inputs,
                             const std::string& outputName, const std::string& consequence) {
    struct stat out {};
    const bool outputExists = ::stat(output.c_str(), &out) == 0;
    const std::string outputResolved = Resolved(output);
    for (const auto& [role, path] : inputs) {
        if (path.empty()) continue;
        struct stat in {};
        const bool sameFile = outputExists && ::stat(path.c_str(), &in) == 0 &&
                              in.st_dev == out.st_dev && in.st_ino == out.st_ino;
        if (sameFile || Resolved(path) == outputResolved)
            throw LoaderError(outputName + " " + output + " is " + role + " " + path + ": " +
                                  consequence + "; choose another output file",
                              {}, ErrorKind::Run);
    }
}

}  // namespace ov
