/*
 * Holds one RSA private key: either a PKCS#11 token key or a PEM file read with OpenSSL. Each
 * operation hands off to token_ when it is set and otherwise uses the key in pem_. A pass phrase
 * for an encrypted PEM file is fetched through OpenSSL's callback, which stores any exception in a
 * PassRequest so the constructor can rethrow it once OpenSSL has returned. The module also
 * provides the mode warning for key files and CheckKeyPair, which tests the key against a separate
 * public key.
 */
#include "signing/signing_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <exception>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "signing/pkcs11_token.h"

namespace ov {

namespace {

using Bytes = std::vector<std::uint8_t>;

LoaderError Fail(const std::string& text, const std::string& cause = {}) {
    return LoaderError(text, cause, ErrorKind::Key);
}

// What OpenSSL's pass phrase callback needs: where the phrase comes from, and what went wrong
// in getting it (an exception must not unwind through OpenSSL).
struct PassRequest {
    // Not owned: it points at the constructor's argument and is read only while the PEM file is
    // being parsed.
    const KeySources* sources;
    SecretQuestion question;
    // Set once OpenSSL has asked for a phrase, so a later parse failure can be reported as a wrong
    // pass phrase.
    bool asked = false;
    std::exception_ptr failure;
};

// This is OpenSSL's pass phrase callback: it returns the number of bytes copied into `buffer`, or
// -1 on failure. No terminator is written, since the returned length is what counts. A phrase
// longer than `size` is refused rather than cut short. The third argument is ignored.
int PassCallback(char* buffer, int size, int, void* data) {
    auto* request = static_cast<PassRequest*>(data);
    request->asked = true;
    try {
        const Secret secret = ReadSecret(request->sources->passSource, "--pass", request->question,
                                         request->sources->prompt);
        if (secret.Text().size() > static_cast<std::size_t>(size))
            throw Fail("the " + request->question.What() + " is longer than " +
                       std::to_string(size) + " bytes");
        secret.Text().copy(buffer, secret.Text().size());
        return static_cast<int>(secret.Text().size());
    } catch (...) {
        request->failure = std::current_exception();
        return -1;
    }
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

struct SigningKey::Pem {
    // Owns the parsed key and frees it with EVP_PKEY_free.
    PKey key{nullptr, EVP_PKEY_free};
};

std::string KeyFileModeWarning(const std::string& path) {
    std::string mode;
    const std::string who = ReadableByOthers(path, mode);
    // ReadableByOthers names no one, so no warning is given.
    if (who.empty()) return {};
    return "warning: the private key file " + path + " may be read by " + who + " (mode " + mode +
           "): chmod 600 it";
}

SigningKey::SigningKey(const std::string& privateKey, const KeySources& sources)
    : name_(privateKey) {
    if (IsPkcs11Uri(privateKey)) {
        token_ = std::make_unique<Pkcs11Key>(
            privateKey, sources.modulePath, [&sources](const SecretQuestion& question) {
                return ReadSecret(sources.pinSource, "--pin-source", question, sources.prompt);
            });
        return;
    }
    modeWarning_ = KeyFileModeWarning(privateKey);
    // A FIFO with no writer would block here without a word: only a regular file is a key
    // (a pass phrase may come through a pipe: --pass fd:N or file:/dev/fd/N).
    std::string cause;
    std::FILE* file = OpenRegularFile(privateKey, cause);
    if (file == nullptr) throw Fail("Failed to open private key file: " + privateKey, cause);
    // With BIO_CLOSE the BIO owns the file and BIO_free closes it; only when the BIO cannot be
    // made is the file closed by hand.
    BIO* bio = BIO_new_fp(file, BIO_CLOSE);
    if (bio == nullptr) {
        std::fclose(file);
        throw Fail("Failed to load private key: " + privateKey, OpenSslCause());
    }
    PassRequest request{&sources, {SecretQuestion::Kind::PassPhrase, privateKey}, false, nullptr};
    pem_ = std::make_unique<Pem>();
    pem_->key.reset(PEM_read_bio_PrivateKey(bio, nullptr, PassCallback, &request));
    BIO_free(bio);
    // An error from the callback takes precedence. OpenSSL's queued errors are cleared so they do
    // not show up in a later OpenSslCause.
    if (request.failure) {
        ERR_clear_error();
        std::rethrow_exception(request.failure);
    }
    if (!pem_->key) {
        const std::string cause = privateKey + ": " + OpenSslCause();
        // A failure after a phrase was supplied is reported as a wrong phrase; without one it is a
        // load failure.
        if (request.asked) throw Fail("wrong pass phrase for the private key " + privateKey, cause);
        throw Fail("Failed to load private key: " + privateKey, cause);
    }
    if (!EVP_PKEY_is_a(pem_->key.get(), "RSA"))
        throw Fail("Failed to load private key: " + privateKey, privateKey + ": not an RSA key");
}

SigningKey::~SigningKey() = default;

bool SigningKey::InToken() const { return token_ != nullptr; }

int SigningKey::Bits() const {
    // EVP_PKEY_get_size gives the RSA size in bytes, so 256 becomes 2048.
    return token_ ? token_->Bits() : 8 * EVP_PKEY_get_size(pem_->key.get());
}

Bytes SigningKey::RawPrivate(const Bytes& block) {
    if (token_) return token_->RawPrivate(block);
    EVP_PKEY* key = pem_->key.get();
    // The block must be exactly as long as the modulus, because RSA_NO_PADDING leaves all
    // formatting to the caller (SignToFile builds it that way).
    if (block.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key)))
        throw Fail("a block of " + std::to_string(block.size()) + " bytes for the key " + name_ +
                   " of " + std::to_string(Bits()) + " bits");
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    Bytes out(block.size());
    std::size_t length = out.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), out.data(), &length, block.data(), block.size()) <= 0 ||
        length != out.size())
        throw Fail("the private key operation failed with " + name_, OpenSslCause());
    return out;
}

