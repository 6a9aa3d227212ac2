#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log/json.h"

namespace ov {

// What a field of a chip's identity record holds.
enum class LayoutFieldKind {
    Value,  // a pool's value: its text in ASCII, NUL-padded; a MAC block: 6 bytes per address
    Csn,    // the 6 bytes of the chip's serial number, as the chip sent them
    Job,    // the job's name in ASCII, NUL-padded
    Time,   // seconds since 1970 UTC, 4 bytes little-endian
    Crc32,  // CRC-32/MPEG-2 of every byte before it, 4 bytes little-endian
};

// "value", "csn", "job", "time", "crc32": the kind as LAYOUT.json writes it.
const char* LayoutFieldKindName(LayoutFieldKind kind);

struct LayoutField {
    std::size_t at = 0;
    LayoutFieldKind kind = LayoutFieldKind::Value;
    std::string pool;                  // a value's
    std::optional<std::size_t> width;  // as written
    // The bytes the field may fill: its width, its fixed size, or without a width (a value, the
    // job) up to the next field or the record's end.
    std::size_t room = 0;
};

// LAYOUT.json: where a chip's identity record is written (an additional file, not encrypted)
// and which fixed fields its bytes hold. Bytes no field covers are 0xFF.
struct IdentityLayout {
    std::uint32_t address = 0;
    std::size_t size = 0;
    std::vector<LayoutField> fields;  // as written

    // The pools the fields name, each once, in the order of the fields.
    std::vector<std::string> Pools() const;
};

// The most bytes a record may have.
inline constexpr std::size_t kMaxIdentitySize = 65536;

// Reads a layout; `source` names it in the reasons ("LAYOUT.json", "manifest.json: identity").
// Raises LoaderError (kind Settings) saying what is wrong: not a JSON object, a member missing,
// unknown or of the wrong type, an address the additional-file rule refuses, a field of an
// unknown kind, a field that overlaps another or runs past `size` (the field named by its number
// from 1, its kind and place).
IdentityLayout ParseIdentityLayout(const Json& json, const std::string& source);
IdentityLayout ReadIdentityLayout(const std::string& path);
// The layout as written into a job's manifest: "address" as "0x…" hex text, every member read.
Json IdentityLayoutJson(const IdentityLayout& layout);

// A pool's value as a record holds it: its text, or (a MAC pool) the block's addresses.
struct LayoutValue {
    std::string text;
    std::vector<std::uint64_t> addresses;
};

// What one chip's record is made of.
struct IdentityInputs {
    std::map<std::string, LayoutValue> values;  // by pool
    std::array<std::uint8_t, 6> csn{};
    std::string jobName;
    std::uint32_t time = 0;  // seconds since 1970 UTC
};

// The record's `size` bytes. Raises LoaderError naming the field when a value is missing, is not
// ASCII or does not fit its field.
std::vector<std::uint8_t> RenderIdentity(const IdentityLayout& layout,
                                         const IdentityInputs& inputs);

// Why a pool's values cannot go into the fields naming it (texts up to `valueBytes` bytes, or a
// MAC pool's blocks of valueBytes / 6 addresses), none when they can.
std::optional<std::string> PoolMisfit(const IdentityLayout& layout, const std::string& pool,
                                      bool mac, std::uint64_t valueBytes);
// Why the job's name cannot go into the layout's job fields, none when it can.
std::optional<std::string> JobNameMisfit(const IdentityLayout& layout, const std::string& name);

}  // namespace ov
