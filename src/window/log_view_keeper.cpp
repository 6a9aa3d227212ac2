#include "window/log_view_keeper.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cstring>

#include "common/file_util.h"
#include "ui/bench_texts.h"

namespace ov {

QString DroppedLinesNote(int maxLines, Language language) {
    return QString::fromUtf8(bench::kOlderLinesDropped.In(language)).arg(maxLines);
}

void AppendBounded(QPlainTextEdit& view, const QString& entry, int maxLines, Language language) {
    QTextDocument* document = view.document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(entry);
    if (maxLines < 2 || document->blockCount() <= maxLines) return;
    const QString note = DroppedLinesNote(maxLines, language);
    const int first = document->firstBlock().text() == note ? 1 : 0;
    // The note and nine tenths of the bound stay.
    const int keep = maxLines - 1 - (maxLines - 1) / 10;
    const int drop = document->blockCount() - first - keep;
    if (drop <= 0) return;
    QTextCursor cut(document->findBlockByNumber(first));
    cut.setPosition(document->findBlockByNumber(first + drop).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    if (first == 0) {
        QTextCursor start(document);
        start.insertText(note + "\n");
    }
}

std::string SaveViewText(const QPlainTextEdit& view, const std::string& path) {
    const QByteArray bytes = view.toPlainText().toUtf8();
    AtomicFileWriter writer(path);
    if (writer.IsOpen() &&
        writer.Write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && writer.Commit())
        return {};
    return path + ": " + std::strerror(writer.Error() != 0 ? writer.Error() : EIO);
}

}  // namespace ov