// Uses PSS with SHA-256 as both the digest and the MGF1 hash and a 32-byte salt. The output is
// sized to the key and then cut to the length OpenSSL reports.
Bytes SigningKey::SignPssSha256(const Bytes& message) {
    if (token_) return token_->SignPssSha256(message);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(pem_->key.get())));
    std::size_t length = out.size();
    if (!md ||
        EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, pem_->key.get(),
                              nullptr) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", nullptr) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) <= 0 ||
        EVP_DigestSign(md.get(), out.data(), &length, message.data(), message.size()) <= 0)
        throw Fail("RSA-PSS signing failed with " + name_, OpenSslCause());
    out.resize(length);
    return out;
}

PublicKey SigningKey::PublicKeyParts() const {
    if (token_) return token_->PublicKeyParts();
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(pem_->key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pem_->key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> nOwned(n, BN_free), eOwned(e, BN_free);
    // An exponent that does not fit in four bytes cannot go into the container's fixed field, so
    // it is refused.
    if (!n || !e || BN_num_bytes(e) > 4)
        throw Fail("the public key of " + name_ + " cannot be read", OpenSslCause());
    PublicKey parts;
    // The modulus takes its minimal big-endian length, while the exponent is padded to four bytes:
    // 65537 becomes 00 01 00 01.
    parts.modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2binpad(n, parts.modulus.data(), static_cast<int>(parts.modulus.size()));
    parts.exponent.resize(4);
    BN_bn2binpad(e, parts.exponent.data(), 4);
    return parts;
}

std::string SigningKey::PublicKeyPem() const { return PublicKeyPemText(PublicKeyParts()); }

// Checks run in order: the key's bits against the public modulus length times eight, then the
// supported sizes 2048 and 4096, then an exact comparison of modulus and exponent. Only a full
// match returns valid with the bit count.
KeyPairResult CheckKeyPair(const SigningKey& key, const PublicKey& publicKey) {
    const int bits = key.Bits();
    if (bits != static_cast<int>(publicKey.modulus.size() * 8))
        return {false, 0, "Key size mismatch"};
    if (bits != 2048 && bits != 4096) return {false, 0, "Unsupported key size"};
    const PublicKey own = key.PublicKeyParts();
    if (own.modulus != publicKey.modulus || own.exponent != publicKey.exponent)
        return {false, 0, "Keys do not form a valid pair"};
    return {true, bits, ""};
}

}  // namespace ov
