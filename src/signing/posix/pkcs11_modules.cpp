/*
 * Opens the PKCS#11 modules a token search goes through. This is either the one module at a given
 * path, loaded and initialised on its own, or p11-kit's configured modules, initialised together
 * and narrowed to those with the given configured name. Impl keeps the handles that were used, so
 * its destructor finalises and releases exactly those, while list_ holds the function lists in
 * use.
 */
#include "signing/pkcs11_modules.h"

#include <p11-kit/p11-kit.h>

#include <cstdlib>

#include "common/loader_error.h"

namespace ov {

namespace {

LoaderError Fail(const std::string& text, const char* why) {
    return LoaderError(text, why != nullptr ? why : "", ErrorKind::Key);
}

// The name p11-kit's configuration gives a module ("softhsm2" for softhsm2.module).
std::string ConfiguredName(CK_FUNCTION_LIST* module) {
    char* name = p11_kit_module_get_name(module);
    std::string text = name != nullptr ? name : "";
    std::free(name);
    return text;
}

}  // namespace

struct Pkcs11Modules::Impl {
    // Configured modules are finalised and released together. A module loaded by path is finalised
    // only if its C_Initialize succeeded, and is then released.
    ~Impl() {
        if (configured != nullptr) {
            p11_kit_modules_finalize_and_release(configured);
        } else if (own != nullptr) {
            if (initialised) p11_kit_module_finalize(own);
            p11_kit_module_release(own);
        }
    }
    CK_FUNCTION_LIST** configured = nullptr;  // p11-kit's configured modules, when used
    CK_FUNCTION_LIST* own = nullptr;          // the module loaded by its path, when used
    bool initialised = false;
};

Pkcs11Modules::Pkcs11Modules(const std::string& path, const std::string& name)
    : impl_(std::make_unique<Impl>()) {
    // impl_ exists before this body runs, so a throw after loading still runs ~Impl, which
    // releases the module. initialised stays false when C_Initialize fails, so the module is then
    // not finalised.
    if (!path.empty()) {
        impl_->own = p11_kit_module_load(path.c_str(), 0);
        if (impl_->own == nullptr)
            throw Fail("cannot load the PKCS#11 module " + path, p11_kit_message());
        const CK_RV rv = p11_kit_module_initialize(impl_->own);
        if (rv != CKR_OK)
            throw LoaderError("cannot start the PKCS#11 module " + path,
                              Pkcs11Cause("C_Initialize", rv), ErrorKind::Key);
        impl_->initialised = true;
        list_ = {impl_->own};
        return;
    }
    impl_->configured = p11_kit_modules_load_and_initialize(0);
    if (impl_->configured == nullptr)
        throw Fail("cannot load p11-kit's configured PKCS#11 modules", p11_kit_message());
    // An empty name keeps every configured module. A name that matches none is an error; with no
    // name, an empty configuration leaves list_ empty.
    for (CK_FUNCTION_LIST** m = impl_->configured; *m != nullptr; ++m)
        if (name.empty() || ConfiguredName(*m) == name) list_.push_back(*m);
    if (!name.empty() && list_.empty())
        throw Fail("no PKCS#11 module named '" + name + "' among p11-kit's configured modules",
                   nullptr);
}

Pkcs11Modules::~Pkcs11Modules() = default;

}  // namespace ov
