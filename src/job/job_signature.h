#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::job {

// The job's signature: RSA-PSS with SHA-256 over the exact bytes of manifest.json, the salt as
// long as the digest (32 bytes), MGF1 with SHA-256; what `openssl pkeyutl -verify -pkeyopt
// rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt digest:sha256` checks over the
// manifest's SHA-256. The signing itself is SigningKey::SignPssSha256 (a key file, encrypted or
// not, or a key in a token).

// Whether the signature is the key's over `data`; raises LoaderError (kind Key) naming the key
// file when the key cannot be read.
bool ManifestSignedBy(const std::string& publicKeyPath, const std::string& data,
                      const std::vector<std::uint8_t>& signature);

// SHA-256 of the public key's DER SubjectPublicKeyInfo, lowercase hex (what `openssl pkey -pubin
// -outform DER | sha256sum` prints); raises LoaderError (kind Key) when it cannot be read.
std::string PublicKeySha256(const std::string& publicKeyPath);

}  // namespace ov::job
