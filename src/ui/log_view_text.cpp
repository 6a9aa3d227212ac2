/*
 * Works out how many lines the log view drops and whether the note goes first, builds that note in
 * the chosen language, and saves the view's text through an atomic writer.
 */
#include "ui/log_view_text.h"

#include <cerrno>
#include <cstring>

#include "common/file_util.h"
#include "ui/bench_texts.h"

namespace ov {

LogTrim TrimLogView(int lines, bool startsWithNote, int maxLines) {
    LogTrim trim;
    // A bound below 2 leaves no room for both the note and a line, so nothing is trimmed.
    if (maxLines < 2 || lines <= maxLines) return trim;
    trim.first = startsWithNote ? 1 : 0;
    // The note and nine tenths of the bound stay.
    const int keep = maxLines - 1 - (maxLines - 1) / 10;
    const int drop = lines - trim.first - keep;
    if (drop <= 0) return trim;
    trim.drop = drop;
    trim.addNote = !startsWithNote;
    return trim;
}

std::string DroppedLinesNote(int maxLines, Language language) {
    std::string note = bench::kOlderLinesDropped.In(language);
    const auto at = note.find("%1");
    if (at != std::string::npos) note.replace(at, 2, std::to_string(maxLines));
    return note;
}

std::string SaveViewText(std::string_view text, const std::string& path) {
    AtomicFileWriter writer(path);
    if (writer.IsOpen() && writer.Write(text.data(), text.size()) && writer.Commit()) return {};
    // When the writer reports no errno, the message for EIO is used.
    return path + ": " + std::strerror(writer.Error() != 0 ? writer.Error() : EIO);
}

}  // namespace ov
