/*
 * Pkcs11Key opens an RSA private key on a PKCS#11 token named by a pkcs11: URI and signs with it.
 * The constructor runs fixed steps, each needing the previous one: parse the URI, load the
 * modules, pick exactly one matching initialised token, require CKM_RSA_X_509, open a session and
 * log in, then pick exactly one matching RSA private key and read its public key. Impl holds the
 * module, slot, session and key handles that later steps and signing use. RawPrivate and
 * SignPssSha256 both go through Impl::Sign. Every failure is a LoaderError of kind Key.
 */
#include "signing/pkcs11_token.h"

#include <openssl/evp.h>

#include <algorithm>

#include "common/loader_error.h"
#include "signing/cryptoki.h"
#include "signing/pkcs11_modules.h"
#include "signing/pkcs11_uri.h"

namespace ov {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the error but does not throw it; callers write `throw Fail(...)`.
LoaderError Fail(const std::string& text, const std::string& cause = {}) {
    return LoaderError(text, cause, ErrorKind::Key);
}

// A blank-padded field of the token's information, without its padding.
std::string Field(const unsigned char* text, std::size_t size) {
    // Token fields are fixed-width and not NUL-terminated, so the size bounds the copy. Trailing
    // blanks and NULs are both dropped, so a label padded as "Signer" plus blanks becomes
    // "Signer".
    std::string s(reinterpret_cast<const char*>(text), size);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Attribute integers are big-endian, so leading zero bytes carry no value. Stripping them lets
// moduli read from different objects be compared and sized by their significant bytes:
// {00,01,00,01} becomes {01,00,01}, and an all-zero value becomes empty.
Bytes StripLeadingZeros(Bytes value) {
    const auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b; });
    value.erase(value.begin(), first);
    return value;
}

struct Candidate {
    CK_FUNCTION_LIST* module;
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
};

}  // namespace

// rfind starting at 0 is a prefix test, and it is case-sensitive.
bool IsPkcs11Uri(const std::string& privateKey) { return privateKey.rfind("pkcs11:", 0) == 0; }

struct Pkcs11Key::Impl {
    // The body runs before any member is destroyed, so `modules` is still loaded when the session
    // is closed. Logout happens only if LogIn succeeded. Because the constructor's steps each fill
    // `session`, a failure in any later step still closes it when impl_ is destroyed.
    ~Impl() {
        if (session != CK_INVALID_HANDLE) {
            if (loggedIn) module->C_Logout(session);
            module->C_CloseSession(session);
        }
    }

    void Parse(const std::string& text);
    void LoadModules(const std::string& modulePath);
    void FindToken();
    void CheckMechanism(CK_MECHANISM_TYPE mechanism, const char* name, const char* purpose);
    void LogIn(const std::function<Secret(const SecretQuestion& question)>& pin);
    void FindKey();
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> match, CK_ULONG most);
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    Bytes Sign(CK_MECHANISM& mechanism, const Bytes& data, const char* name);

    std::string uriText;
    Pkcs11Uri uri;
    std::unique_ptr<Pkcs11Modules> modules;  // finalised after the session is closed
    CK_FUNCTION_LIST* module = nullptr;      // the token's
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO tokenInfo{};
    std::string tokenName;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool loggedIn = false;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    std::string keyName;  // "key 'k' of token 'T'"
    PublicKey publicKey;
};

void Pkcs11Key::Impl::Parse(const std::string& text) {
    // The original text is kept for error messages.
    uriText = text;
    uri = ParsePkcs11Uri(text);
    // A URI without type= is accepted; only one that names another object class is refused.
    if (uri.type && *uri.type != CKO_PRIVATE_KEY)
        throw Fail("the URI names no private key (type=private is needed): " + text);
}

void Pkcs11Key::Impl::LoadModules(const std::string& modulePath) {
    // The URI's module path and module name take precedence over the caller's modulePath.
    modules = std::make_unique<Pkcs11Modules>(uri.modulePath.value_or(modulePath),
                                              uri.moduleName.value_or(""));
}

