/*
 * POSIX versions of what the log needs from the system: reentrant calendar conversions, folders
 * made one path part at a time, and an append-only descriptor. The descriptor is opened with
 * O_NOFOLLOW, so a symbolic link in the file's place fails with ELOOP.
 */
#include "log/log_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ov {

std::tm LocalCalendar(std::time_t time) {
    std::tm tm{};
    ::localtime_r(&time, &tm);
    return tm;
}

std::tm UtcCalendar(std::time_t time) {
    std::tm tm{};
    ::gmtime_r(&time, &tm);
    return tm;
}

char LogPathSeparator() { return '/'; }

void MakeLogFolders(const std::string& folder) {
    // The search starts at 1 so a leading "/" gives no empty first part: for "/a/b" the parts
    // tried are "/a" and then "/a/b".
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        struct stat st;
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ::mkdir(part.c_str(), 0777);
        if (at == std::string::npos) break;
    }
}

int AppendFile::Open(const std::string& path, bool truncate) {
    Close();
    const int fd = ::open(
        path.c_str(),
        (truncate ? O_TRUNC : 0) | O_CREAT | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

void AppendFile::Write(const char* data, std::size_t size) {
    if (handle_ == -1) return;
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(handle_), data, size);
}

void AppendFile::Close() {
    if (handle_ == -1) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace ov
