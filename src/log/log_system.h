#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace ov {

// What the log needs of the system, on POSIX and on Windows: the calendar, its folders and a file
// written only at its end. Paths are UTF-8.

// The calendar fields of a time, in the local time zone and in UTC.
std::tm LocalCalendar(std::time_t time);
std::tm UtcCalendar(std::time_t time);

// The separator of path parts: '/' on POSIX, '\\' on Windows (which takes '/' too).
char LogPathSeparator();

// Makes every missing folder on the way to `folder` and `folder` itself.
void MakeLogFolders(const std::string& folder);

// A file written only at its end (a log), made when missing and never opened through a link:
// a link in its place is refused with ELOOP. Not thread-safe: its owner serialises.
class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path`, emptied first when `truncate`; 0, or the errno of the failure.
    int Open(const std::string& path, bool truncate);
    bool IsOpen() const { return handle_ != -1; }
    // Writes all of it, or as much as the file takes; a failed write is not retried.
    void Write(const char* data, std::size_t size);
    void Close();

  private:
    std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace ov
