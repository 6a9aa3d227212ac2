#pragma once

#include <string>

namespace ov::job {

// A new folder under $TMPDIR (else /tmp) that only this user may enter (mode 0700), removed with
// everything in it when the object goes. Raises LoaderError when it cannot be made.
class PrivateFolder {
  public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace ov::job
