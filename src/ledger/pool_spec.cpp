/*
 * Turns the arguments of a new pool into a checked PoolSpec: a sequence range with its format, a
 * MAC address range with addresses per chip, or the lines of an imported file. SequenceFormat
 * splits its text once, at construction, into the text before and after its single placeholder
 * plus a digit count, so Render only pads and joins. PoolSpec's Size and ValueBytes derive, from
 * the checked fields, how many chips a pool serves and how wide a layout's field must be. Bad
 * arguments raise std::invalid_argument; a bad imported file raises LoaderError of kind Settings
 * with the line number.
 */
#include "ledger/pool_spec.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "common/ascii.h"
#include "common/enum_names.h"
#include "common/loader_error.h"

namespace ov::ledger {

namespace {

// Space through tilde; anything else, including tab, CR and bytes above 0x7E, is refused in
// formats and imported values.
bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

bool AllDigits(const std::string& text) {
    // An empty string is not all digits, so a range such as "-5" or "5-" is refused in
    // SequencePool.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "FIRST-LAST" split at its one '-'.
std::pair<std::string, std::string> RangeEnds(const std::string& option, const std::string& range,
                                              const char* example) {
    const auto dash = range.find('-');
    // Exactly one dash is accepted, so "1-2-3" and "15" are both refused.
    if (dash == std::string::npos || range.find('-', dash + 1) != std::string::npos)
        throw std::invalid_argument(option + " takes FIRST-LAST, as " + example + ", not \"" +
                                    range + "\"");
    // Either end may be empty here; the callers check each end.
    return {range.substr(0, dash), range.substr(dash + 1)};
}

// These names are what the ledger's kind column holds and what PoolKindNamed reads back.
constexpr EnumName<PoolKind> kPoolKinds[] = {
    {PoolKind::Sequence, "sequence"}, {PoolKind::Mac, "mac"}, {PoolKind::Imported, "imported"}};

void CheckName(const std::string& name) {
    if (!IsPoolName(name))
        throw std::invalid_argument(
            "a pool's name is 1 to 64 letters, digits, '_', '-' or '.', "
            "not \"" +
            name + "\"");
}

}  // namespace

const char* PoolKindName(PoolKind kind) { return NameOf(kPoolKinds, kind); }

std::optional<PoolKind> PoolKindNamed(const std::string& name) {
    return ValueNamed(kPoolKinds, name);
}

SequenceFormat::SequenceFormat(const std::string& text) : text_(text) {
    const auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("the format \"" + text + "\" " + why +
                                    "; a format holds one {} (the number) or {:0N} (N digits, "
                                    "zero-padded)");
    };
    // Checked before any brace is parsed, so a non-printable character is always the reason given.
    if (const auto bad = std::find_if_not(text.begin(), text.end(), Printable); bad != text.end())
        refuse("holds a character that is not printable ASCII");
    bool placed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a stray '}' gets here, because the loop jumps past each placeholder's own '}' when
        // it sets i to close.
        if (text[i] == '}') refuse("has a '}' that closes no placeholder");
        if (text[i] != '{') {
            (placed ? after_ : before_) += text[i];
            continue;
        }
        // The first '}' after the '{' closes it, so "{{}" leaves "{" inside and is refused as
        // neither form.
        const auto close = text.find('}', i);
        if (close == std::string::npos) refuse("has a '{' that is never closed");
        const std::string inside = text.substr(i + 1, close - i - 1);
        // Tested only after the close is found, so a second placeholder is refused even when it is
        // well formed.
        if (placed) refuse("has more than one placeholder");
        if (inside.empty()) {
            digits_ = 0;
        } else if (inside.size() >= 3 && inside.compare(0, 2, ":0") == 0 &&
                   AllDigits(inside.substr(2)) && inside.size() <= 4 &&
                   std::stoi(inside.substr(2)) >= 1 && std::stoi(inside.substr(2)) <= 20) {
            digits_ = std::stoi(inside.substr(2));
        } else {
            refuse("has {" + inside + "}, which is neither {} nor {:0N} with N from 1 to 20");
        }
        placed = true;
        // Moves to the closing brace; the loop's ++i then continues with the character after it.
        i = close;
    }
    if (!placed) refuse("has no placeholder");
}

std::string SequenceFormat::Render(std::uint64_t number) const {
    std::string digits = std::to_string(number);
    // Pads only a shorter number; with N = 3, 7 renders as "007" and 12345 stays "12345".
    if (digits.size() < static_cast<std::size_t>(digits_))
        digits.insert(0, static_cast<std::size_t>(digits_) - digits.size(), '0');
    return before_ + digits + after_;
}

std::optional<std::uint64_t> ParseMac(const std::string& text) {
    // Seventeen characters are six pairs of hex digits and five colons.
    if (text.size() != 17) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        // Positions 2, 5, 8, 11 and 14 must be ':' and add nothing to the address.
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (nibble < 0) return std::nullopt;
        // Each hex digit shifts in four bits, so the twelve digits fill the low 48 bits;
        // "00:00:00:00:01:0A" gives 0x10A, which is 266.
        address = address << 4 | static_cast<std::uint64_t>(nibble);
    }
    return address;
}

std::string MacText(std::uint64_t address) {
    // Seventeen characters plus the terminating null.
    char text[18];
    // Only the low 48 bits are printed; the shifts and masks drop anything above them.
    std::snprintf(
        text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X",
        static_cast<unsigned>(address >> 40 & 0xFF), static_cast<unsigned>(address >> 32 & 0xFF),
        static_cast<unsigned>(address >> 24 & 0xFF), static_cast<unsigned>(address >> 16 & 0xFF),
        static_cast<unsigned>(address >> 8 & 0xFF), static_cast<unsigned>(address & 0xFF));
    return text;
}

