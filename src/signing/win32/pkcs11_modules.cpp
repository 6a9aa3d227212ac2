#include "signing/pkcs11_modules.h"

#include <windows.h>

#include "common/loader_error.h"
#include "common/win32/wide.h"

namespace ov {

namespace {

LoaderError Fail(const std::string& text, const std::string& cause = {}) {
    return LoaderError(text, cause, ErrorKind::Key);
}

// The full path, so that the DLLs the module needs are looked for beside it first: a token
// maker's module often brings its own.
std::wstring FullPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

}  // namespace

struct Pkcs11Modules::Impl {
    ~Impl() {
        if (initialised) module->C_Finalize(nullptr);
        if (library != nullptr) ::FreeLibrary(library);
    }
    HMODULE library = nullptr;
    CK_FUNCTION_LIST* module = nullptr;
    bool initialised = false;  // by this process's C_Initialize, so finalised here
};

Pkcs11Modules::Pkcs11Modules(const std::string& path, const std::string& name)
    : impl_(std::make_unique<Impl>()) {
    if (path.empty())
        throw Fail((name.empty() ? std::string("no PKCS#11 module given")
                                 : "the PKCS#11 module '" + name + "' cannot be found by name") +
                   ": Windows keeps no list of PKCS#11 modules; give the token maker's DLL with "
                   "module-path= in the URI or --module");
    // A module that cannot be loaded is reported here, never in a message box of the system's
    // that a signing without an operator would wait on.
    DWORD savedMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &savedMode);
    impl_->library = ::LoadLibraryExW(FullPath(win32::Wide(path)).c_str(), nullptr,
                                      LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD loadError = ::GetLastError();
    ::SetThreadErrorMode(savedMode, nullptr);
    if (impl_->library == nullptr)
        throw Fail("cannot load the PKCS#11 module " + path, win32::Win32ErrorText(loadError));
    // FARPROC is a function of no arguments: go through the generic function pointer type.
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(
        reinterpret_cast<void (*)()>(::GetProcAddress(impl_->library, "C_GetFunctionList")));
    if (getList == nullptr)
        throw Fail("cannot load the PKCS#11 module " + path,
                   "it has no C_GetFunctionList: not a PKCS#11 module");
    CK_RV rv = getList(&impl_->module);
    if (rv != CKR_OK || impl_->module == nullptr)
        throw Fail("cannot load the PKCS#11 module " + path,
                   Pkcs11Cause("C_GetFunctionList", rv != CKR_OK ? rv : CKR_GENERAL_ERROR));
    // The module may start threads and lock with the system's own primitives.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    rv = impl_->module->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        throw Fail("cannot start the PKCS#11 module " + path, Pkcs11Cause("C_Initialize", rv));
    // Already initialised: another part of this process uses it and finalises it.
    impl_->initialised = rv == CKR_OK;
    list_ = {impl_->module};
}

Pkcs11Modules::~Pkcs11Modules() = default;

}  // namespace ov
