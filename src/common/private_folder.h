#pragma once

#include <string>

namespace ov {

// A new folder under $TMPDIR (else /tmp) that only this user may enter (mode 0700), removed with
// everything in it when the object goes: where a tool unpacks or converts what it works on, so
// nothing is written beside the operator's files. `prefix` starts its name ("ov58xx-job").
// Raises LoaderError when it cannot be made.
class PrivateFolder {
  public:
    explicit PrivateFolder(const char* prefix = "ov58xx");
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace ov
