/*
 * Reads and writes a job's manifest.json and checks a chip against it. ParseManifest walks the
 * JSON from the top through small helpers. Each helper either returns a checked value or throws a
 * LoaderError of kind Image whose message names the member by its path, such as
 * "extra_files[2].file". ManifestJson writes the same member names back, and StageText gives the
 * four-digit stage form that both of them use. ChipRefusal then compares a chip's report with the
 * stages and variant that a parsed manifest allows.
 */
#include "job/job_manifest.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "common/loader_error.h"
#include "log/json.h"

namespace ov::job {

namespace {

// Every refusal in the parser goes through here, so each message starts with manifest.json and the
// member's quoted path.
[[noreturn]] void Bad(const std::string& member, const std::string& problem) {
    throw LoaderError(ErrorKind::Image, "manifest.json: \"" + member + "\" " + problem);
}

// Builds the path shown in errors: an empty `where` gives just the key, while "image" with "size"
// gives "image.size". A parent that is not an object counts as the member being missing, so a
// wrong type higher up is reported at the first member read from it.
const Json& Member(const Json& object, const std::string& where, const char* key) {
    const std::string name = where.empty() ? key : where + "." + key;
    if (!object.is_object() || !object.contains(key)) Bad(name, "is missing");
    return object.at(key);
}

// The same path rule as Member, without the lookup, for messages raised after Member has already
// succeeded.
std::string Name(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}

std::string Text(const Json& object, const std::string& where, const char* key) {
    const Json& value = Member(object, where, key);
    if (!value.is_string()) Bad(Name(where, key), "is not a text");
    return value.get<std::string>();
}

bool Flag(const Json& object, const std::string& where, const char* key) {
    const Json& value = Member(object, where, key);
    if (!value.is_boolean()) Bad(Name(where, key), "is not true or false");
    return value.get<bool>();
}

// Accepts only JSON integers within low..high inclusive; a fraction such as 5.0 is refused as not
// whole.
std::int64_t Integer(const Json& object, const std::string& where, const char* key,
                     std::int64_t low, std::int64_t high) {
    const Json& value = Member(object, where, key);
    if (!value.is_number_integer()) Bad(Name(where, key), "is not a whole number");
    // An unsigned value above `high` is refused before the signed read, because a value beyond the
    // int64 range would not come back from get<std::int64_t> as the same number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high))
        Bad(Name(where, key), "is out of range");
    const std::int64_t n = value.get<std::int64_t>();
    // For example, a reply_timeout_ms of 0 against low 1 gives "is out of range (1 to
    // 2147483647)".
    if (n < low || n > high)
        Bad(Name(where, key),
            "is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return n;
}

// A member that may be null: none then.
std::optional<std::int64_t> OptionalInteger(const Json& object, const std::string& where,
                                            const char* key, std::int64_t low, std::int64_t high) {
    // The member must still be present: a missing one throws from Member, null gives none, and
    // anything else gets the full Integer check.
    if (Member(object, where, key).is_null()) return std::nullopt;
    return Integer(object, where, key, low, high);
}

// Only lowercase digits pass, so a digest has a single spelling and can later be compared as plain
// text.
bool IsSha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A file's name below its folder in the ZIP: unpacked into a folder of its own, it must stay
// there, and written into an INI entry, it must not bring a field separator or a line break.
bool SafeBaseName(const std::string& name) {
    // "." and ".." are refused as whole names; inside a name, slashes, '|', control characters
    // below 0x20 and DEL are refused.
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == '|' || u < 0x20 || u == 0x7F;
    });
}

// "image/fw.bin" against "image/" leaves "fw.bin", which passes. "image/sub/x.bin" leaves a slash
// and "image/" alone leaves an empty rest, so both fail. A name shorter than the folder fails the
// prefix test before substr runs.
void CheckEntryName(const std::string& file, const std::string& folder, const std::string& member) {
    if (file.compare(0, folder.size(), folder) != 0 || !SafeBaseName(file.substr(folder.size())))
        Bad(member, "is not a file name in " + folder + " (\"" + file + "\")");
}

std::string Digest(const Json& object, const std::string& where) {
    const std::string digest = Text(object, where, "sha256");
    if (!IsSha256(digest)) Bad(Name(where, "sha256"), "is not 64 lowercase hex digits");
    return digest;
}

// kIntMax bounds members stored as int; kU32Max bounds sizes, addresses and lengths that must fit
// 32 bits.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Zero-padded to four digits, so 0x7ff gives "07ff"; a 16-bit value never needs more than four
// digits, which leaves room in the buffer for the terminator.
std::string StageText(std::uint16_t stage) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", stage);
    return text;
}

