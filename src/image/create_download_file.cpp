/*
 * Chooses the image class from the path's extension, compared in any letter case, then loads the
 * image and opens its data file, so the caller gets either a ready image or a LoaderError.
 */
#include "common/ascii.h"
#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/download_file.h"
#include "image/signed_download_file.h"

namespace ov {

std::string EmptyImageText(const std::string& path) {
    return "The firmware file is empty: [" + path + "]";
}

// For "fw.v2.BIN" this gives ".BIN"; a path with no dot comes back whole, matches no extension
// below and is refused.
std::string PathExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot);
}

bool ExtensionIs(const std::string& path, const char* extension) {
    return EqualsNoCase(PathExtension(path), extension);
}

std::unique_ptr<BaseDownloadFile> CreateDownloadFile(const std::string& path, DownloadLog* trace) {
    // A FIFO would hang the run and a device never end: only a regular file is an image.
    if (FileExists(path) && !IsRegularFile(path))
        throw LoaderError(ErrorKind::Image,
                          "The firmware file is not a regular file: [" + path + "]");
    std::unique_ptr<BaseDownloadFile> file;
    if (ExtensionIs(path, ".bin"))
        file = std::make_unique<BinDownloadFile>(path);
    else if (ExtensionIs(path, ".hex"))
        file = std::make_unique<HexDownloadFile>(path);
    else if (ExtensionIs(path, ".sig"))
        file = std::make_unique<SigDownloadFile>(path);
    else if (ExtensionIs(path, ".sigx"))
        file = std::make_unique<SigxDownloadFile>(path);
    else if (ExtensionIs(path, ".sigx_1"))
        file = std::make_unique<Sigx_1DownloadFile>(path);
    else
        throw LoaderError(ErrorKind::Image, "暂不支持该文件路径下载:[" + path + "]");
    // The trace is set before LoadImage so the parse can note records, and HoldImageFile runs
    // after it because DataPath may name a file that LoadImage made, such as a HEX file's binary.
    file->trace = trace;
    file->LoadImage();
    file->HoldImageFile();
    return file;
}

}  // namespace ov
