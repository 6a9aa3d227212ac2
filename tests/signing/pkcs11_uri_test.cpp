// "pkcs11:" URIs as the signer reads them, and their matching against a token's blank-padded
// fields. Portable: no token is needed.
#include "signing/pkcs11_uri.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/loader_error.h"

namespace ov {
namespace {

// Each attribute read, "name=value;" in the order of the fields; the id's bytes in hex.
std::string Described(const Pkcs11Uri& u) {
    std::string s;
    // Appends "name=value;" only for attributes the URI set, so an absent attribute and an empty
    // one read differently.
    const auto text = [&s](const char* name, const std::optional<std::string>& v) {
        if (v) s += std::string(name) + "=" + *v + ";";
    };
    // Commas sequence the calls. This order, not the URI's, fixes the expected text.
    text("token", u.token), text("manufacturer", u.manufacturer), text("serial", u.serial);
    text("model", u.model), text("slot-description", u.slotDescription);
    if (u.slotId) s += "slot-id=" + std::to_string(*u.slotId) + ";";
    if (u.libraryVersion)
        s += "library-version=" + std::to_string(u.libraryVersion->major) + "." +
             std::to_string(u.libraryVersion->minor) + ";";
    text("object", u.object);
    if (u.id) {
        s += "id=";
        // Two lowercase hex digits per byte, high nibble first, taken from the lookup string.
        for (std::uint8_t b : *u.id)
            s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
        s += ";";
    }
    // type is printed as the number it was parsed to.
    if (u.type) s += "type=" + std::to_string(*u.type) + ";";
    text("module-path", u.modulePath), text("module-name", u.moduleName);
    text("pin-source", u.pinSource);
    return s;
}

TEST(Pkcs11Uri, ReadsEachAttributeOrSaysWhatIsWrong) {
    // Expected result for one URI. read is the Described text on success. message is the thrown
    // text, where empty means the generic "not a PKCS#11 URI: " plus the URI. cause is the error's
    // detail.
    struct Row {
        std::string uri, read, message, cause;
    };
    // %3b decodes to a ';' kept inside the value, and hex digits of either case are accepted.
    // Output order ignores input order, and type=private reads as 3, CKO_PRIVATE_KEY's PKCS#11
    // value. An unknown x- query attribute is skipped, and empty attributes and trailing
    // separators pass. A pin-value is masked in the message.
    const std::vector<Row> rows = {
        {"pkcs11:token=Fw%20Signing;object=k%3b1;id=%01%Ff",
         "token=Fw Signing;object=k;1;id=01ff;"},
        {"pkcs11:model=M;manufacturer=Ma;serial=0042;slot-id=3;library-version=2.40;type=private;"
         "slot-description=S",
         "manufacturer=Ma;serial=0042;model=M;slot-description=S;slot-id=3;library-version=2.40;"
         "type=3;"},
        {"pkcs11:token=T?module-path=C:%5CProgram%20Files%5Cp11.dll&x-vendor=1&pin-source=file:%"
         "2Fpin",
         "token=T;module-path=C:\\Program Files\\p11.dll;pin-source=file:/pin;"},
        {"pkcs11:;object=k;?module-name=softhsm2&", "object=k;module-name=softhsm2;"},
        {"pkcs11:token=T?pin-value=1234&module-path=/m.so", "",
         "the URI carries the PIN (pin-value), where others can read it: give it through "
         "--pin-source or the terminal instead: pkcs11:token=T?pin-value=***&module-path=/m.so"},
        {"pkcs11:token=a%2", "", "",
         "token= holds a '%' that two hexadecimal digits do not follow"},
        {"pkcs11:tokn=T", "", "", "'tokn' is no attribute of a PKCS#11 URI's path"},
        {"pkcs11:token=T;token=U", "", "", "token= is given twice"},
        {"pkcs11:token=" + std::string(33, 'x'), "", "",
         "token= holds 33 bytes, more than the 32 of its field"},
        {"pkcs11:token=Fw Signing", "", "", "white space in it: write a space as %20"},
        {"pkcs11:slot-id=-1", "", "", "slot-id=-1 is not a slot number"},
        {"pkcs11:type=key", "", "", "type=key is none of cert, data, private, public, secret-key"},
        {"pkcs11:module-path=/m.so", "", "", "module-path= belongs in the query, after the '?'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        try {
            EXPECT_EQ(Described(ParsePkcs11Uri(row.uri)), row.read);
            // A parse that succeeds must belong to a row expecting no error.
            EXPECT_TRUE(row.message.empty() && row.cause.empty());
        } catch (const LoaderError& e) {
            EXPECT_EQ(e.what(),
                      row.message.empty() ? "not a PKCS#11 URI: " + row.uri : row.message);
            EXPECT_EQ(e.Cause(), row.cause);
            EXPECT_EQ(e.Kind(), ErrorKind::Key);
        }
    }
}

// Fills a fixed-width field the way PKCS#11 structures hold text: pad bytes to the full width and
// no terminating zero. The text must not exceed N bytes.
template <std::size_t N>
void Put(unsigned char (&field)[N], const char* text, char pad = ' ') {
    std::memset(field, pad, N);
    std::memcpy(field, text, std::strlen(text));
}

TEST(Pkcs11Uri, MatchesTheBlankPaddedFieldsOfModuleSlotAndToken) {
    CK_INFO module{};
    Put(module.manufacturerID, "Maker");
    Put(module.libraryDescription, "Lib");
    module.libraryVersion = {2, 6};
    CK_SLOT_INFO slot{};
    Put(slot.slotDescription, "Reader 1");
    Put(slot.manufacturerID, "");
    CK_TOKEN_INFO token{};
    Put(token.label, "Fw Signing");
    Put(token.manufacturerID, "Maker");
    Put(token.model, "");
    Put(token.serialNumber, "0042", '\0');  // padded with zero bytes, as some modules do
    // A URI matches only if the module, slot 7 with its info, and the token all match.
    const auto matches = [&](const std::string& uri) {
        const Pkcs11Uri u = ParsePkcs11Uri(uri);
        return u.Matches(module) && u.Matches(7, slot) && u.Matches(token);
    };
    // A URI with no attributes constrains nothing.
    EXPECT_TRUE(matches("pkcs11:"));
    // model= with no value matches a field of blanks, and serial=0042 matches despite the
    // zero-byte padding.
    EXPECT_TRUE(matches("pkcs11:token=Fw%20Signing;serial=0042;model=;slot-id=7"));
    EXPECT_TRUE(
        matches("pkcs11:library-manufacturer=Maker;library-version=2.6;slot-manufacturer="));
    // Values are compared over the whole field, so each of these fails: a prefix of the label, a
    // longer label, an empty manufacturer against "Maker", another slot number, a version without
    // its minor part, and a partial slot description.
    EXPECT_FALSE(matches("pkcs11:token=Fw"));
    EXPECT_FALSE(matches("pkcs11:token=Fw%20Signing%20Key"));
    EXPECT_FALSE(matches("pkcs11:manufacturer="));
    EXPECT_FALSE(matches("pkcs11:slot-id=8"));
    EXPECT_FALSE(matches("pkcs11:library-version=2"));
    EXPECT_FALSE(matches("pkcs11:slot-description=Reader"));
}

}  // namespace
}  // namespace ov
