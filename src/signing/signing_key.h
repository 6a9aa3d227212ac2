#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signing/rsa_keys.h"
#include "signing/secret_source.h"

namespace ov {

class Pkcs11Key;

// Where the secrets that open a private key come from, and the PKCS#11 module to load.
struct KeySources {
    std::string pinSource;           // a token's PIN: env:VAR, file:PATH or fd:N
    std::string passSource;          // an encrypted PEM file's pass phrase: the same forms
    std::string modulePath;          // a PKCS#11 module when the URI names none
    SecretPrompt* prompt = nullptr;  // the window's dialog; else the terminal, when there is one
};

// The private key that signs: a PEM file (a pass phrase asked for when it is encrypted) or a key
// in a PKCS#11 token named by a "pkcs11:" URI, whose private operations run in the token. Opening
// it raises LoaderError (kind Key) with one line saying what is wrong.
class SigningKey {
  public:
    SigningKey(const std::string& privateKey, const KeySources& sources = {});
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The path or URI as given.
    const std::string& Name() const { return name_; }
    bool InToken() const;
    int Bits() const;
    // The unpadded private-key operation on a block as long as the modulus (what the signed
    // image formats sign).
    std::vector<std::uint8_t> RawPrivate(const std::vector<std::uint8_t>& block);
    // RSA-PSS over the message: SHA-256, MGF1 with SHA-256, 32 bytes of salt.
    std::vector<std::uint8_t> SignPssSha256(const std::vector<std::uint8_t>& message);
    // The public half: read from the PEM key itself or from the token.
    PublicKey PublicKeyParts() const;
    std::string PublicKeyPem() const;
    // For a key file group or others may read: the warning naming it and its mode; else empty.
    const std::string& ModeWarning() const { return modeWarning_; }

  private:
    struct Pem;
    std::string name_;
    std::string modeWarning_;
    std::unique_ptr<Pem> pem_;
    std::unique_ptr<Pkcs11Key> token_;
};

// The warning for a private key file whose mode lets group or others read it, else empty.
std::string KeyFileModeWarning(const std::string& path);

// Whether the key and the public key are one pair of 2048 or 4096 bits, in ValidateKeyPair's
// words.
KeyPairResult CheckKeyPair(const SigningKey& key, const PublicKey& publicKey);

}  // namespace ov
