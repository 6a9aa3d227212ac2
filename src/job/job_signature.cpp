/*
 * Checks a manifest's signature and fingerprints public keys, using OpenSSL. Both public functions
 * load keys through ReadKey, which accepts only PEM RSA keys and never prompts for a pass phrase.
 * ManifestSignedBy sets the PSS parameters through UsePss before verifying. PublicKeySha256 hashes
 * the key's DER encoding so that it can be matched with a manifest's signer_key.
 */
#include "job/job_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/sha256.h"
#include "log/text.h"
#include "signing/rsa_keys.h"

namespace ov::job {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A key file protected by a pass phrase is refused, never asked about on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Throws kind Key when the file cannot be opened, holds no key of the requested kind, or holds a
// key that is not RSA. OpenSSL's error text becomes the cause.
PKey ReadKey(const std::string& path, bool privateKey) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file)
        throw LoaderError(ErrorKind::Key, "cannot read the key file " + path, SystemCause(path));
    PKey key(privateKey ? PEM_read_PrivateKey(file, nullptr, NoPassphrase, nullptr)
                        : PEM_read_PUBKEY(file, nullptr, NoPassphrase, nullptr),
             EVP_PKEY_free);
    // The file is closed whether or not a key was read.
    std::fclose(file);
    if (!key)
        throw LoaderError(
            ErrorKind::Key,
            std::string(privateKey ? "no private key" : "no public key") + " in " + path,
            OpenSslCause());
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        throw LoaderError(ErrorKind::Key, "not an RSA key: " + path);
    return key;
}

// PSS with SHA-256 for the hash, for MGF1, and a salt of the digest's length.
bool UsePss(EVP_PKEY_CTX* ctx) {
    // Each setting must succeed; if one fails, verification is treated as failed.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

}  // namespace

bool ManifestSignedBy(const std::string& publicKeyPath, const std::string& data,
                      const std::vector<std::uint8_t>& signature) {
    const PKey key = ReadKey(publicKeyPath, false);
    MdCtx md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* ctx = nullptr;
    // Every step must succeed. EVP_DigestVerify returns 1 only for a valid signature, so both a
    // mismatch and an error give false.
    const bool ok =
        md && EVP_DigestVerifyInit(md.get(), &ctx, EVP_sha256(), nullptr, key.get()) > 0 &&
        UsePss(ctx) &&
        EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    // A signature that does not verify leaves reasons in the queue; they are no one's error.
    ERR_clear_error();
    return ok;
}

namespace {

std::string DerSha256(EVP_PKEY* key, const std::string& name) {
    unsigned char* der = nullptr;
    // When der starts as null, i2d_PUBKEY allocates the buffer, which must be released with
    // OPENSSL_free once it has been hashed.
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        throw LoaderError(ErrorKind::Key, "cannot encode the key " + name, OpenSslCause());
    Sha256Context context;
    std::uint8_t digest[kSha256Size];
    Sha256Init(&context);
    Sha256Update(&context, der, static_cast<std::size_t>(length));
    Sha256Final(digest, &context);
    OPENSSL_free(der);
    return HexBytesLower(digest, sizeof(digest));
}

}  // namespace

std::string PublicKeySha256(const std::string& publicKeyPath) {
    const PKey key = ReadKey(publicKeyPath, false);
    return DerSha256(key.get(), publicKeyPath);
}

}  // namespace ov::job
