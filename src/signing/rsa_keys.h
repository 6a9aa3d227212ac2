#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov {

struct KeyPairResult {
    bool valid = false;
    int bits = 0;
    std::string message;
};

// Whether the private and public key files hold one RSA key pair of 2048 or 4096 bits.
KeyPairResult ValidateKeyPair(const std::string& privatePath, const std::string& publicPath);

// What OpenSSL gave as its reasons for the call that just failed, oldest first, joined by "; ";
// its queue is emptied.
std::string OpenSslCause();

struct PublicKey {
    std::vector<std::uint8_t> modulus;   // big-endian, as many bytes as it needs
    std::vector<std::uint8_t> exponent;  // big-endian, exactly 4 bytes
};

// The public key's modulus and exponent as the signed image carries them. Raises LoaderError
// (kind Key) naming the file when it cannot be read.
PublicKey PublicKeyParts(const std::string& publicPath);

// s^e mod n with the public key file: the block a raw signature covers, S bytes; empty when
// the key cannot be read or the operation fails.
std::vector<std::uint8_t> PublicKeyRecover(const std::string& publicPath,
                                           const std::vector<std::uint8_t>& signature);
// The same with the key's parts (a key read from a token has no file).
std::vector<std::uint8_t> PublicKeyRecover(const PublicKey& key,
                                           const std::vector<std::uint8_t>& signature);

// The public key as a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) text, as `openssl pkey -pubout`
// writes it. Raises LoaderError (kind Key) when the parts make no RSA key.
std::string PublicKeyPemText(const PublicKey& key);

}  // namespace ov
