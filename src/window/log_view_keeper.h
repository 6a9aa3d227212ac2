#pragma once

#include <QString>
#include <string>

#include "ui/language.h"
#include "ui/log_view_text.h"

class QPlainTextEdit;

namespace ov {

// Appends an entry (line ends "\n") at the end of the view and keeps it within `maxLines`
// lines, the note about dropped lines included.
void AppendBounded(QPlainTextEdit& view, const QString& entry, int maxLines, Language language);

// Writes exactly the view's text, UTF-8, as a whole new file; returns why it could not, empty
// when it did.
std::string SaveViewText(const QPlainTextEdit& view, const std::string& path);

}  // namespace ov
