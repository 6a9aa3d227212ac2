#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signing/rsa_keys.h"
#include "signing/secret_source.h"

namespace ov {

// Whether a private key argument names a key in a token (a "pkcs11:" URI) instead of a file.
bool IsPkcs11Uri(const std::string& privateKey);

// An RSA private key in a PKCS#11 token, named by a "pkcs11:" URI: the token is found through
// the module of the URI's module-path, else `modulePath`, else the system's configured modules
// (p11-kit's on Linux; Windows has none); the key by the URI's object (label) and id. The private
// key never leaves the token: every private operation runs in it. Errors are LoaderErrors of kind
// Key with one line naming the URI or token and the module's return value as their cause.
class Pkcs11Key {
  public:
    // Loads the module, finds the one token and checks it offers CKM_RSA_X_509 before asking
    // for its PIN (`pin` is called only when the token wants one), logs in and finds the key.
    Pkcs11Key(const std::string& uri, const std::string& modulePath,
              const std::function<Secret(const SecretQuestion& question)>& pin);
    ~Pkcs11Key();
    Pkcs11Key(const Pkcs11Key&) = delete;
    Pkcs11Key& operator=(const Pkcs11Key&) = delete;

    int Bits() const;
    // CKM_RSA_X_509 on a block as long as the modulus.
    std::vector<std::uint8_t> RawPrivate(const std::vector<std::uint8_t>& block);
    // CKM_RSA_PKCS_PSS on the SHA-256 of the message, MGF1 with SHA-256, 32 bytes of salt.
    std::vector<std::uint8_t> SignPssSha256(const std::vector<std::uint8_t>& message);
    // The public key object of the same id (or label), else the private key's own modulus and
    // exponent.
    PublicKey PublicKeyParts() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