void Pkcs11Key::Impl::FindToken() {
    std::vector<Candidate> found;
    for (CK_FUNCTION_LIST* m : modules->List()) {
        CK_INFO info{};
        // A module that fails C_GetInfo or does not match the URI is skipped, not treated as an
        // error.
        if (m->C_GetInfo(&info) != CKR_OK || !uri.Matches(info)) continue;
        CK_ULONG count = 0;
        // The first call only counts the slots and the second fills them; CK_TRUE limits both to
        // slots with a token present. The count can change between the calls, hence the resize
        // below.
        if (m->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (m->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        slots.resize(count);
        for (CK_SLOT_ID s : slots) {
            CK_SLOT_INFO slotInfo{};
            if (m->C_GetSlotInfo(s, &slotInfo) != CKR_OK || !uri.Matches(s, slotInfo)) continue;
            CK_TOKEN_INFO tokenInfo{};
            // A token never initialised holds no key (SoftHSM2 always offers one such slot).
            if (m->C_GetTokenInfo(s, &tokenInfo) != CKR_OK ||
                !(tokenInfo.flags & CKF_TOKEN_INITIALIZED) || !uri.Matches(tokenInfo))
                continue;
            found.push_back({m, s, tokenInfo});
        }
    }
    if (found.empty()) throw Fail("no PKCS#11 token matches " + uriText);
    // Several matches are an error rather than the first one being chosen, so a key is never used
    // from an unintended token.
    if (found.size() > 1)
        throw Fail(std::to_string(found.size()) + " PKCS#11 tokens match " + uriText +
                   ": name one with token= or serial=");
    module = found[0].module;
    slot = found[0].slot;
    tokenInfo = found[0].info;
    // Every later message names the token this way.
    tokenName = "token '" + Field(tokenInfo.label, sizeof(tokenInfo.label)) + "'";
}

void Pkcs11Key::Impl::CheckMechanism(CK_MECHANISM_TYPE mechanism, const char* name,
                                     const char* purpose) {
    CK_ULONG count = 0;
    // The first call asks only for the count. With a count of 0 the list stays empty, so the
    // search below reports the mechanism as not offered.
    CK_RV rv = module->C_GetMechanismList(slot, nullptr, &count);
    std::vector<CK_MECHANISM_TYPE> list(count);
    if (rv == CKR_OK && count > 0) rv = module->C_GetMechanismList(slot, list.data(), &count);
    if (rv != CKR_OK)
        throw Fail("cannot list the mechanisms of " + tokenName,
                   Pkcs11Cause("C_GetMechanismList", rv));
    list.resize(count);
    if (std::find(list.begin(), list.end(), mechanism) == list.end())
        throw Fail(tokenName + " does not offer " + name + " (" + purpose + ")");
}

void Pkcs11Key::Impl::LogIn(const std::function<Secret(const SecretQuestion& question)>& pin) {
    // Without CKF_RW_SESSION the session is read-only, which is enough for finding objects and
    // signing.
    CK_RV rv = module->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        // Reset so the destructor does not close a handle that was never opened.
        session = CK_INVALID_HANDLE;
        throw Fail("cannot open a session with " + tokenName, Pkcs11Cause("C_OpenSession", rv));
    }
    // A token that needs no login is used without one; loggedIn stays false, so the destructor
    // does not log out.
    if (!(tokenInfo.flags & CKF_LOGIN_REQUIRED)) return;
    if (tokenInfo.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        // The token's own keypad or reader takes the PIN.
        rv = module->C_Login(session, CKU_USER, nullptr, 0);
    } else {
        // The question carries the token's label, so the prompt can name the token.
        const SecretQuestion question{SecretQuestion::Kind::Pin,
                                      Field(tokenInfo.label, sizeof(tokenInfo.label))};
        Secret secret;
        if (uri.pinSource) {
            // pin-source is accepted with or without a "file:" prefix and always passed with one:
            // "file:/run/pin" and "/run/pin" both become "file:/run/pin".
            std::string path = *uri.pinSource;
            if (path.rfind("file:", 0) == 0) path.erase(0, 5);
            secret = ReadSecret("file:" + path, "pin-source", question, nullptr);
        } else {
            secret = pin(question);
        }
        // The PIN is passed as a pointer and a length, so no NUL terminator is needed; the
        // const_cast is needed only because the API's parameter is not const.
        rv = module->C_Login(
            session, CKU_USER,
            reinterpret_cast<unsigned char*>(const_cast<char*>(secret.Text().data())),
            secret.Text().size());
    }
    // Counts as success, and loggedIn then becomes true like any other login.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    // Wrong and locked PINs get their own messages; any other failure gets a general one.
    if (rv == CKR_PIN_INCORRECT)
        throw Fail("wrong PIN for " + tokenName, Pkcs11Cause("C_Login", rv));
    if (rv == CKR_PIN_LOCKED)
        throw Fail("the PIN of " + tokenName + " is locked", Pkcs11Cause("C_Login", rv));
    if (rv != CKR_OK) throw Fail("cannot log in to " + tokenName, Pkcs11Cause("C_Login", rv));
    loggedIn = true;
}

std::vector<CK_OBJECT_HANDLE> Pkcs11Key::Impl::Find(std::vector<CK_ATTRIBUTE> match,
                                                    CK_ULONG most) {
    // The template's pointers must stay valid until C_FindObjectsInit returns; `match` owns the
    // array, and the values belong to the caller.
    CK_RV rv = module->C_FindObjectsInit(session, match.data(), match.size());
    if (rv != CKR_OK)
        throw Fail("cannot search " + tokenName, Pkcs11Cause("C_FindObjectsInit", rv));
    // `most` caps the results, so asking for 2 is enough to tell one match from several without
    // fetching them all.
    std::vector<CK_OBJECT_HANDLE> objects(most);
    CK_ULONG count = 0;
    rv = module->C_FindObjects(session, objects.data(), most, &count);
    // Called even when C_FindObjects failed, so the search does not stay active on the session and
    // block the next Find.
    module->C_FindObjectsFinal(session);
    if (rv != CKR_OK) throw Fail("cannot search " + tokenName, Pkcs11Cause("C_FindObjects", rv));
    objects.resize(count);
    return objects;
}

Bytes Pkcs11Key::Impl::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // The first call passes no buffer and only learns the length. A failure, or the length
    // (CK_ULONG)-1 that means the value cannot be read, gives empty bytes, which callers treat as
    // unreadable.
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (module->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == static_cast<CK_ULONG>(-1))
        return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    if (module->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    // The second call may report fewer bytes than the first.
    value.resize(a.ulValueLen);
    return value;
}

void Pkcs11Key::Impl::FindKey() {
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    // Only RSA private keys are searched for; the URI's object= becomes CKA_LABEL and its id=
    // becomes CKA_ID.
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                       {CKA_KEY_TYPE, &rsa, sizeof(rsa)}};
    // CK_ULONG is 32 bits on Windows: sizes are converted where they are set.
    if (uri.object)
        match.push_back({CKA_LABEL, uri.object->data(), static_cast<CK_ULONG>(uri.object->size())});
    if (uri.id) match.push_back({CKA_ID, uri.id->data(), static_cast<CK_ULONG>(uri.id->size())});
    const std::vector<CK_OBJECT_HANDLE> keys = Find(match, 2);
    if (keys.empty()) throw Fail("no RSA private key in " + tokenName + " matches " + uriText);
    if (keys.size() > 1)
        throw Fail("more than one RSA private key in " + tokenName + " matches " + uriText +
                   ": name one with object= or id=");
    key = keys[0];
    const Bytes label = Attribute(key, CKA_LABEL);
    // A key without a label still gets a name, for example "key '' of token 'T'".
    keyName = "key '" + std::string(label.begin(), label.end()) + "' of " + tokenName;

    const Bytes privateModulus = StripLeadingZeros(Attribute(key, CKA_MODULUS));
    const Bytes privateExponent = StripLeadingZeros(Attribute(key, CKA_PUBLIC_EXPONENT));
    // The public key object that belongs to it: same id, else same label.
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    // Copied into locals that outlive the search below, and that give the template the non-const
    // pointers a CK_ATTRIBUTE holds.
    Bytes id = Attribute(key, CKA_ID);
    Bytes labelCopy = label;
    std::vector<CK_ATTRIBUTE> pub = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                     {CKA_KEY_TYPE, &rsa, sizeof(rsa)}};
    // The id is preferred; the label is used only when the private key has no id.
    if (!id.empty())
        pub.push_back({CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())});
    else
        pub.push_back({CKA_LABEL, labelCopy.data(), static_cast<CK_ULONG>(labelCopy.size())});
    // When no public key object matches, the private key's own CKA_MODULUS and CKA_PUBLIC_EXPONENT
    // are used.
    const std::vector<CK_OBJECT_HANDLE> publics = Find(pub, 1);
    Bytes modulus = privateModulus, exponent = privateExponent;
    if (!publics.empty()) {
        modulus = StripLeadingZeros(Attribute(publics[0], CKA_MODULUS));
        exponent = StripLeadingZeros(Attribute(publics[0], CKA_PUBLIC_EXPONENT));
        // Checked only when the private key exposes its modulus; otherwise the public object's
        // values are taken as they are.
        if (!privateModulus.empty() && (modulus != privateModulus || exponent != privateExponent))
            throw Fail("the public key beside " + keyName + " is not its own");
    }
    if (modulus.empty() || exponent.empty())
        throw Fail("the public key of " + keyName + " cannot be read from the token");
    if (exponent.size() > 4) throw Fail("the public exponent of " + keyName + " exceeds 4 bytes");
    publicKey.modulus = modulus;
    // Left-pads the big-endian exponent to exactly 4 bytes, so 65537 = {01,00,01} becomes
    // {00,01,00,01}.
    publicKey.exponent.assign(4 - exponent.size(), 0);
    publicKey.exponent.insert(publicKey.exponent.end(), exponent.begin(), exponent.end());
}

