/*
 * Ties a fresh temporary folder to the object's life: made in the constructor, removed whole in
 * the destructor.
 */
#include "common/private_folder.h"

#include <filesystem>

#include "common/file_util.h"
#include "common/loader_error.h"

namespace ov {

PrivateFolder::PrivateFolder(const char* prefix) {
    const std::string start = TemporaryFolder() + PathSeparator() + prefix + "-";
    path_ = MakeUniqueFolder(start);
    if (path_.empty())
        throw LoaderError(ErrorKind::Run, "cannot make a temporary folder",
                          SystemCause(start + "XXXXXX"));
}

PrivateFolder::~PrivateFolder() {
    // This form of remove_all reports through the error code, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(PathOf(path_), ignored);
}

}  // namespace ov
