#pragma once

#include <string>
#include <string_view>

#include "ui/language.h"

namespace ov {

// How many lines the log view keeps. A chip's run writes about 25 lines, so a whole batch
// shift (thousands of chips) would grow the view, and the layout the toolkit keeps per line,
// without end; 20 000 lines are the last 800 or so chips, a few megabytes, while the log file
// (download.log) keeps every line. Past the bound the oldest tenth goes at once, so the
// trimming stays rare, and the first line says that lines were dropped.
inline constexpr int kLogViewLines = 20000;

// The lines a view of `lines` lines (its last, empty one included) drops to keep within
// `maxLines`: `drop` lines from line `first` (1 when the view starts with the note, which
// stays), and whether the note is to be put first. `drop` is 0 when nothing goes.
struct LogTrim {
    int first = 0;
    int drop = 0;
    bool addNote = false;
};
LogTrim TrimLogView(int lines, bool startsWithNote, int maxLines);

// The note that starts a view whose oldest lines were dropped.
std::string DroppedLinesNote(int maxLines, Language language);

// Writes exactly the view's text, UTF-8, as a whole new file (a temporary file renamed);
// returns why it could not, empty when it did.
std::string SaveViewText(std::string_view text, const std::string& path);

}  // namespace ov
