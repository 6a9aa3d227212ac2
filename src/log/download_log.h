#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "log/log_system.h"

// The C99 printf that MinGW's stdio gives on Windows is checked by its own archetype there.
#ifdef __MINGW_PRINTF_FORMAT
#define OV_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define OV_PRINTF_FORMAT printf
#endif

namespace ov {

// The log file "log/download.log" of one window (or one port of a gang): the inner working
// of a run. Emptied at every download start and closed at every end; lines written while it
// is closed are dropped, except those given to Record. Writes are unbuffered so a crash loses
// nothing. A log that was never opened drops everything (the signing tool has none). Every line
// is one write to a file opened for appending: a second loader that empties the same file
// leaves neither holes nor torn lines. The file is never opened through a symbolic link: one
// planted there would have the log empty whatever file it names.
class DownloadLog {
  public:
    DownloadLog() = default;
    ~DownloadLog();
    DownloadLog(const DownloadLog&) = delete;
    DownloadLog& operator=(const DownloadLog&) = delete;

    // Creates "log" under the directory when missing, empties the file, writes "file log".
    void Open(const std::string& directory);
    // The same with the log's own folder named: `folder`/download.log (a gang's port).
    void OpenIn(const std::string& folder);
    // Empties the file and writes to it again.
    void Reopen();
    void Close();

    // A time-stamped line; `format` works like printf. The message carries its own "\n".
    void Line(const char* format, ...) __attribute__((format(OV_PRINTF_FORMAT, 2, 3)));
    // A time-stamped line written literally: a "%" in a path stays a "%".
    void Line(const std::string& message);
    // Written without the time stamp.
    void Raw(const std::string& text);
    // A time-stamped line that must reach the file even after the run has closed it: why a
    // run ended. Appends when the file is closed.
    void Record(const std::string& message);

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return file_.IsOpen(); }
    // Why the file could not be opened the last time it was tried ("the log file … is a
    // symbolic link: …"), or empty. The log then drops its lines and the run goes on.
    const std::string& OpenError() const { return openError_; }

  private:
    void Write(const std::string& text);

    // Opens `file` on the log's path, never through a link; says why it could not.
    bool OpenFile(AppendFile& file, bool truncate, std::string* error) const;

    std::string path_;
    std::string openError_;
    AppendFile file_;
    // Lines come from the event thread; the lock keeps a stray writer from tearing one.
    std::mutex mutex_;
};

}  // namespace ov
