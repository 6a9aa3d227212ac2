/*
 * Turns an Intel HEX file into a flat binary image in two passes over the file. LineReader splits
 * the file into lines, and HexConverter decodes each record into an address and data bytes and
 * tracks the image's extent. When HexConverter is given a writer, it also streams the bytes
 * through its own buffer into that writer. ConvertHexToBin first runs a converter with no writer
 * to measure the image and refuse one that is too large, then reopens the file and converts into
 * an AtomicFileWriter, committing only at the end. HexImage picks the output path inside its
 * private folder and runs the conversion from its constructor.
 */
#include "image/hex_convert.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/file_digest.h"

namespace ov {

namespace {

// Reads lines ending in CR LF, LF or CR through a large buffer. A line that lies whole in the
// buffer is handed out in place; only one that straddles two reads is copied.
class LineReader {
  public:
    // The buffer starts empty (pos_ and end_ both 0), so the first call to Next fills it.
    explicit LineReader(InputFile& file) : file_(file), buffer_(256 * 1024) {}

    // The next line without its ending; false at the end of the file.
    bool Next(std::string_view& line) {
        // The returned view points either into buffer_ or into spill_, so it stays valid only
        // until the next call, which may refill the one or clear the other.
        spill_.clear();
        bool any = false;
        for (;;) {
            // At the end of the file, a last line with no ending is still returned with true when
            // any of it was read; a file that ends right after a line ending gives false.
            if (pos_ == end_ && !Fill()) {
                line = spill_;
                return any;
            }
            // A CR ends its line at once; an LF right after it, even at the start of the next
            // read, is skipped so that CR LF counts as one ending and not as an extra empty line.
            if (afterCr_) {
                afterCr_ = false;
                if (buffer_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
            }
            any = true;
            const char* start = buffer_.data() + pos_;
            const char* stop = start;
            const char* limit = buffer_.data() + end_;
            while (stop < limit && *stop != '\n' && *stop != '\r') ++stop;
            // No ending in what remains of the buffer: the piece is kept and more is read.
            if (stop == limit) {
                spill_.append(start, static_cast<std::size_t>(stop - start));
                pos_ = end_;
                continue;
            }
            afterCr_ = *stop == '\r';
            pos_ = static_cast<std::size_t>(stop - buffer_.data()) + 1;
            // Only a line that began in an earlier read has anything in spill_; the rest is
            // appended so the caller sees one contiguous line. Two endings in a row give true with
            // an empty view.
            if (spill_.empty()) {
                line = std::string_view(start, static_cast<std::size_t>(stop - start));
            } else {
                spill_.append(start, static_cast<std::size_t>(stop - start));
                line = spill_;
            }
            return true;
        }
    }

  private:
    // A read of zero bytes ends the lines, so the caller must check the file's failure state to
    // tell a failed read from the file's end.
    bool Fill() {
        pos_ = 0;
        end_ = file_.Read(buffer_.data(), buffer_.size());
        return end_ > 0;
    }

    InputFile& file_;
    std::vector<char> buffer_;
    std::string spill_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool afterCr_ = false;
};

// The value of each hexadecimal digit; 0xFF for any other character.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
    // Valid digits map to 0 through 15, leaving the high four bits clear, which lets Record spot
    // any bad character with a single test.
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}();

// Decodes one record per line. upper_ holds the high part of the address set by the latest type 02
// or 04 record, and the image grows from base_ in strictly ascending addresses.
class HexConverter {
  public:
    // Without `out`, the records are only checked and the image's extent measured.
    HexConverter(std::uint32_t base, AtomicFileWriter* out) : base_(base), out_(out) {}

    // The addresses the image spans, once Run has read the whole file.
    bool Started() const { return started_; }
    std::uint64_t First() const { return first_; }
    std::uint64_t End() const { return end_; }

    void Run(InputFile& hex) {
        LineReader reader(hex);
        std::string_view line;
        std::uint64_t lineNumber = 0;
        while (reader.Next(line)) {
            // Counted before blank lines are skipped, so a rejection names the line as an editor
            // numbers it.
            ++lineNumber;
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            if (line.empty()) continue;
            // Lines after the end-of-file record are never read.
            if (!Record(line, lineNumber)) break;  // end-of-file record
        }
        // Writes what is left in the buffer; without a writer, Flush only resets the count.
        Flush();
    }