Bytes Pkcs11Key::Impl::Sign(CK_MECHANISM& mechanism, const Bytes& data, const char* name) {
    // Uses the key that FindKey chose, so FindKey must have run first.
    CK_RV rv = module->C_SignInit(session, &mechanism, key);
    if (rv == CKR_KEY_FUNCTION_NOT_PERMITTED)
        throw Fail(keyName + " may not sign (its CKA_SIGN is false)",
                   Pkcs11Cause("C_SignInit", rv));
    if (rv != CKR_OK)
        throw Fail(tokenName + " refuses " + name + " with " + keyName,
                   Pkcs11Cause("C_SignInit", rv));
    // An RSA result is never longer than the modulus, so this buffer is large enough.
    CK_ULONG length = publicKey.modulus.size();
    Bytes out(length);
    // The const_cast is needed only because C_Sign's data parameter is not const.
    rv = module->C_Sign(session, const_cast<std::uint8_t*>(data.data()), data.size(), out.data(),
                        &length);
    if (rv != CKR_OK)
        throw Fail(tokenName + " failed " + name + " with " + keyName, Pkcs11Cause("C_Sign", rv));
    // For example, with a 256-byte modulus and 255 bytes returned, one zero byte is put in front.
    // std::min keeps the count from going negative when the result is not shorter.
    out.resize(length);
    // A result with leading zero bytes may come back shorter: right-align it.
    out.insert(out.begin(),
               publicKey.modulus.size() - std::min(out.size(), publicKey.modulus.size()), 0);
    return out;
}

