#include "common/program_directory.h"

#include <windows.h>
// After windows.h: it needs its types.
#include <shlobj.h>

#include "common/file_util.h"
#include "common/win32/wide.h"

namespace ov {

namespace {

// Whether a new file can be made in `folder`: an install under Program Files is readable by
// everyone and writable by none, and the only sure test is to try.
bool CanWriteIn(const std::string& folder) {
    const std::wstring probe = win32::Wide(folder + "\\ov58xx-write-test.tmp");
    const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

}  // namespace

std::string ProgramDirectory() {
    const wchar_t* home = ::_wgetenv(L"OV58XX_LOADER_HOME");
    if (home != nullptr && *home != L'\0') {
        const std::string dir = win32::Utf8(home);
        MakeFolders(dir);
        return dir;
    }
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) break;
        if (n < exe.size()) {
            exe.resize(n);
            const std::string path = win32::Utf8(exe);
            const std::string dir = path.substr(0, path.find_last_of("\\/"));
            if (!dir.empty() && CanWriteIn(dir)) return dir;
            break;
        }
        exe.resize(exe.size() * 2);
    }
    wchar_t* local = nullptr;
    std::string dir;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local) == S_OK)
        dir = win32::Utf8(local) + "\\ov58xx-loader";
    ::CoTaskMemFree(local);
    if (dir.empty()) dir = TemporaryFolder() + "\\ov58xx-loader";
    MakeFolders(dir);
    return dir;
}

}  // namespace ov
