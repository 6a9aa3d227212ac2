/*
 * Reads, checks, writes back and renders the layout of a chip's identity record.
 * ParseIdentityLayout validates the JSON through LayoutReader, which prefixes every refusal with
 * the source's name. It then gives width-less fields their room and refuses fields that overlap or
 * overrun the record. IdentityLayoutJson writes a layout back in a form the parser accepts, and
 * RenderIdentity fills a record of 0xFF bytes from one chip's inputs, writing each CRC-32 field
 * last. PoolMisfit and JobNameMisfit apply the rendering's room and ASCII tests ahead of time, so
 * a value that would fail can be reported early.
 */
#include "image/identity_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/download_file.h"
#include "protocol/crc.h"

namespace ov {

namespace {

// There is one row per field kind: its name in the JSON and, for csn, time and crc32, the fixed
// size that any width must match.
struct KindName {
    LayoutFieldKind kind;
    const char* name;
    std::size_t size;  // fixed bytes; 0 for a field as wide as its width or room
};

constexpr KindName kKinds[] = {{LayoutFieldKind::Value, "value", 0},
                               {LayoutFieldKind::Csn, "csn", 6},
                               {LayoutFieldKind::Job, "job", 0},
                               {LayoutFieldKind::Time, "time", 4},
                               {LayoutFieldKind::Crc32, "crc32", 4}};

// This is a linear search; each of the enum's five kinds has a row, so the fallback to the first
// row is not reached for them.
const KindName& Kind(LayoutFieldKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

// Carries the source's name so each refusal reads "<source>: <what>"; the where prefixes passed in
// either end with a space, as "field 3 ", or are empty for the record itself.
class LayoutReader {
  public:
    explicit LayoutReader(std::string source) : source_(std::move(source)) {}

    [[noreturn]] void Refuse(const std::string& what) const {
        throw LoaderError(ErrorKind::Settings, source_ + ": " + what);
    }

    // Only the members a layout has: a misspelt one ("widht") would otherwise be passed over.
    void OnlyMembers(const Json& object, const std::string& where,
                     const std::set<std::string>& known) const {
        for (const auto& [key, value] : object.items())
            if (!known.count(key)) Refuse(where + "has an unknown member \"" + key + "\"");
    }

    // Requires the member to be present and an unsigned JSON integer (a negative number, fraction
    // or string is refused), with low and high both inclusive.
    std::uint64_t Count(const Json& object, const std::string& where, const char* key,
                        std::uint64_t low, std::uint64_t high) const {
        if (!object.contains(key)) Refuse(where + "has no \"" + key + "\"");
        const Json& value = object.at(key);
        if (!value.is_number_unsigned())
            Refuse(where + "\"" + key + "\" is not a whole number from " + std::to_string(low));
        const std::uint64_t n = value.get<std::uint64_t>();
        if (n < low || n > high)
            Refuse(where + "\"" + key + "\" is " + std::to_string(n) + ", not " +
                   std::to_string(low) + " to " + std::to_string(high));
        return n;
    }

    // Accepts "0x" followed by one to eight hex digits, or a plain number up to 0xFFFFFFFF, so the
    // value always fits 32 bits before the cast.
    std::uint32_t Address(const Json& layout) const {
        if (!layout.contains("address")) Refuse("has no \"address\"");
        const Json& value = layout.at("address");
        std::uint64_t address = 0;
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            const std::string digits =
                text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)
                    ? text.substr(2)
                    : std::string();
            // At most eight digits keep stoull within 32 bits and clear of its out-of-range
            // exception.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Refuse("\"address\" is \"" + text + "\", not hex digits as \"0x1FF0000\"");
            address = std::stoull(digits, nullptr, 16);
        } else {
            address = Count(layout, "", "address", 0, 0xFFFFFFFFull);
        }
        // Whichever form the address came in, it must also pass ExtraFileAddressOk before it is
        // returned.
        if (!ExtraFileAddressOk(static_cast<std::uint32_t>(address), false))
            Refuse("\"address\" " + Hex(address) +
                   " is not where an additional file may start (at 0x1000000 or above, on a "
                   "4 KiB boundary)");
        return static_cast<std::uint32_t>(address);
    }

