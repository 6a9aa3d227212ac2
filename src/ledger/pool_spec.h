#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::ledger {

// Where a pool's values come from: a counter rendered by a format, blocks of consecutive MAC
// addresses, or the lines of a file imported once.
enum class PoolKind { Sequence, Mac, Imported };

// "sequence", "mac", "imported": the kind's name in the ledger's rows and in what is shown.
const char* PoolKindName(PoolKind kind);
std::optional<PoolKind> PoolKindNamed(const std::string& name);

// How a sequence pool writes its counter: the text around one "{}" (the number as it is) or
// "{:0N}" (N digits, zero-padded; a wider number keeps all its digits). `OV58-{:08}` writes 1 as
// `OV58-00000001`.
class SequenceFormat {
  public:
    // Raises std::invalid_argument saying what is wrong: no placeholder or more than one, a brace
    // that is not part of "{}" or "{:0N}", N outside 1 to 20, a character that is not printable
    // ASCII.
    explicit SequenceFormat(const std::string& text);
    std::string Render(std::uint64_t number) const;
    const std::string& Text() const { return text_; }

  private:
    std::string text_, before_, after_;
    int digits_ = 0;  // 0 for "{}"
};

// A MAC address written as six pairs of hex digits joined by ':' ("70:B3:D5:12:30:00"), in
// either letter case; none for anything else.
std::optional<std::uint64_t> ParseMac(const std::string& text);
// Upper case, ':' between the pairs.
std::string MacText(std::uint64_t address);
inline constexpr std::uint64_t kLastMac = 0xFFFFFFFFFFFFull;

// The largest counter a sequence pool takes: 18 digits, far from the ledger's 64-bit columns.
inline constexpr std::uint64_t kLastSequenceNumber = 999'999'999'999'999'999ull;

// What `ov58xx-job pool add` makes a pool from, checked.
struct PoolSpec {
    std::string name;
    PoolKind kind = PoolKind::Sequence;
    std::string format;  // a sequence's; empty otherwise
    // The range, both ends included: the counter (sequence), the addresses (MAC), the line
    // numbers (imported: 1 to the number of values).
    std::uint64_t first = 0, last = 0;
    int perChip = 1;  // addresses per chip (MAC); 1 otherwise
    std::vector<std::string> imported;

    // How many chips the pool serves.
    std::uint64_t Size() const;
    // The most bytes one value's text takes (sequence, imported), or a chip's addresses (6 per
    // address): what a layout's field must hold.
    std::uint64_t ValueBytes() const;
};

// Each raises std::invalid_argument naming the argument and what is wrong with it.
// "1-5000" with the format's text.
PoolSpec SequencePool(const std::string& name, const std::string& range, const std::string& format);
// "70:B3:D5:12:30:00-70:B3:D5:12:3F:FF", K addresses per chip (the range holds at least one
// block of K; the last block ends at or before the range's end).
PoolSpec MacPool(const std::string& name, const std::string& range, int perChip);
// The values, one per line of `text` (read from `file`, named in the reasons): a blank line, a
// value given twice, one with a blank at either end or with a character that is not printable
// ASCII is refused with its line number (LoaderError, kind Settings). A last line without its
// line end counts; CR LF line ends are read as LF. No line at all is refused too.
PoolSpec ImportedPool(const std::string& name, const std::string& file, const std::string& text);

}  // namespace ov::ledger