Pkcs11Key::Pkcs11Key(const std::string& uri, const std::string& modulePath,
                     const std::function<Secret(const SecretQuestion& question)>& pin)
    : impl_(std::make_unique<Impl>()) {
    impl_->Parse(uri);
    impl_->LoadModules(modulePath);
    impl_->FindToken();
    // Checked before login, so a token that cannot sign images fails before any PIN is asked for.
    impl_->CheckMechanism(CKM_RSA_X_509, "CKM_RSA_X_509",
                          "the raw RSA operation signed images need");
    impl_->LogIn(pin);
    impl_->FindKey();
}

Pkcs11Key::~Pkcs11Key() = default;

// Counts the stripped modulus bytes, so a 256-byte modulus gives 2048 even when its top byte has
// leading zero bits.
int Pkcs11Key::Bits() const { return static_cast<int>(impl_->publicKey.modulus.size() * 8); }

std::vector<std::uint8_t> Pkcs11Key::RawPrivate(const std::vector<std::uint8_t>& block) {
    // Raw RSA takes a block of exactly the modulus length; any other size is refused before the
    // token sees it.
    if (block.size() != impl_->publicKey.modulus.size())
        throw Fail("a block of " + std::to_string(block.size()) + " bytes for " + impl_->keyName +
                   " of " + std::to_string(Bits()) + " bits");
    // CKM_RSA_X_509 takes no parameters: the token applies the bare private-key operation, with no
    // padding.
    CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
    return impl_->Sign(mechanism, block, "CKM_RSA_X_509");
}

std::vector<std::uint8_t> Pkcs11Key::SignPssSha256(const std::vector<std::uint8_t>& message) {
    // Checked on each call rather than in the constructor, so a token without PSS can still serve
    // RawPrivate.
    impl_->CheckMechanism(CKM_RSA_PKCS_PSS, "CKM_RSA_PKCS_PSS", "RSA-PSS signatures");
    // The hash is computed here and only the 32-byte digest goes to the token, as CKM_RSA_PKCS_PSS
    // expects.
    Bytes digest(32);
    unsigned size = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
        1)
        throw Fail("cannot compute SHA-256 for " + impl_->keyName);
    // SHA-256 for the hash and for MGF1, with a salt as long as the digest (32 bytes).
    CK_RSA_PKCS_PSS_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_PSS, &params, sizeof(params)};
    return impl_->Sign(mechanism, digest, "CKM_RSA_PKCS_PSS");
}

// Returns the public key read when the key was opened, after the exponent was padded to 4 bytes.
PublicKey Pkcs11Key::PublicKeyParts() const { return impl_->publicKey; }

}  // namespace ov
