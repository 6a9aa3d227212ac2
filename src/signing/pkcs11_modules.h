#pragma once

#include <memory>
#include <string>
#include <vector>

#include "signing/cryptoki.h"

namespace ov {

// The PKCS#11 modules a token is looked for in: loaded and initialised here, finalised and
// unloaded when this goes. The system's side is in posix/ (through p11-kit) and win32/ (the
// token maker's DLL).
class Pkcs11Modules {
  public:
    // The module at `path` (UTF-8) when one is given. Else the modules the system is configured
    // with: p11-kit's on Linux, only the one named `name` when a name is given; Windows keeps
    // no such list, so there a path is needed. Failures are LoaderErrors of kind Key naming the
    // module, with the system's or the module's reason as their cause.
    Pkcs11Modules(const std::string& path, const std::string& name);
    ~Pkcs11Modules();
    Pkcs11Modules(const Pkcs11Modules&) = delete;
    Pkcs11Modules& operator=(const Pkcs11Modules&) = delete;

    const std::vector<CK_FUNCTION_LIST*>& List() const { return list_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<CK_FUNCTION_LIST*> list_;
};

}  // namespace ov
