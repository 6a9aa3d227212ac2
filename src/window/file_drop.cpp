/*
 * Turns a drag's URL list into DroppedFile entries, one per URL and in the same order. A URL that
 * is not a local file still gets a default entry, so the count matches the drag.
 */
#include "window/file_drop.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace ov {

std::vector<DroppedFile> DroppedFiles(const QMimeData& data) {
    std::vector<DroppedFile> files;
    for (const QUrl& url : data.urls()) {
        DroppedFile file;
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            file.path = path.toStdString();
            // QFileInfo::isFile is false for directories and for paths that do not exist.
            file.regularFile = QFileInfo(path).isFile();
        }
        files.push_back(file);
    }
    return files;
}

}  // namespace ov
