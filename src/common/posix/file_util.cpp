#include "common/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/temporary_name.h"

namespace ov {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenRegularFile(const std::string& path, std::string& cause) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        cause = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cause = path + ": not a regular file";
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "re");
    if (!file) {
        cause = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

std::string ResolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(folder.c_str(), buffer) != nullptr)
        return std::string(buffer) + (std::string(buffer) == "/" ? "" : "/") + name;
    return path;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string ReadableByOthers(const std::string& path, std::string& modeText) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & (S_IRGRP | S_IROTH))) return {};
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    modeText = mode;
    return (st.st_mode & S_IROTH) ? "others" : "its group";
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // Never inherited by a program the tool starts.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!IsFolder(part)) ::mkdir(part.c_str(), 0777);
        if (at == std::string::npos) break;
    }
    return IsFolder(path);
}

std::optional<std::vector<std::string>> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

std::FILE* CreateNewFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool SyncToDisk(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return ok;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RenameOver(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string MakeUniqueFolder(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

char PathSeparator() { return '/'; }

std::size_t LastPathSeparator(const std::string& path) { return path.rfind('/'); }

int ReadWholeFile(const std::string& path, std::string& text, FileAttributes* attributes) {
    // Without waiting: a FIFO in the file's place must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    int error = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    char buffer[4096];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0) {
        text.clear();
        return error;
    }
    if (attributes != nullptr)
        *attributes = {.mode = static_cast<unsigned>(status.st_mode & 07777),
                       .owner = status.st_uid,
                       .group = status.st_gid,
                       .writable = (status.st_mode & S_IWUSR) != 0};
    return 0;
}

InputFile::InputFile(const std::string& path) {
    // Opened without waiting: a FIFO would block the open until a writer came, and a device
    // (/dev/zero behind a link) never ends. Only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return;
    }
    handle_ = fd;
}

InputFile::~InputFile() {
    if (handle_ != -1) ::close(Fd(handle_));
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (handle_ != -1 && done < count) {
        const ssize_t n = ::pread(Fd(handle_), static_cast<char*>(buffer) + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed_ = true;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::optional<std::uint64_t> InputFile::Size() {
    if (handle_ == -1) return std::nullopt;
    struct stat st;
    if (::fstat(Fd(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

AtomicFileWriter::AtomicFileWriter(std::string target) : target_(std::move(target)) {
    // What a writer of this file killed earlier left (a signed image, a converted HEX file, the
    // settings) goes before the next one is written.
    RemoveLeftovers(target_);
    std::vector<char> name(target_.begin(), target_.end());
    name.insert(name.end(), kTemporaryInfix, kTemporaryInfix + sizeof(kTemporaryInfix) - 1);
    name.insert(name.end(), kTemporaryTail, 'X');
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        RecordError();
        return;
    }
    tempPath_ = name.data();
    // Locked at once and until the rename: RemoveLeftovers takes only files nobody holds. A
    // file system without locks leaves the file unguarded, which is no reason not to write.
    ::flock(fd, LOCK_EX);
    lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Keep the permissions an ordinary new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        RecordError();
        ::close(fd);
        ::unlink(tempPath_.c_str());
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    if (lock_ >= 0) ::close(Fd(lock_));
}

void AtomicFileWriter::KeepAttributes(const FileAttributes& attributes) { keep_ = attributes; }

bool AtomicFileWriter::Write(const void* data, std::size_t count) {
    if (file_ == nullptr || failed_) return false;
    if (count > 0 && std::fwrite(data, 1, count, file_) != count) {
        failed_ = true;
        RecordError();
    }
    return !failed_;
}

bool AtomicFileWriter::Commit() {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
    if (ok && keep_) {
        // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        if (::fchown(fileno(file_), keep_->owner, keep_->group) != 0) {
            // Not ours to give: the file becomes this user's, which is all an ordinary user can do.
        }
        ok = ::fchmod(fileno(file_), keep_->mode) == 0;
    }
    ok = ok && ::fsync(fileno(file_)) == 0;
    if (!ok) RecordError();
    if (std::fclose(file_) != 0) {
        RecordError();
        ok = false;
    }
    file_ = nullptr;
    if (ok && ::rename(tempPath_.c_str(), target_.c_str()) == 0) {
        committed_ = true;
        return true;
    }
    RecordError();
    return false;
}

void AtomicFileWriter::RemoveLeftovers(const std::string& target) {
    // A writer holds its temporary file locked for as long as it lives, and the kernel drops
    // the lock when it dies, however it dies; so a lock we can take marks a file nobody will
    // rename any more. Neither the file's age (a slow save is not a dead one) nor a process
    // number (reused, and foreign in another PID namespace) says that as surely. Only the names
    // a writer makes are looked at, only regular files of this user are removed, and a file is
    // removed only while we hold its lock and the name still leads to it. A writer that had
    // created its file but not yet locked it loses the file, fails its rename and says so; the
    // target stays whole either way.
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : target.substr(0, slash);
    const std::string prefix =
        target.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryInfix;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name, prefix)) continue;
        // Never through a link, never waiting on a FIFO.
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

void AtomicFileWriter::RecordError() {
    // The first failure is the cause; later steps fail only because of it. A step that set
    // no errno still has to read as a failure.
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace ov
