/*
 * Reads PEM RSA keys with OpenSSL and works with their public parts. ReadKey underlies the
 * file-based functions. ValidateKeyPair checks that a private and a public file share modulus,
 * exponent and a 2048- or 4096-bit size, PublicKeyParts exports modulus and exponent as big-endian
 * bytes, and PublicKeyRecover applies the bare public operation to a signature. FromParts rebuilds
 * a key from those bytes for recovery and for PEM text. OpenSslCause turns OpenSSL's error queue
 * into the cause of the LoaderErrors raised.
 */
#include "signing/rsa_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_util.h"
#include "common/loader_error.h"

namespace ov {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// ValidateKeyPair refuses a key file under a pass phrase, never asking for it: an encrypted key
// is opened by SigningKey, which knows where its pass phrase comes from.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Registers all ciphers and digests with OpenSSL; repeated calls are harmless.
void Init() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// A null key counts as not RSA.
bool IsRsa(const EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

// A PEM key file, read: the key when it holds an RSA key of that kind.
struct KeyFile {
    bool opened = false;  // whether the file could be opened at all
    int error = 0;        // errno when it could not
    PKey key{nullptr, EVP_PKEY_free};
    std::string cause;  // the system's or OpenSSL's reason when there is no key
};

// privateKey chooses between PEM_read_bio_PrivateKey and PEM_read_bio_PUBKEY. opened tells a file
// that could not be opened, with errno in error, from one that opened but gave no RSA key, with
// the reason in cause.
KeyFile ReadKey(const std::string& path, bool privateKey) {
    KeyFile result;
    // A FIFO with no writer would block here without a word: only a regular file is a key.
    std::FILE* file = OpenRegularFile(path, result.cause);
    if (!file) {
        // errno is taken right after the failed open, before another call can change it.
        result.error = errno;
        return result;
    }
    result.opened = true;
    // With BIO_CLOSE the BIO owns the FILE, and BIO_free closes it. Only when no BIO could be made
    // is the file closed here.
    BIO* bio = BIO_new_fp(file, BIO_CLOSE);
    if (!bio) {
        std::fclose(file);
        result.cause = OpenSslCause();
        return result;
    }
    result.key.reset(privateKey ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr)
                                : PEM_read_bio_PUBKEY(bio, nullptr, NoPassphrase, nullptr));
    BIO_free(bio);
    if (!result.key) result.cause = path + ": " + OpenSslCause();
    // A key of another algorithm reads fine and is only then discarded.
    if (result.key && !IsRsa(result.key.get())) {
        result.key.reset();
        result.cause = path + ": not an RSA key";
    }
    // Empties OpenSSL's queue, so a later OpenSslCause does not report errors left by this read.
    ERR_clear_error();
    return result;
}

Bn Param(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    // On failure bn stays null, and callers treat a null Bn as failure.
    EVP_PKEY_get_bn_param(key, name, &bn);
    return Bn(bn, BN_free);
}

// For RSA, EVP_PKEY_get_size is the modulus length in bytes, so 256 bytes gives 2048 bits.
int Bits(const EVP_PKEY* key) { return 8 * EVP_PKEY_get_size(key); }

// An RSA public key made of its parts.
PKey FromParts(const PublicKey& key) {
    Init();
    // BN_bin2bn reads big-endian bytes, so the exponent bytes 00 01 00 01 that PublicKeyParts
    // writes read back as 65537.
    const Bn n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr),
               BN_free);
    const Bn e(BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr),
               BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    // Any failed allocation or push gives a null PKey, which the callers take as failure.
    if (!n || !e || !build ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return PKey(nullptr, EVP_PKEY_free);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        pkey = nullptr;
    return PKey(pkey, EVP_PKEY_free);
}

// s^e mod n: the block a raw signature covers, right-aligned in S bytes; empty on failure.
std::vector<std::uint8_t> Recover(EVP_PKEY* key, const std::vector<std::uint8_t>& signature) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t length = block.size();
    // RSA_NO_PADDING makes the recovery the plain s^e mod n, with no padding checked or removed.
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), block.data(), &length, signature.data(),
                                signature.size()) <= 0) {
        ERR_clear_error();
        return {};
    }
    block.resize(length);
    // When fewer bytes come back than the key's size, zeros go in front. With a 256-byte key and a
    // 255-byte result, one zero is added, so the block is always as long as the key.
    block.insert(block.begin(), static_cast<std::size_t>(EVP_PKEY_get_size(key)) - length, 0);
    return block;
}

}  // namespace

