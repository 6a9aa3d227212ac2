#include "common/private_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "common/loader_error.h"

namespace ov {

PrivateFolder::PrivateFolder(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw LoaderError(ErrorKind::Run, "cannot make a temporary folder", SystemCause(pattern));
    path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace ov