    static std::string Hex(std::uint64_t value) {
        char text[24];
        std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
        return text;
    }

  private:
    std::string source_;
};

// "field 3 (csn at 32, 6 bytes)"
std::string Named(const IdentityLayout& layout, std::size_t index) {
    // The index is 0-based; the text numbers fields from 1, in written order, and a value field
    // also names its pool.
    const LayoutField& f = layout.fields[index];
    std::string what = Kind(f.kind).name;
    if (f.kind == LayoutFieldKind::Value) what += " of pool " + f.pool;
    return "field " + std::to_string(index + 1) + " (" + what + " at " + std::to_string(f.at) +
           ", " + std::to_string(f.room) + (f.room == 1 ? " byte)" : " bytes)");
}

// A text field: the ASCII text, NUL-padded to the field's room.
void PutText(std::vector<std::uint8_t>& bytes, const LayoutField& field, const std::string& text,
             const std::string& what) {
    // The length is checked before anything is written; bytes after the text up to room are NUL,
    // so "AB" in a 4-byte field writes 41 42 00 00.
    if (text.size() > field.room)
        throw LoaderError(ErrorKind::Settings,
                          what + " \"" + text + "\" is " + std::to_string(text.size()) +
                              " bytes, longer than its field's " + std::to_string(field.room));
    for (std::size_t i = 0; i < field.room; ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        if (static_cast<unsigned char>(c) > 0x7F)
            throw LoaderError(ErrorKind::Settings, what + " \"" + text + "\" is not ASCII");
        bytes[field.at + i] = static_cast<std::uint8_t>(c);
    }
}

}  // namespace

const char* LayoutFieldKindName(LayoutFieldKind kind) { return Kind(kind).name; }

// The linear search keeps each pool at its first appearance.
std::vector<std::string> IdentityLayout::Pools() const {
    std::vector<std::string> pools;
    for (const LayoutField& f : fields)
        if (f.kind == LayoutFieldKind::Value &&
            std::find(pools.begin(), pools.end(), f.pool) == pools.end())
            pools.push_back(f.pool);
    return pools;
}

