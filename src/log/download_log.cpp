/*
 * Writes a run's log file through one AppendFile guarded by a mutex. Open or OpenIn set the path
 * and make its folders, and Reopen empties and opens the file. Each Line, Raw or Record becomes a
 * single write. Only Record reaches the file while it is closed, opening it for one append without
 * emptying it. An open failure is kept in openError_, and the log then drops its lines.
 */
#include "log/download_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "log/text.h"

namespace ov {

DownloadLog::~DownloadLog() { Close(); }

void DownloadLog::Open(const std::string& directory) {
    std::string folder = directory;
    // A directory that already ends in either separator gets none added, so "runs/" becomes
    // "runs/log" and not "runs//log".
    if (!folder.empty() && folder.back() != '/' && folder.back() != LogPathSeparator())
        folder += LogPathSeparator();
    OpenIn(folder + "log");
}

void DownloadLog::OpenIn(const std::string& folder) {
    // Every missing folder on the way is made: a gang keeps one log folder per port.
    MakeLogFolders(folder);
    path_ = folder + LogPathSeparator() + "download.log";
    Reopen();
    Raw("file log\n");
}

bool DownloadLog::OpenFile(AppendFile& file, bool truncate, std::string* error) const {
    const int cause = file.Open(path_, truncate);
    // Success, or a failure whose cause no caller asked for, needs no message.
    if (cause == 0 || !error) return cause == 0;
    if (cause == ELOOP)
        *error = "the log file " + path_ +
                 " is a symbolic link: it is not followed, and no log is written to it";
    else
        *error = "the log file " + path_ + " cannot be opened: " + std::strerror(cause);
    return false;
}

void DownloadLog::Reopen() {
    // Close takes the lock itself, so it must run before this function's lock is taken, because
    // std::mutex is not recursive.
    Close();
    if (path_.empty()) return;
    openError_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    OpenFile(file_, true, &openError_);
}

void DownloadLog::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.Close();
}

void DownloadLog::Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.Write(text.data(), text.size());
}

void DownloadLog::Line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The message is measured first with a copy of the arguments, because a vsnprintf call uses up
    // the va_list it is given.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> message(size > 0 ? size + 1 : 1, '\0');
    if (size > 0) std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    Line(std::string(message.data()));
}

void DownloadLog::Line(const std::string& message) { Write(LogPrefix(NowLocal()) + message); }

void DownloadLog::Raw(const std::string& text) { Write(text); }

void DownloadLog::Record(const std::string& message) {
    const std::string line = LogPrefix(NowLocal()) + message;
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.IsOpen()) {
        file_.Write(line.data(), line.size());
        return;
    }
    // A log that was never opened has no path, so Record drops the line like every other write.
    if (path_.empty()) return;
    AppendFile once;
    if (OpenFile(once, false, nullptr)) once.Write(line.data(), line.size());
}

}  // namespace ov
