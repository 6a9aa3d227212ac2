/*
 * Parses a "pkcs11:" URI into a Pkcs11Uri and matches it against a module's, a slot's and a
 * token's information. ParsePkcs11Uri splits the text after the scheme at '?' into a path of
 * ';'-separated attributes and a query of '&'-separated ones. It feeds each attribute to one
 * Reader, whose list of seen names is shared by both parts, so an attribute given twice anywhere
 * is refused. Every Malformed raised on the way becomes one LoaderError of kind Key that shows the
 * URI with any PIN masked. The Matches overloads compare each given attribute with the padded
 * fields a module reports.
 */
#include "signing/pkcs11_uri.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "common/loader_error.h"

namespace ov {

namespace {

// The URI as a message may show it: a PIN written into it is not repeated.
std::string WithoutPinValue(const std::string& uri) {
    // Every "pin-value=" is masked, in the path or the query, so a message never shows the PIN,
    // even when the URI is malformed or gives it twice.
    std::string shown = uri;
    for (std::size_t at = shown.find("pin-value="); at != std::string::npos;
         at = shown.find("pin-value=", at + 1)) {
        // 10 is the length of "pin-value=", so value is where the PIN starts. It runs to the next
        // '&' or ';', or to the end when neither follows, and becomes "***".
        const std::size_t value = at + 10;
        const std::size_t end = shown.find_first_of("&;", value);
        shown.replace(value, end == std::string::npos ? std::string::npos : end - value, "***");
    }
    return shown;
}

// What is wrong with a URI.
class Malformed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text attributes that name a blank-padded field of the token's, slot's or module's
// information, and that field's size.
struct TextField {
    const char* name;
    // A member pointer lets Reader store into the matching Pkcs11Uri field with one loop instead
    // of a branch per name.
    std::optional<std::string> Pkcs11Uri::*member;
    std::size_t size;
};

// size is the length of the fixed field the value is later compared with, so a value that could
// never match is refused while parsing. For instance, token= must fit CK_TOKEN_INFO's 32-byte
// label.
const TextField kTextFields[] = {
    {"token", &Pkcs11Uri::token, sizeof(CK_TOKEN_INFO::label)},
    {"manufacturer", &Pkcs11Uri::manufacturer, sizeof(CK_TOKEN_INFO::manufacturerID)},
    {"serial", &Pkcs11Uri::serial, sizeof(CK_TOKEN_INFO::serialNumber)},
    {"model", &Pkcs11Uri::model, sizeof(CK_TOKEN_INFO::model)},
    {"slot-description", &Pkcs11Uri::slotDescription, sizeof(CK_SLOT_INFO::slotDescription)},
    {"slot-manufacturer", &Pkcs11Uri::slotManufacturer, sizeof(CK_SLOT_INFO::manufacturerID)},
    {"library-manufacturer", &Pkcs11Uri::libraryManufacturer, sizeof(CK_INFO::manufacturerID)},
    {"library-description", &Pkcs11Uri::libraryDescription, sizeof(CK_INFO::libraryDescription)},
};

struct ObjectClass {
    const char* name;
    CK_OBJECT_CLASS value;
};

const ObjectClass kClasses[] = {{"cert", CKO_CERTIFICATE},
                                {"data", CKO_DATA},
                                {"private", CKO_PRIVATE_KEY},
                                {"public", CKO_PUBLIC_KEY},
                                {"secret-key", CKO_SECRET_KEY}};

// Gives 0 to 15 for a hexadecimal digit of either case, or -1 for any other character, which
// Decode takes as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value with each "%XX" made the byte it stands for.
std::string Decode(const std::string& name, std::string_view value) {
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            bytes += value[i];
            continue;
        }
        // A '%' too near the end gets -1 for each digit it lacks, so "%4" or a trailing "%" is
        // refused instead of read past the value.
        const int high = i + 1 < value.size() ? HexValue(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? HexValue(value[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw Malformed(name + "= holds a '%' that two hexadecimal digits do not follow");
        // For "%20": high is 2 and low is 0, so the byte is 2*16+0 = 32, a space. Then i skips
        // both digits.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

// A decimal number no greater than `most`.
std::optional<unsigned long long> Number(std::string_view digits, unsigned long long most) {
    // from_chars reports an error on non-digit input and on overflow. stop != end refuses trailing
    // text such as "12x", and the empty test refuses "".
    unsigned long long n = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, n);
    if (digits.empty() || error != std::errc() || stop != end || n > most) return std::nullopt;
    return n;
}

CK_VERSION Version(const std::string& text) {
    // "2.40" gives major 2 and minor 40. "2" has no dot, so the whole text is the major and the
    // minor is 0. "2.", "2.4.1" and "256" (more than the 255 a CK_BYTE holds) are all refused.
    const std::size_t dot = text.find('.');
    const auto major = Number(std::string_view(text).substr(0, dot), 255);
    const auto minor =
        dot == std::string::npos ? 0ULL : Number(std::string_view(text).substr(dot + 1), 255);
    if (!major || !minor)
        throw Malformed("library-version=" + text + " is not MAJOR or MAJOR.MINOR");
    return CK_VERSION{static_cast<CK_BYTE>(*major), static_cast<CK_BYTE>(*minor)};
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Empty parts are dropped, so "a;;b" and "a;b;" both yield only "a" and "b". The last part
    // needs no separator after it, and end + 1 past the size ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Reads the attributes of a URI's path and query into `uri`, each at most once.
class Reader {
  public:
    // Keeps a reference to uri, which must outlive the Reader.
    explicit Reader(Pkcs11Uri& uri) : uri_(uri) {}

    void Path(std::string_view attribute) {
        const auto pair = Pair(attribute);
        const std::string &name = pair.first, &value = pair.second;
        for (const TextField& field : kTextFields) {
            if (name != field.name) continue;
            if (value.size() > field.size)
                throw Malformed(name + "= holds " + std::to_string(value.size()) +
                                " bytes, more than the " + std::to_string(field.size) +
                                " of its field");
            Once(name, uri_.*field.member, value);
            return;
        }
        // The largest CK_SLOT_ID is the bound, so a number the cast would cut down is refused
        // instead.
        if (name == "slot-id") {
            const auto id = Number(value, static_cast<CK_SLOT_ID>(-1));
            if (!id) throw Malformed("slot-id=" + value + " is not a slot number");
            Once(name, uri_.slotId, static_cast<CK_SLOT_ID>(*id));
        } else if (name == "library-version") {
            Once(name, uri_.libraryVersion, Version(value));
        } else if (name == "object") {
            Once(name, uri_.object, value);
        } else if (name == "id") {
            // id= is kept as the raw bytes left after percent-decoding.
            Once(name, uri_.id, std::vector<std::uint8_t>(value.begin(), value.end()));
        } else if (name == "type") {
            const auto known = std::find_if(std::begin(kClasses), std::end(kClasses),
                                            [&](const ObjectClass& c) { return value == c.name; });
            if (known == std::end(kClasses))
                throw Malformed("type=" + value + " is none of cert, data, private, public, " +
                                "secret-key");
            Once(name, uri_.type, known->value);
        } else if (name == "pin-source" || name == "pin-value") {
            // Early drafts of these URIs had them in the path; p11-kit still takes them there.
            Query(attribute);
        } else if (name == "module-path" || name == "module-name") {
            // Unlike the PIN attributes, these two are refused in the path rather than passed on
            // to Query.
            throw Malformed(name + "= belongs in the query, after the '?'");
        } else {
            throw Malformed("'" + name + "' is no attribute of a PKCS#11 URI's path");
        }
    }

    // Unlike Path, this passes unknown names without error, so the query may hold attributes meant
    // for other readers.
    void Query(std::string_view attribute) {
        const auto pair = Pair(attribute);
        const std::string &name = pair.first, &value = pair.second;
        if (name == "module-path")
            Once(name, uri_.modulePath, value);
        else if (name == "module-name")
            Once(name, uri_.moduleName, value);
        else if (name == "pin-source")
            Once(name, uri_.pinSource, value);
        else if (name == "pin-value")
            Once(name, pinValue_, value);
    }

    bool HasPinValue() const { return pinValue_.has_value(); }

  private:
    // Splits at the first '=', so a value may itself hold '=', and an empty name is refused. Only
    // the value is decoded; the name is compared as written.
    std::pair<std::string, std::string> Pair(std::string_view attribute) {
        const std::size_t equals = attribute.find('=');
        if (equals == std::string_view::npos || equals == 0)
            throw Malformed("'" + std::string(attribute) + "' is not NAME=VALUE");
        std::string name(attribute.substr(0, equals));
        std::string value = Decode(name, attribute.substr(equals + 1));
        return {std::move(name), std::move(value)};
    }

    template <typename T>
    void Once(const std::string& name, std::optional<T>& field, T value) {
        // seen_ is shared by Path and Query, so pin-source given once in the path and once in the
        // query also counts as twice.
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end())
            throw Malformed(name + "= is given twice");
        seen_.push_back(name);
        field = std::move(value);
    }

    Pkcs11Uri& uri_;
    std::optional<std::string> pinValue_;
    std::vector<std::string> seen_;
};

// A field's text without its padding: blanks, or zero bytes in some modules.
std::string_view Unpadded(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

// A field matches when nothing is wanted, or when the wanted text, no longer than N, equals the
// field once trailing blanks and zeros are stripped from both. So token=abc matches a label of
// "abc" followed by 29 blanks. All N bytes are read, and no terminator is needed.
template <std::size_t N>
bool Same(const std::optional<std::string>& wanted, const unsigned char (&field)[N]) {
    return !wanted || (wanted->size() <= N &&
                       Unpadded(*wanted) == Unpadded({reinterpret_cast<const char*>(field), N}));
}

}  // namespace

Pkcs11Uri ParsePkcs11Uri(const std::string& text) {
    try {
        const std::string_view scheme = "pkcs11:";
        if (text.rfind(scheme, 0) != 0) throw Malformed("it does not begin with pkcs11:");
        // White space is refused before splitting, so a space can only arrive as %20.
        if (text.find_first_of(" \t\r\n\v\f") != std::string::npos)
            throw Malformed("white space in it: write a space as %20");
        const std::string_view rest = std::string_view(text).substr(scheme.size());
        const std::size_t question = rest.find('?');
        Pkcs11Uri uri;
        Reader reader(uri);
        for (std::string_view attribute : Split(rest.substr(0, question), ';'))
            reader.Path(attribute);
        if (question != std::string_view::npos)
            for (std::string_view attribute : Split(rest.substr(question + 1), '&'))
                reader.Query(attribute);
        // The return happens inside the try only when no PIN was given. The pin-value error is
        // raised after the try, so it keeps its own message instead of becoming "not a PKCS#11
        // URI".
        if (!reader.HasPinValue()) return uri;
    } catch (const Malformed& e) {
        throw LoaderError("not a PKCS#11 URI: " + WithoutPinValue(text), e.what(), ErrorKind::Key);
    }
    throw LoaderError(
        "the URI carries the PIN (pin-value), where others can read it: give it through "
        "--pin-source or the terminal instead: " +
            WithoutPinValue(text),
        "", ErrorKind::Key);
}

// When a version is given, both parts must match: "2" matches only 2.0.
bool Pkcs11Uri::Matches(const CK_INFO& module) const {
    return Same(libraryManufacturer, module.manufacturerID) &&
           Same(libraryDescription, module.libraryDescription) &&
           (!libraryVersion || (libraryVersion->major == module.libraryVersion.major &&
                                libraryVersion->minor == module.libraryVersion.minor));
}

bool Pkcs11Uri::Matches(CK_SLOT_ID id, const CK_SLOT_INFO& slot) const {
    return (!slotId || *slotId == id) && Same(slotDescription, slot.slotDescription) &&
           Same(slotManufacturer, slot.manufacturerID);
}

bool Pkcs11Uri::Matches(const CK_TOKEN_INFO& info) const {
    return Same(token, info.label) && Same(manufacturer, info.manufacturerID) &&
           Same(serial, info.serialNumber) && Same(model, info.model);
}

}  // namespace ov
