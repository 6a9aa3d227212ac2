// Splitting a ".sigx_1" container into its ".sigx" part and its additional files.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/file_digest.h"
#include "image/signed_download_file.h"
#include "protocol/crc.h"

namespace ov {

namespace {

// An empty result means no unique folder could be made. The error then shows the prefix followed
// by XXXXXX, since no real path exists.
std::string MakeWorkDirectory() {
    const std::string prefix = TemporaryFolder() + PathSeparator() + "ov58xx-sigx1-";
    const std::string folder = MakeUniqueFolder(prefix);
    if (folder.empty())
        throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + prefix + "XXXXXX]");
    return folder;
}

// Each entry is removed as a file before the folder itself. A folder that cannot be listed yields
// no entries, but removing the folder is still attempted.
void RemoveDirectory(const std::string& directory) {
    for (const std::string& name : FolderEntries(directory).value_or(std::vector<std::string>{}))
        RemoveFile(directory + PathSeparator() + name);
    RemoveEmptyFolder(directory);
}

// Copies `count` bytes from the source to the output in pieces; false when the source ends.
bool CopyBytes(InputFile& in, std::ofstream& out, std::uint64_t count) {
    // Copies at most 1024 bytes per pass, so a count of 2500 goes as 1024, 1024 and 452. After a
    // short read, the bytes already written stay in the output.
    std::uint8_t buffer[1024];
    while (count > 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof(buffer)));
        if (in.Read(buffer, n) != n) return false;
        out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(n));
        count -= n;
    }
    return true;
}

}  // namespace

Sigx_1DownloadFile::~Sigx_1DownloadFile() {
    // Closed first: Windows removes no file that is open.
    dataFile.reset();
    // The folder name stays empty when PrepareSignedSource never ran or MakeWorkDirectory threw,
    // so nothing is removed in that case.
    if (!workDirectory.empty()) RemoveDirectory(workDirectory);
}

void Sigx_1DownloadFile::PrepareSignedSource() {
    workDirectory = MakeWorkDirectory();
    // parsePath is set to the copy, so the later parse and data frames read tmp.sigx and not the
    // original file.
    parsePath = workDirectory + PathSeparator() + "tmp.sigx";
    InputFile in(sourcePath);
    if (!in.IsOpen())
        throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + sourcePath + "]");
    const std::string cutShort = "The sig file format error: ";
    {
        std::ofstream sigx(PathOf(parsePath), std::ios::binary | std::ios::trunc);
        if (!sigx) throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + parsePath + "]");
        const std::pair<std::uint16_t, const char*> records[3] = {
            {kTagKey, kKeyRecordError},
            {kTagSignature, kSignatureRecordError},
            {kTagImage, kImageRecordError}};
        // Headers are expected in the order key, signature, image. A short read stops the copy and
        // leaves the truncated file for the parse to refuse.
        for (const auto& [tag, formatError] : records) {
            std::uint8_t header[kRecordHeaderSize];
            if (in.Read(header, sizeof(header)) != sizeof(header)) break;
            if (TagOf(header) != tag) continue;  // consumed, not copied: the parse rejects it
            const std::uint32_t length = LengthOf(header);
            // Only the key record is capped here; a length of 1025 is refused before any byte is
            // copied.
            if (tag == kTagKey && length > kMaxKeyRecord)
                throw LoaderError(ErrorKind::Image,
                                  cutShort + "key record of " + std::to_string(length) +
                                      " bytes, at most 1024: [" + sourcePath + "]");
            sigx.write(reinterpret_cast<const char*>(header), sizeof(header));
            // A record longer than the file is refused as the parse of a ".sigx" refuses it.
            if (!CopyBytes(in, sigx, length)) throw LoaderError(ErrorKind::Image, formatError);
        }
        // The flush is checked inside the scope so that write errors are reported before the
        // stream closes at the brace.
        if (!sigx.flush())
            throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + parsePath + "]");
    }

    std::uint8_t table[7];
    // The table is a 6-byte header plus a count byte at index 6. A missing table, or one with
    // another tag, means the container has no additional files.
    if (in.Read(table, sizeof(table)) != sizeof(table) || TagOf(table) != kTagExtraTable) return;
    const int count = table[6];
    for (int k = 1; k <= count; ++k) {
        std::uint8_t header[kRecordHeaderSize];
        // Files must follow in numbered order, so the k-th one must carry tag kTagExtraTable + k.
        if (in.Read(header, sizeof(header)) != sizeof(header) ||
            TagOf(header) != kTagExtraTable + k)
            throw LoaderError(ErrorKind::Image, "文件格式异常,路径为:[" + sourcePath + "]");
        const std::uint32_t length = LengthOf(header);
        // The length covers the 10-byte entry header plus the file's bytes. A length of 4106
        // copies 4096 bytes, and a length of 10 makes an empty file.
        if (length < kMinExtraRecord)
            throw LoaderError(ErrorKind::Image, cutShort + "additional file " + std::to_string(k) +
                                                    " has a record of " + std::to_string(length) +
                                                    " bytes, at least 10: [" + sourcePath + "]");
        const std::string outPath = workDirectory + PathSeparator() + std::to_string(k) + ".bin";
        std::ofstream out(PathOf(outPath), std::ios::binary | std::ios::trunc);
        if (!out) throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + outPath + "]");
        std::uint8_t entryHeader[kMinExtraRecord];
        if (in.Read(entryHeader, sizeof(entryHeader)) != sizeof(entryHeader))
            throw LoaderError(ErrorKind::Image,
                              cutShort + "record cut short: [" + sourcePath + "]");
        auto entry = std::make_shared<ExtraFileEntry>();
        entry->name = "sigx_1 entry " + std::to_string(k);
        entry->sourcePath = outPath;
        entry->downloadPath = outPath;
        // Entry header layout: byte 0 is the erase-only flag, byte 1 is the encrypted flag, bytes
        // 2-5 hold the little-endian start address and bytes 6-9 the little-endian length.
        entry->eraseOnly = entryHeader[0];
        entry->encrypted = entryHeader[1];
        entry->startAddress = static_cast<std::uint32_t>(GetLittleEndian(entryHeader + 2, 4));
        entry->length = static_cast<std::uint32_t>(GetLittleEndian(entryHeader + 6, 4));
        downloadList.push_back(entry);
        if (!CopyBytes(in, out, length - kMinExtraRecord))
            throw LoaderError(ErrorKind::Image,
                              cutShort + "record cut short: [" + sourcePath + "]");
        // Closing before the state check catches errors raised while the last bytes are written.
        // Closing before hashing makes the digest cover the complete file.
        out.close();
        if (!out) throw LoaderError(ErrorKind::Image, "打开文件失败,路径为:[" + outPath + "]");
        Sha256OfFile(outPath, entry->digest.data());
        entry->digested = true;
    }
}

}  // namespace ov