std::string OpenSslCause() {
    std::string cause;
    char text[256];
    // Takes every queued error, oldest first, and joins them with "; ". Each call empties the
    // queue, and the result is empty when nothing was queued.
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        ERR_error_string_n(e, text, sizeof(text));
        cause += (cause.empty() ? "" : "; ") + std::string(text);
    }
    return cause;
}

// Checks in this order: the private file opens and holds an RSA key, the public file does the
// same, the sizes are equal, the size is 2048 or 4096, and n and e are equal. The first failure
// gives false, 0 bits and a fixed message; success gives true and the size.
KeyPairResult ValidateKeyPair(const std::string& privatePath, const std::string& publicPath) {
    Init();
    KeyPairResult result;
    const KeyFile privFile = ReadKey(privatePath, true);
    if (!privFile.opened) return {false, 0, "Failed to open private key file"};
    if (!privFile.key) return {false, 0, "Failed to load private key"};
    const KeyFile pubFile = ReadKey(publicPath, false);
    if (!pubFile.opened) return {false, 0, "Failed to open public key file"};
    if (!pubFile.key) return {false, 0, "Failed to load public key"};
    EVP_PKEY* priv = privFile.key.get();
    EVP_PKEY* pub = pubFile.key.get();
    const int bits = Bits(priv);
    if (bits != Bits(pub)) return {false, 0, "Key size mismatch"};
    if (bits != 2048 && bits != 4096) return {false, 0, "Unsupported key size"};
    const Bn n1 = Param(priv, OSSL_PKEY_PARAM_RSA_N), n2 = Param(pub, OSSL_PKEY_PARAM_RSA_N);
    const Bn e1 = Param(priv, OSSL_PKEY_PARAM_RSA_E), e2 = Param(pub, OSSL_PKEY_PARAM_RSA_E);
    if (!n1 || !n2 || !e1 || !e2 || BN_cmp(n1.get(), n2.get()) != 0 ||
        BN_cmp(e1.get(), e2.get()) != 0)
        return {false, 0, "Keys do not form a valid pair"};
    return {true, bits, ""};
}

PublicKey PublicKeyParts(const std::string& publicPath) {
    Init();
    const auto fail = [&publicPath](const std::string& text, const std::string& cause) {
        return LoaderError(text + ": [" + publicPath + "]", cause, ErrorKind::Key);
    };
    const KeyFile file = ReadKey(publicPath, false);
    if (!file.opened)
        throw fail(std::string("Failed to open public key file: ") + std::strerror(file.error),
                   file.cause);
    if (!file.key) throw fail("Failed to load public key", file.cause);
    const Bn n = Param(file.key.get(), OSSL_PKEY_PARAM_RSA_N),
             e = Param(file.key.get(), OSSL_PKEY_PARAM_RSA_E);
    // The exponent goes into a fixed field of 4 bytes, so a longer one is refused.
    if (!n || !e || BN_num_bytes(e.get()) > 4)
        throw fail("Failed to convert exponent to bytes", OpenSslCause());
    PublicKey result;
    // The modulus keeps its minimal byte length: a 2048-bit modulus gives 256 bytes.
    result.modulus.resize(static_cast<std::size_t>(BN_num_bytes(n.get())));
    if (BN_bn2binpad(n.get(), result.modulus.data(), static_cast<int>(result.modulus.size())) < 0)
        throw fail("Failed to convert modulus to bytes", OpenSslCause());
    // The exponent is left-padded to exactly 4 bytes, so 65537 becomes 00 01 00 01.
    result.exponent.resize(4);
    if (BN_bn2binpad(e.get(), result.exponent.data(), 4) < 0)
        throw fail("Failed to convert exponent to bytes", OpenSslCause());
    return result;
}

// Gives an empty result, with no error, both when the file holds no readable RSA public key and
// when recovery fails.
std::vector<std::uint8_t> PublicKeyRecover(const std::string& publicPath,
                                           const std::vector<std::uint8_t>& signature) {
    const KeyFile file = ReadKey(publicPath, false);
    if (!file.key) return {};
    return Recover(file.key.get(), signature);
}

std::vector<std::uint8_t> PublicKeyRecover(const PublicKey& key,
                                           const std::vector<std::uint8_t>& signature) {
    const PKey pkey = FromParts(key);
    if (!pkey) return {};
    return Recover(pkey.get(), signature);
}

std::string PublicKeyPemText(const PublicKey& key) {
    Init();
    const PKey pkey = FromParts(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1)
        throw LoaderError("Failed to convert the public key to PEM", OpenSslCause(),
                          ErrorKind::Key);
    // data points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed on return.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace ov