std::uint64_t PoolSpec::Size() const {
    // One chip per imported line.
    if (kind == PoolKind::Imported) return imported.size();
    // Only whole blocks count: a range from 0 to 9 with 4 per chip serves 10 / 4 = 2 chips, and
    // addresses 8 and 9 are never given. A sequence has perChip 1, so its size is the range's
    // length.
    return (last - first + 1) / static_cast<std::uint64_t>(perChip);
}

std::uint64_t PoolSpec::ValueBytes() const {
    switch (kind) {
        case PoolKind::Sequence:
            // The last number is the largest and no rendering is shorter for a larger number, so
            // its length bounds every value of the pool.
            return SequenceFormat(format).Render(last).size();
        case PoolKind::Mac:
            // Six bytes per address, so 2 addresses per chip need a 12-byte field.
            return 6 * static_cast<std::uint64_t>(perChip);
        case PoolKind::Imported:
            break;
    }
    // For an imported pool, the longest line.
    std::uint64_t most = 0;
    for (const std::string& value : imported) most = std::max<std::uint64_t>(most, value.size());
    return most;
}

PoolSpec SequencePool(const std::string& name, const std::string& range,
                      const std::string& format) {
    CheckName(name);
    const auto [first, last] = RangeEnds("--sequence", range, "1-5000");
    // At most 18 digits, so stoull cannot overflow and every end stays within kLastSequenceNumber.
    for (const std::string& end : {first, last})
        if (!AllDigits(end) || end.size() > 18)
            throw std::invalid_argument("--sequence takes whole numbers from 0 to " +
                                        std::to_string(kLastSequenceNumber) + ", not \"" + end +
                                        "\"");
    PoolSpec spec;
    spec.name = name;
    spec.kind = PoolKind::Sequence;
    // Building the format checks it; the text is stored as given, not in its split form.
    spec.format = SequenceFormat(format).Text();
    spec.first = std::stoull(first);
    spec.last = std::stoull(last);
    // Equal ends are allowed and make a pool of one value.
    if (spec.last < spec.first)
        throw std::invalid_argument("--sequence " + range + " ends before it starts");
    return spec;
}

PoolSpec MacPool(const std::string& name, const std::string& range, int perChip) {
    CheckName(name);
    const auto [first, last] = RangeEnds("--mac", range, "70:B3:D5:12:30:00-70:B3:D5:12:3F:FF");
    // Both ends are parsed before either is checked, so the error names the first end that is bad.
    const auto from = ParseMac(first), to = ParseMac(last);
    for (const auto& [text, parsed] : {std::pair{first, from}, std::pair{last, to}})
        if (!parsed)
            throw std::invalid_argument(
                "--mac takes addresses written as 70:B3:D5:12:30:00, not \"" + text + "\"");
    if (*to < *from) throw std::invalid_argument("--mac " + range + " ends before it starts");
    // The range must hold at least one whole block. This also refuses 0 per chip, which Size would
    // divide by; 70:B3:D5:12:30:00-70:B3:D5:12:3F:FF holds 0x1000, which is 4096 addresses.
    if (perChip < 1 || static_cast<std::uint64_t>(perChip) > *to - *from + 1)
        throw std::invalid_argument("--per-chip " + std::to_string(perChip) +
                                    " does not fit the range " + range + " (" +
                                    std::to_string(*to - *from + 1) + " addresses)");
    PoolSpec spec;
    spec.name = name;
    spec.kind = PoolKind::Mac;
    spec.first = *from;
    spec.last = *to;
    spec.perChip = perChip;
    return spec;
}

PoolSpec ImportedPool(const std::string& name, const std::string& file, const std::string& text) {
    CheckName(name);
    PoolSpec spec;
    spec.name = name;
    spec.kind = PoolKind::Imported;
    const auto refuse = [&](std::size_t line, const std::string& why) {
        throw LoaderError(ErrorKind::Settings,
                          file + ", line " + std::to_string(line) + ": " + why);
    };
    std::set<std::string> seen;
    std::size_t start = 0;
    // The loop stops once start passes the end of the text, so a final line end adds no blank line
    // while an empty line in the middle is refused; empty text gives no line at all.
    for (std::size_t line = 1; start < text.size(); ++line) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string value = text.substr(start, end - start);
        start = end + 1;
        // The CR is dropped before the blank check, so a line holding only CR LF counts as blank.
        if (!value.empty() && value.back() == '\r') value.pop_back();
        if (value.empty()) refuse(line, "is blank; the file holds one value per line");
        if (std::find_if_not(value.begin(), value.end(), Printable) != value.end())
            refuse(line, "holds a character that is not printable ASCII");
        // The value is known to be non-empty here, so front and back are defined.
        if (value.front() == ' ' || value.back() == ' ')
            refuse(line, "begins or ends with a blank");
        if (!seen.insert(value).second) {
            // Every line before this one was stored in order, because any refused line throws, so
            // the earlier value's index plus one is its line number.
            const auto earlier = std::find(spec.imported.begin(), spec.imported.end(), value);
            refuse(line, "repeats the value of line " +
                             std::to_string(earlier - spec.imported.begin() + 1) + " (" + value +
                             ")");
        }
        spec.imported.push_back(std::move(value));
    }
    if (spec.imported.empty()) throw LoaderError(ErrorKind::Settings, file + ": holds no value");
    // The range is the line numbers, from 1 to the number of values.
    spec.first = 1;
    spec.last = spec.imported.size();
    return spec;
}

}  // namespace ov::ledger