IdentityLayout ParseIdentityLayout(const Json& json, const std::string& source) {
    const LayoutReader r(source);
    if (!json.is_object()) r.Refuse("is not a JSON object");
    r.OnlyMembers(json, "", {"address", "size", "fields"});
    IdentityLayout layout;
    layout.address = r.Address(json);
    // The record has between 1 and kMaxIdentitySize bytes.
    layout.size = r.Count(json, "", "size", 1, kMaxIdentitySize);
    // Done in 64 bits: address 0xFFFFF000 with size 0x1000 ends exactly at 2^32 and passes, while
    // size 0x1001 is refused.
    if (layout.address + static_cast<std::uint64_t>(layout.size) > 0x100000000ull)
        r.Refuse("the record runs past the end of the address space");
    if (!json.contains("fields") || !json.at("fields").is_array() || json.at("fields").empty())
        r.Refuse("\"fields\" is not a list of fields");
    for (const Json& f : json.at("fields")) {
        const std::string where = "field " + std::to_string(layout.fields.size() + 1) + " ";
        if (!f.is_object()) r.Refuse(where + "is not a JSON object");
        r.OnlyMembers(f, where, {"at", "kind", "pool", "width"});
        LayoutField field;
        // at is at most size - 1, so every field starts inside the record; where it ends is
        // checked once rooms are known.
        field.at = r.Count(f, where, "at", 0, layout.size - 1);
        // A missing kind becomes null and is reported as (none); a kind that is not a string is
        // shown as its JSON text.
        const Json kind = f.value("kind", Json());
        const auto known =
            std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindName& k) {
                return kind.is_string() && kind.get<std::string>() == k.name;
            });
        if (known == std::end(kKinds))
            r.Refuse(where + "has the kind " +
                     (kind.is_null() ? std::string("(none)") : kind.dump()) +
                     ", not one of value, csn, job, time, crc32");
        field.kind = known->kind;
        if (field.kind == LayoutFieldKind::Value) {
            const Json pool = f.value("pool", Json());
            if (!pool.is_string() || !IsPoolName(pool.get<std::string>()))
                r.Refuse(where + "names no pool (1 to 64 letters, digits, '_', '-' or '.')");
            field.pool = pool.get<std::string>();
        } else if (f.contains("pool")) {
            r.Refuse(where + "is a " + known->name + " field, which takes no pool");
        }
        // The width is optional; for a kind of fixed size it must equal that size, so a csn field
        // of width 6 passes and one of width 8 is refused.
        if (f.contains("width")) {
            field.width = r.Count(f, where, "width", 1, layout.size);
            if (known->size && *field.width != known->size)
                r.Refuse(where + "is a " + known->name + " field of " +
                         std::to_string(known->size) + " bytes, not " +
                         std::to_string(*field.width));
        }
        // A room of 0 marks a value or job field written without a width; those get their room
        // below.
        field.room = field.width ? *field.width : known->size;
        layout.fields.push_back(field);
    }
    // A field without its width runs to the next field or the record's end.
    std::vector<std::size_t> order(layout.fields.size());
    // Indices are sorted by start, keeping written order for equal starts, while fields itself
    // stays in written order for IdentityLayoutJson and for the numbers in messages.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return layout.fields[a].at < layout.fields[b].at;
    });
    for (std::size_t n = 0; n < order.size(); ++n) {
        LayoutField& f = layout.fields[order[n]];
        // For example, a job field at 0 with no width, followed by a csn field at 16, gets room
        // 16; the last field in byte order runs to size.
        if (f.room == 0) {
            const std::size_t end =
                n + 1 < order.size() ? layout.fields[order[n + 1]].at : layout.size;
            // This is reached only when a next field exists: for the last field the end is size,
            // which exceeds at because at is at most size - 1, so order[n + 1] is always in range
            // here.
            if (end <= f.at)
                r.Refuse("field " + std::to_string(order[n] + 1) +
                         " has no width and no room before field " +
                         std::to_string(order[n + 1] + 1) + ", which starts at the same byte");
            f.room = end - f.at;
        }
    }
    // Because the order is by start, checking each field against its predecessor finds any
    // overlap: an earlier field reaching past a later one also reaches past every field starting
    // between them.
    for (std::size_t n = 0; n < order.size(); ++n) {
        const LayoutField& f = layout.fields[order[n]];
        if (f.at + f.room > layout.size)
            r.Refuse(Named(layout, order[n]) + " runs past the record's size of " +
                     std::to_string(layout.size) + " bytes");
        if (n > 0) {
            const LayoutField& before = layout.fields[order[n - 1]];
            if (before.at + before.room > f.at)
                r.Refuse(Named(layout, order[n]) + " overlaps " + Named(layout, order[n - 1]));
        }
    }
    return layout;
}

// A nonzero result from ReadWholeFile is treated as an error number for strerror; a JSON syntax
// error also becomes a Settings error that names the path.
IdentityLayout ReadIdentityLayout(const std::string& path) {
    std::string text;
    if (const int error = ReadWholeFile(path, text))
        throw LoaderError(ErrorKind::Settings,
                          path + ": cannot be read (" + std::strerror(error) + ")");
    Json json;
    try {
        json = ParseJson(text);
    } catch (const JsonError& e) {
        throw LoaderError(ErrorKind::Settings, path + ": not valid JSON (" + e.what() + ")");
    }
    return ParseIdentityLayout(json, path);
}

// A width is written only where one was read, so reading the output back derives the same rooms;
// the address goes out as 0x hex text, which Address accepts.
Json IdentityLayoutJson(const IdentityLayout& layout) {
    Json fields = Json::array();
    for (const LayoutField& f : layout.fields) {
        Json field = {{"at", f.at}, {"kind", Kind(f.kind).name}};
        if (f.kind == LayoutFieldKind::Value) field["pool"] = f.pool;
        if (f.width) field["width"] = *f.width;
        fields.push_back(field);
    }
    char address[16];
    std::snprintf(address, sizeof(address), "0x%X", static_cast<unsigned>(layout.address));
    return {{"address", address}, {"size", layout.size}, {"fields", fields}};
}