  private:
    [[noreturn]] void Reject(std::uint64_t lineNumber, const char* reason) {
        throw LoaderError(ErrorKind::Image, std::string(kHexFormatError) + " (line " +
                                                std::to_string(lineNumber) + ": " + reason + ")");
    }

    // Returns false at the end-of-file record.
    bool Record(std::string_view line, std::uint64_t lineNumber) {
        // A record needs at least ':' and ten digits for the five bytes every record has (count,
        // two address bytes, type and checksum); an odd number of digits cannot make whole bytes.
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            Reject(lineNumber, "not a record");
        // Holds up to 255 data bytes plus those five; longer lines are refused before anything is
        // stored.
        std::array<std::uint8_t, 5 + 255> bytes;
        const std::size_t count = (line.size() - 1) / 2;
        if (count > bytes.size()) Reject(lineNumber, "not a record");
        std::uint8_t sum = 0;
        std::uint8_t invalid = 0;  // any digit's 0xFF shows in its high bits
        const auto* digits = reinterpret_cast<const unsigned char*>(line.data()) + 1;
        // Every byte, the checksum included, is summed modulo 256, and a good record sums to 0:
        // for :00000001FF the bytes 00 00 00 01 FF add to 0x100, which wraps to 0.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t hi = kHexValue[digits[2 * i]];
            const std::uint8_t lo = kHexValue[digits[2 * i + 1]];
            invalid |= static_cast<std::uint8_t>(hi | lo);
            bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
            sum = static_cast<std::uint8_t>(sum + bytes[i]);
        }
        if (invalid & 0xF0) Reject(lineNumber, "not a record");
        const std::size_t n = bytes[0];
        // The count byte must match the digits present: a record whose count byte is 03 needs
        // exactly 8 bytes.
        if (count != n + 5) Reject(lineNumber, "byte count");
        if (sum != 0) Reject(lineNumber, "checksum");
        const std::uint32_t offset = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        // The data follows the count, address and type bytes; the checksum sits just after the n
        // data bytes.
        const std::uint8_t* data = bytes.data() + 4;
        switch (bytes[3]) {
            case 0x00:
                // After a type 04 record of 0800, offset 0x1234 lands at 0x08001234.
                Data(upper_ + offset, data, n, lineNumber);
                return true;
            case 0x01:
                return false;
            case 0x02:
            case 0x04: {
                if (n != 2) Reject(lineNumber, "byte count");
                // Type 02 with 0x1000 gives 0x10000; type 04 with 0x0800 gives 0x08000000.
                const std::uint32_t value = (std::uint32_t{data[0]} << 8) | data[1];
                // Segment and linear addresses replace each other; the latest applies.
                upper_ = bytes[3] == 0x02 ? value << 4 : value << 16;
                return true;
            }
            case 0x03:
            case 0x05:
                return true;  // start addresses mean nothing to a flash image
            default:
                Reject(lineNumber, "record type");
        }
    }

    // The first record kept fixes first_ and pads the image from base_ with 0x00; every later
    // record must start at or after end_, and the gaps between records are padded with 0xFF.
    void Data(std::uint64_t address, const std::uint8_t* data, std::size_t n,
              std::uint64_t lineNumber) {
        if (!started_) {
            if (address < base_) return;  // below the image, before it starts: dropped
            started_ = true;
            first_ = address;
            // With base 0x1000, a first record at 0x1010 puts 16 bytes of 0x00 ahead of it.
            if (out_ != nullptr) Fill(0x00, address - base_);
            end_ = address;
        }
        // Overlapping or out-of-order records are refused; once the image has started, a record
        // below the base fails here too, since end_ is then at least base_.
        if (address < end_) Reject(lineNumber, "address goes backwards");
        if (out_ != nullptr) {
            // A record at 0x1030 after one ending at 0x1020 leaves 16 bytes of 0xFF between them.
            Fill(0xFF, address - end_);
            Put(data, n);
        }
        // Updated in both passes, so the measuring pass learns the extent without writing
        // anything.
        end_ = address + n;
    }