// Every member is written, and an absent optional becomes null, because ParseManifest reads each
// member through Member and refuses a missing one.
std::string ManifestJson(const JobManifest& m) {
    Json j;
    j["schema"] = m.schema;
    j["name"] = m.name;
    j["version"] = m.version;
    j["tool"] = m.tool;
    j["created"] = m.created;
    j["signer_key"] = m.signerKey;
    j["image"] = {{"file", m.image.file}, {"sha256", m.image.sha256}, {"size", m.image.size}};
    // The option flags are written as JSON booleans from a non-zero test, the form Flag requires
    // when the manifest is read back.
    j["options"] = {{"full_erase", m.options.fullErase != 0},
                    {"reserve_iv", m.options.reserveIv != 0},
                    {"unlock_flash", m.options.unlockFlash != 0}};
    // Written under "reply_timeout_ms", the name ParseManifest reads into dataTimeoutMs.
    j["reply_timeout_ms"] = m.dataTimeoutMs;
    j["handshake_timeout_ms"] = m.handshakeTimeoutMs;
    j["continuous_download"] = m.continuousDownload;
    j["extra_files"] = Json::array();
    for (const auto& e : m.extraFiles) {
        Json f;
        f["file"] = TextOrNull(e.file);
        f["sha256"] = TextOrNull(e.sha256);
        f["size"] = e.size;
        f["erase_only"] = e.eraseOnly;
        f["encrypted"] = e.encrypted;
        f["address"] = e.address;
        f["length"] = e.length;
        j["extra_files"].push_back(f);
    }
    Json stages = Json::array();
    for (const auto stage : m.stages) stages.push_back(StageText(stage));
    j["chip"] = {{"stages", stages}, {"variant", m.variant ? Json(*m.variant) : Json()}};
    j["quota"] = m.quota ? Json(*m.quota) : Json();
    if (m.acceptance)
        j["acceptance"] = {{"baud", m.acceptance->baud},
                           {"pattern", m.acceptance->pattern},
                           {"timeout_ms", m.acceptance->timeoutMs}};
    else
        j["acceptance"] = nullptr;
    j["identity"] = m.identity ? IdentityLayoutJson(*m.identity) : Json();
    // Indented by two spaces; invalid UTF-8 in a text is replaced rather than raising an
    // exception, and a newline ends the text.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

JobManifest ParseManifest(const std::string& json) {
    Json j;
    try {
        // Nesting that is too deep keeps its own message; any other parse failure is reported as
        // invalid JSON, with the parser's text as the cause.
        j = ParseJson(json);
    } catch (const JsonTooDeep& e) {
        throw LoaderError(ErrorKind::Image, std::string("manifest.json ") + e.what());
    } catch (const JsonError& e) {
        throw LoaderError(ErrorKind::Image, "manifest.json is not valid JSON", e.what());
    }
    if (!j.is_object()) throw LoaderError(ErrorKind::Image, "manifest.json is not a JSON object");
    JobManifest m;
    // The schema is read first, so a job of a later schema is refused for that reason rather than
    // for some member this reader does not know.
    m.schema = static_cast<int>(Integer(j, "", "schema", 1, kIntMax));
    if (m.schema > kJobSchema)
        throw LoaderError(ErrorKind::Image, "the job is of schema " + std::to_string(m.schema) +
                                                ", newer than this program reads (" +
                                                std::to_string(kJobSchema) + ")");
    m.name = Text(j, "", "name");
    m.version = Text(j, "", "version");
    m.tool = Text(j, "", "tool");
    m.created = Text(j, "", "created");
    m.signerKey = Text(j, "", "signer_key");
    // signer_key must have the same form as the digest that PublicKeySha256 produces, since the
    // two are later compared as text.
    if (!IsSha256(m.signerKey)) Bad("signer_key", "is not 64 lowercase hex digits");

    const Json& image = Member(j, "", "image");
    m.image.file = Text(image, "image", "file");
    // The image must lie directly in image/, the subfolder OpenJob unpacks it into.
    CheckEntryName(m.image.file, "image/", "image.file");
    m.image.sha256 = Digest(image, "image");
    m.image.size = static_cast<std::uint64_t>(Integer(image, "image", "size", 0, kU32Max));

    const Json& options = Member(j, "", "options");
    m.options.fullErase = Flag(options, "options", "full_erase");
    m.options.reserveIv = Flag(options, "options", "reserve_iv");
    m.options.unlockFlash = Flag(options, "options", "unlock_flash");
    m.dataTimeoutMs = static_cast<int>(Integer(j, "", "reply_timeout_ms", 1, kIntMax));
    m.handshakeTimeoutMs = static_cast<int>(Integer(j, "", "handshake_timeout_ms", 1, kIntMax));
    m.continuousDownload = Flag(j, "", "continuous_download");

    const Json& extras = Member(j, "", "extra_files");
    if (!extras.is_array()) Bad("extra_files", "is not a list");
    // The set is seeded with the image's name, so a name repeated among the extra files is
    // refused.
    std::set<std::string> names{m.image.file};
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const std::string where = "extra_files[" + std::to_string(i) + "]";
        const Json& f = extras[i];
        JobExtraFile e;
        e.eraseOnly = Flag(f, where, "erase_only");
        e.encrypted = Flag(f, where, "encrypted");
        e.address = static_cast<std::uint32_t>(Integer(f, where, "address", 0, kU32Max));
        e.length = static_cast<std::uint32_t>(Integer(f, where, "length", 0, kU32Max));
        e.size = static_cast<std::uint64_t>(Integer(f, where, "size", 0, kU32Max));
        // An erase-only range must still carry "file", as null; its sha256 is not read and its
        // file stays empty, which is how later steps tell a range from a file.
        if (e.eraseOnly) {
            if (!Member(f, where, "file").is_null()) Bad(where + ".file", "is not null");
        } else {
            e.file = Text(f, where, "file");
            CheckEntryName(e.file, "files/", where + ".file");
            if (!names.insert(e.file).second) Bad(where + ".file", "names a file twice");
            e.sha256 = Digest(f, where);
        }
        m.extraFiles.push_back(e);
    }

    const Json& chip = Member(j, "", "chip");
    const Json& stages = Member(chip, "chip", "stages");
    if (!stages.is_array()) Bad("chip.stages", "is not a list");
    for (const auto& stage : stages) {
        // A stage that is not a string becomes "", which then fails the length test.
        const std::string text = stage.is_string() ? stage.get<std::string>() : "";
        unsigned value = 0;
        int used = 0;
        // The round trip through StageText allows only four lowercase digits. "7777" passes.
        // "ABCD" parses to 0xabcd but prints as "abcd" and is refused. " 7ff" is read as 0x7ff
        // with four characters used, but prints as "07ff" and is refused too.
        if (text.size() != 4 || std::sscanf(text.c_str(), "%4x%n", &value, &used) != 1 ||
            used != 4 || StageText(static_cast<std::uint16_t>(value)) != text)
            Bad("chip.stages", "holds something that is not 4 lowercase hex digits");
        m.stages.push_back(static_cast<std::uint16_t>(value));
    }
    // The variant must fit 16 signed bits; null means any variant.
    if (const auto variant = OptionalInteger(chip, "chip", "variant", -32768, 32767))
        m.variant = static_cast<int>(*variant);
    // A quota, when one is given, is at least 1.
    if (const auto quota = OptionalInteger(j, "", "quota", 1, kIntMax))
        m.quota = static_cast<int>(*quota);
    const Json& acceptance = Member(j, "", "acceptance");
    // acceptance must be present; null means there is no banner check.
    if (!acceptance.is_null()) {
        JobAcceptance a;
        a.baud = static_cast<int>(Integer(acceptance, "acceptance", "baud", 1, kIntMax));
        a.pattern = Text(acceptance, "acceptance", "pattern");
        a.timeoutMs = static_cast<int>(Integer(acceptance, "acceptance", "timeout_ms", 1, kIntMax));
        m.acceptance = a;
    }
    // Absent from jobs made before identities existed.
    const auto identity = j.find("identity");
    // identity alone may be missing entirely. A job that carries one must declare kIdentitySchema,
    // so that a reader of schema 1 refuses the job instead of running it without writing
    // identities.
    if (identity != j.end() && !identity->is_null()) {
        if (m.schema < kIdentitySchema)
            Bad("identity", "needs schema " + std::to_string(kIdentitySchema) +
                                ", so that a station that cannot write it refuses the job");
        m.identity = ParseIdentityLayout(*identity, "manifest.json: \"identity\"");
    }
    return m;
}

// The stage is checked before the variant, so a chip wrong on both is refused for its stage. An
// empty stage list means any stage is allowed, and no variant means any variant.
std::optional<std::string> ChipRefusal(const JobManifest& manifest, const ChipReport& chip) {
    if (!manifest.stages.empty() && std::find(manifest.stages.begin(), manifest.stages.end(),
                                              chip.stage) == manifest.stages.end()) {
        // The allowed stages are joined into one message, for example "7777, 7778".
        std::string allowed;
        for (const auto stage : manifest.stages)
            allowed += (allowed.empty() ? "" : ", ") + StageText(stage);
        return "the chip's stage " + StageText(chip.stage) + " is not one the job allows (" +
               allowed + ")";
    }
    if (manifest.variant && *manifest.variant != chip.variant)
        return "the chip's variant " + std::to_string(chip.variant) + " is not the job's (" +
               std::to_string(*manifest.variant) + ")";
    return std::nullopt;
}

}  // namespace ov::job