std::vector<std::uint8_t> RenderIdentity(const IdentityLayout& layout,
                                         const IdentityInputs& inputs) {
    // Bytes that no field covers stay 0xFF, as do the unused tail bytes of a MAC field.
    std::vector<std::uint8_t> bytes(layout.size, 0xFF);
    std::vector<const LayoutField*> checks;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const LayoutField& f = layout.fields[i];
        switch (f.kind) {
            case LayoutFieldKind::Value: {
                const auto found = inputs.values.find(f.pool);
                if (found == inputs.values.end())
                    throw LoaderError(ErrorKind::Settings,
                                      Named(layout, i) + ": no value of pool " + f.pool);
                const LayoutValue& value = found->second;
                // A value with no addresses is text, even an empty one, which fills its field with
                // NULs.
                if (value.addresses.empty()) {
                    PutText(bytes, f, value.text, "the value of pool " + f.pool);
                    break;
                }
                // Two addresses need 12 bytes, so a field with room 10 is refused.
                if (value.addresses.size() * 6 > f.room)
                    throw LoaderError(ErrorKind::Settings,
                                      Named(layout, i) + " cannot hold " +
                                          std::to_string(value.addresses.size()) +
                                          " MAC addresses of 6 bytes");
                // Each address is written big-endian from its low 48 bits: 0x001122334455 gives 00
                // 11 22 33 44 55.
                for (std::size_t a = 0; a < value.addresses.size(); ++a)
                    for (int b = 0; b < 6; ++b)
                        bytes[f.at + a * 6 + static_cast<std::size_t>(b)] =
                            static_cast<std::uint8_t>(value.addresses[a] >> (40 - 8 * b));
                break;
            }
            case LayoutFieldKind::Csn:
                // A csn field always has room 6, since parsing forces any width to the kind's
                // fixed size.
                std::copy(inputs.csn.begin(), inputs.csn.end(), bytes.begin() + f.at);
                break;
            case LayoutFieldKind::Job:
                PutText(bytes, f, inputs.jobName, "the job's name");
                break;
            case LayoutFieldKind::Time:
                PutLittleEndian(&bytes[f.at], inputs.time, 4);
                break;
            case LayoutFieldKind::Crc32:
                // Deferred, because a CRC must be computed only after every other field is in
                // place.
                checks.push_back(&f);
                break;
        }
    }
    // Each check covers the checks before it too.
    std::sort(checks.begin(), checks.end(),
              [](const LayoutField* a, const LayoutField* b) { return a->at < b->at; });
    // Sorting matters because fields keep their written order, which may list a later CRC first;
    // each CRC covers bytes 0 to at - 1, gaps of 0xFF included.
    for (const LayoutField* f : checks)
        PutLittleEndian(&bytes[f->at], Crc32(bytes.data(), f->at), 4);
    return bytes;
}

// Reports only the first value field of the pool whose room is smaller than valueBytes; for a MAC
// pool valueBytes counts 6 per address, so 12 bytes are named as 2 addresses.
std::optional<std::string> PoolMisfit(const IdentityLayout& layout, const std::string& pool,
                                      bool mac, std::uint64_t valueBytes) {
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const LayoutField& f = layout.fields[i];
        if (f.kind != LayoutFieldKind::Value || f.pool != pool || valueBytes <= f.room) continue;
        return Named(layout, i) + " cannot hold the values of pool " + pool + ": " +
               (mac ? std::to_string(valueBytes / 6) + " MAC addresses per chip take " +
                          std::to_string(valueBytes) + " bytes"
                    : "its longest value takes " + std::to_string(valueBytes) + " bytes");
    }
    return std::nullopt;
}

// Applies PutText's two tests, length against room and then ASCII, to every job field and returns
// the first failure, so the name can be vetted before any record is rendered.
std::optional<std::string> JobNameMisfit(const IdentityLayout& layout, const std::string& name) {
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const LayoutField& f = layout.fields[i];
        if (f.kind != LayoutFieldKind::Job) continue;
        if (name.size() > f.room)
            return Named(layout, i) + " cannot hold the job's name \"" + name + "\" (" +
                   std::to_string(name.size()) + " bytes)";
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
            return Named(layout, i) + " takes ASCII, and the job's name \"" + name + "\" is not";
    }
    return std::nullopt;
}

}  // namespace ov
