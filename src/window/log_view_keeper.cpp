/*
 * Appends log entries to a Qt text view while holding it to a line bound, and saves the view's
 * text to a file. TrimLogView decides how many lines to cut and whether the dropped-lines note is
 * needed; this file only carries out that plan on the view's document.
 */
#include "window/log_view_keeper.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace ov {

// Inserts at the end first and trims afterwards, so the bound counts the new entry's lines too.
void AppendBounded(QPlainTextEdit& view, const QString& entry, int maxLines, Language language) {
    QTextDocument* document = view.document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(entry);
    const QString note = QString::fromStdString(DroppedLinesNote(maxLines, language));
    // Whether the first block already equals the note tells TrimLogView if a note line is present.
    const LogTrim trim =
        TrimLogView(document->blockCount(), document->firstBlock().text() == note, maxLines);
    if (trim.drop == 0) return;
    // The selection runs from the start of block `first` to the start of block `first + drop`, so
    // exactly `drop` whole lines go, each with its line end.
    QTextCursor cut(document->findBlockByNumber(trim.first));
    cut.setPosition(document->findBlockByNumber(trim.first + trim.drop).position(),
                    QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    // The note goes at the very start, above every kept line.
    if (trim.addNote) {
        QTextCursor start(document);
        start.insertText(note + "\n");
    }
}

std::string SaveViewText(const QPlainTextEdit& view, const std::string& path) {
    // The view's text as UTF-8, passed on to the string_view overload, which does the writing.
    const QByteArray bytes = view.toPlainText().toUtf8();
    return SaveViewText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                        path);
}

}  // namespace ov
