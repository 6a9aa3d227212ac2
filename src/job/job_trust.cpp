// The public keys a station trusts: files it is given, or a folder its settings name.
#include <algorithm>
#include <memory>
#include <utility>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "job/job_file.h"
#include "settings/ini_file.h"

namespace ov::job {

// Non-.pem entries are skipped, including one named just ".pem", as are entries that are not
// regular files. The list is sorted so that keys are always tried in the same order.
std::vector<std::string> TrustedKeysIn(const std::string& folder) {
    const auto names = FolderEntries(folder);
    if (!names)
        throw LoaderError(ErrorKind::Key, "cannot read the folder of trusted keys " + folder,
                          SystemCause(folder));
    std::vector<std::string> keys;
    for (const std::string& name : *names) {
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".pem") != 0) continue;
        const std::string path = folder + PathSeparator() + name;
        if (IsRegularFile(path)) keys.push_back(path);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A relative folder is taken beside the settings file: "C:/station/loader.ini" with "keys" gives
// "C:/station/keys". An empty or absolute value is returned unchanged.
std::string TrustFolderSetting(const std::string& iniPath) {
    const std::string folder = ReadIniString(iniPath, kFactorySection, kTrustFolderKey);
    // A folder from the root of a drive ("\keys" on Windows) is no folder beside the file either.
    if (folder.empty() || IsAbsolutePath(folder) || folder[0] == '/' ||
        folder[0] == PathSeparator())
        return folder;
    const auto slash = iniPath.find_last_of(std::string("/") + PathSeparator());
    // A settings path with no separator leaves the folder relative to the working directory.
    return slash == std::string::npos ? folder : iniPath.substr(0, slash + 1) + folder;
}

NoTrustedKey::NoTrustedKey(const std::string& iniPath, std::string folder)
    : LoaderError(ErrorKind::Key,
                  folder.empty()
                      ? "no key is trusted: give --trust KEY.pem, or set TrustFolder in "
                        "the section [Factory] of " +
                            iniPath
                      : "no key is trusted: the trust folder " + folder + " holds no .pem file"),
      folder_(std::move(folder)) {}

// Keys given on the command line replace the trust folder entirely, and the folder is then not
// read at all.
std::vector<std::string> TrustedKeys(const std::vector<std::string>& given,
                                     const std::string& iniPath) {
    if (!given.empty()) return given;
    const std::string folder = TrustFolderSetting(iniPath);
    // An unset folder and a folder holding no .pem file both throw NoTrustedKey, with different
    // messages.
    if (folder.empty()) throw NoTrustedKey(iniPath, folder);
    std::vector<std::string> keys = TrustedKeysIn(folder);
    if (keys.empty()) throw NoTrustedKey(iniPath, folder);
    return keys;
}

std::unique_ptr<OpenedJob> OpenTrustedJob(const std::string& path,
                                          const std::vector<std::string>& givenKeys,
                                          const std::string& iniPath) {
    return OpenJob(path, TrustedKeys(givenKeys, iniPath));
}

}  // namespace ov::job