    // Writes count copies of value in chunks no larger than the buffer's free room, flushing
    // whenever the buffer is full, so a large gap never needs a buffer of its size.
    void Fill(std::uint8_t value, std::uint64_t count) {
        while (count > 0) {
            if (used_ == buffer_.size()) Flush();
            const std::size_t n = std::min<std::uint64_t>(count, buffer_.size() - used_);
            std::memset(buffer_.data() + used_, value, n);
            used_ += n;
            count -= n;
        }
    }

    void Put(const std::uint8_t* data, std::size_t n) {
        // A record carries at most 255 bytes, so after a flush it always fits the 256 KiB buffer.
        if (buffer_.size() - used_ < n) Flush();
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
    }

    // A failed write throws; otherwise the count resets.
    void Flush() {
        if (used_ > 0 && out_ != nullptr && !out_->Write(buffer_.data(), used_))
            throw LoaderError(ErrorKind::Image, kCreateBinFailed);
        used_ = 0;
    }

    std::uint64_t base_;
    AtomicFileWriter* out_;
    std::uint64_t upper_ = 0;
    bool started_ = false;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;  // the address just past the last byte written
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);
    std::size_t used_ = 0;
};

}  // namespace

void ConvertHexToBin(const std::string& hexPath, std::uint32_t baseAddress,
                     const std::string& binPath) {
    InputFile hex(hexPath);
    if (!hex.IsOpen()) throw LoaderError(ErrorKind::Image, kOpenBinFailed);
    // The extent first: a few records far apart would otherwise fill gigabytes beside the file.
    HexConverter measure(baseAddress, nullptr);
    measure.Run(hex);
    // Run stops at the first read that returns nothing, so a failed read is caught here and not
    // taken as the file's end.
    if (hex.Failed()) throw LoaderError(ErrorKind::Image, kOpenBinFailed);
    // A file with no data at or above the base skips this check and gives an empty image. Once
    // started, End is at least the base, so the subtraction cannot wrap.
    if (measure.Started() && measure.End() - baseAddress > kMaxHexImageBytes) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "0x%08llX to 0x%08llX (%llu bytes from 0x%08X), more than 256 MiB",
                      static_cast<unsigned long long>(measure.First()),
                      static_cast<unsigned long long>(measure.End() - 1),
                      static_cast<unsigned long long>(measure.End() - baseAddress), baseAddress);
        throw LoaderError(ErrorKind::Image, std::string(kHexTooLarge) + " [" + hexPath +
                                                "]: its records span " + text);
    }
    // A fresh InputFile starts again at the first line, since the first one has been read through.
    InputFile again(hexPath);
    if (!again.IsOpen()) throw LoaderError(ErrorKind::Image, kOpenBinFailed);
    AtomicFileWriter out(binPath);
    if (!out.IsOpen()) throw LoaderError(ErrorKind::Image, kCreateBinFailed);
    HexConverter converter(baseAddress, &out);
    converter.Run(again);
    if (again.Failed()) throw LoaderError(ErrorKind::Image, kOpenBinFailed);
    // Commit comes after the read check, so a rejected record or a failed read throws before any
    // output is committed.
    if (!out.Commit()) throw LoaderError(ErrorKind::Image, kCreateBinFailed);
}

HexImage::HexImage(const std::string& hexPath, std::uint32_t baseAddress) : folder_("ov58xx-hex") {
    const auto slash = LastPathSeparator(hexPath);
    std::string name = slash == std::string::npos ? hexPath : hexPath.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot stays part of the name, so .hex becomes .hex.bin; a path ending in a separator
    // leaves no name and falls back to image.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    path_ = folder_.Path() + "/" + (name.empty() ? "image" : name) + ".bin";
    // The conversion runs in the constructor, so an object exists only once its image is written.
    ConvertHexToBin(hexPath, baseAddress, path_);
}

}  // namespace ov
