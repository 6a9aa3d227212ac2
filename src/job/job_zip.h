#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

struct zip;
struct zip_source;

namespace ov::job {

// A ZIP archive read through libzip. Every message names the archive.
class ZipReader {
  public:
    struct Entry {
        std::string name;
        std::uint64_t size = 0;  // as the archive's directory states it
        std::uint64_t index = 0;
    };

    // Raises LoaderError when the file is no ZIP archive that libzip can read.
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<Entry>& Entries() const { return entries_; }
    // The entry of that name, or null.
    const Entry* Find(const std::string& name) const;
    // The whole entry; raises when it holds more than `limit` bytes or cannot be read.
    std::string ReadAll(const Entry& entry, std::uint64_t limit);
    // The entry in pieces of at most 64 KiB, each handed to `sink`; raises as soon as more than
    // `limit` bytes came, or when it cannot be read (its CRC-32 is checked at its end).
    void ReadPieces(const Entry& entry, std::uint64_t limit,
                    const std::function<void(const std::uint8_t*, std::size_t)>& sink);

  private:
    std::string path_;
    zip* archive_ = nullptr;
    std::vector<Entry> entries_;
};

// A ZIP archive written through libzip: nothing is read or written before Close, which raises a
// LoaderError naming the archive when it cannot be written. Not closed, nothing is written.
class ZipWriter {
  public:
    explicit ZipWriter(const std::string& path);  // replaces whatever the file holds
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void AddFile(const std::string& name, const std::string& sourcePath);
    void AddBytes(const std::string& name, std::string bytes);
    void Close();

  private:
    void Add(const std::string& name, zip_source* source);

    std::string path_;
    zip* archive_ = nullptr;
    std::list<std::string> buffers_;  // held until Close reads them
};

}  // namespace ov::job
