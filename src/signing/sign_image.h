#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/download_file.h"
#include "image/hex_convert.h"
#include "log/download_log.h"
#include "signing/output_guard.h"
#include "signing/rsa_keys.h"
#include "ui/progress_view.h"

namespace ov {

// Everything one signing needs, as the window's fields or ov58xx-sign's options give it.
struct SignRequest {
    std::string privateKeyPath;  // a PEM file or a "pkcs11:" URI
    std::string publicKeyPath;   // empty: the key's own public half (read from the token)
    std::string firmwarePath;    // .bin or .hex
    std::string outputPath;
    std::string versionText = "FFFF";
    std::string esnText;
    bool esnHex = false;
    std::string syncTimeText = "100";
    std::string coefficientText = "2";
    bool sha256 = false;    // else SHA-512
    bool sigxForm = false;  // the signature covers the digest and the image length
    DownloadOptions options;
    bool debugMode = false;
};

// The image to sign: a ".hex" converted into a private temporary file (base 0x01000200), removed
// with the object, a ".bin" as it is; anything else raises "The firmware file format error!".
// An empty image (or a HEX file whose records all lie below the base) is refused as the loader
// refuses it: no chip would take what is signed from it.
class ImageToSign {
  public:
    explicit ImageToSign(const std::string& firmwarePath);
    const std::string& Path() const { return path_; }

  private:
    std::unique_ptr<HexImage> hex_;
    std::string path_;
};

// The signed block: the digest, then for ".sigx" the image length, little-endian.
// In debug operation (`debugView` given) the block is shown in the log view.
std::vector<std::uint8_t> SignPlaintext(const std::string& imagePath, bool sha256, bool sigxForm,
                                        ProgressView* debugView = nullptr);

class SigningKey;

// The files the request reads: the image and the key files.
std::vector<SigningInput> SigningInputs(const SignRequest& request);

// Signs the request's image with an opened key whose pair with `publicKey` has been checked,
// and writes the container. An output that is one of the inputs is refused before anything is
// written. The file appears whole and verified with `publicKey` by the loader's own reader, or
// not at all. The key operation notes its work in `log`; debug operation shows the signed block
// in `view`.
void SignToFile(const SignRequest& request, SigningKey& key, const PublicKey& publicKey,
                DownloadLog& log, ProgressView* view = nullptr);

// The same with the request's unencrypted PEM key pair of `keyBits`, checked before.
void SignToFile(const SignRequest& request, int keyBits, DownloadLog& log,
                ProgressView* view = nullptr);

// Writes the container for a computed signature; raises on range errors and file errors,
// leaving no file behind.
void WriteSignedImage(const std::vector<std::uint8_t>& signature, const std::string& imagePath,
                      const SignRequest& request, const PublicKey& publicKey, int keyBits);

}  // namespace ov
