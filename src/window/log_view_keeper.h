#pragma once

#include <QString>
#include <string>

#include "ui/language.h"

class QPlainTextEdit;

namespace ov {

// How many lines the log view keeps. A chip's run writes about 25 lines, so a whole batch
// shift (thousands of chips) would grow the view, and the layout Qt keeps per line, without
// end; 20 000 lines are the last 800 or so chips, a few megabytes, while the log file
// (download.log) keeps every line. Past the bound the oldest tenth goes at once, so the
// trimming stays rare, and the first line says that lines were dropped.
inline constexpr int kLogViewLines = 20000;

// Appends an entry (line ends "\n") at the end of the view and keeps it within `maxLines`
// lines, the note about dropped lines included.
void AppendBounded(QPlainTextEdit& view, const QString& entry, int maxLines, Language language);

// The note that starts a view whose oldest lines were dropped.
QString DroppedLinesNote(int maxLines, Language language);

// Writes exactly the view's text, UTF-8, as a whole new file (a temporary file renamed);
// returns why it could not, empty when it did.
std::string SaveViewText(const QPlainTextEdit& view, const std::string& path);

}  // namespace ov
