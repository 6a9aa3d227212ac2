/*
 * Turns a SignRequest into a signed container file. The image is picked first (a HEX file is
 * converted to a binary), then its SHA-256 or SHA-512 digest, with the image length added for the
 * sigx form, is right-aligned in a zero block as long as the modulus. That block goes through the
 * key's raw private operation. The container is then written and read back with the public key,
 * and it is deleted if it does not verify. The output path is checked against every input before
 * anything is read or written.
 */
#include "signing/sign_image.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/file_digest.h"
#include "image/hex_convert.h"
#include "image/signed_container.h"
#include "log/log_view.h"
#include "log/text.h"
#include "signing/pkcs11_token.h"
#include "signing/rsa_keys.h"
#include "signing/signing_key.h"
#include "signing/verify_signed.h"

namespace ov {

// Compares the last three characters without regard to case, so "fw.HEX" is converted and "fw.Bin"
// is signed as it is. A path shorter than three characters is compared whole and refused. For HEX,
// the returned path is whatever ConvertHexToBin writes into `bin`.
std::string ImageFileToSign(const std::string& firmwarePath) {
    const std::string last3 =
        firmwarePath.size() >= 3 ? firmwarePath.substr(firmwarePath.size() - 3) : firmwarePath;
    if (::strcasecmp(last3.c_str(), "hex") == 0) {
        std::string bin;
        ConvertHexToBin(firmwarePath, kImageBaseAddress, bin);
        return bin;
    }
    if (::strcasecmp(last3.c_str(), "bin") == 0) return firmwarePath;
    throw LoaderError("The firmware file format error!");
}

std::vector<std::uint8_t> SignPlaintext(const std::string& imagePath, bool sha256, bool sigxForm,
                                        ProgressView* debugView) {
    // The block starts as the bare digest, 32 or 64 bytes.
    std::vector<std::uint8_t> block(sha256 ? 32 : 64);
    if (sha256)
        Sha256OfFile(imagePath, block.data());
    else
        Sha512OfFile(imagePath, block.data());
    if (sigxForm) {
        const auto size = FileSize(imagePath);
        // An image of 0x12345 bytes appends 45 23 01 00, least significant byte first. When
        // FileSize gives nothing, the length is written as 0xFFFFFFFF.
        const std::uint32_t length = size ? static_cast<std::uint32_t>(*size) : 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    if (debugView != nullptr) {
        std::string hex = HexBytes(block.data(), block.size());
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        debugView->AppendLogView("sign plain text:\r\n" + hex, kLogPlain);
    }
    return block;
}

std::vector<SigningInput> SigningInputs(const SignRequest& request) {
    std::vector<SigningInput> inputs = {{"the image", request.firmwarePath}};
    const std::string& image = request.firmwarePath;
    // A HEX image also lists the binary next to it, with the last three characters swapped for
    // "bin": "a/fw.hex" gives "a/fw.bin".
    if (image.size() >= 3 && ::strcasecmp(image.c_str() + image.size() - 3, "hex") == 0)
        inputs.push_back(
            {"the image converted from HEX", image.substr(0, image.size() - 3) + "bin"});
    // A token URI names no file, so it is not an input.
    if (!IsPkcs11Uri(request.privateKeyPath))
        inputs.push_back({"the private key", request.privateKeyPath});
    inputs.push_back({"the public key", request.publicKeyPath});
    return inputs;
}

void SignToFile(const SignRequest& request, SigningKey& key, const PublicKey& publicKey,
                DownloadLog& log, ProgressView* view) {
    // This runs before the image conversion, so a refused output path leaves no converted file
    // written.
    RefuseOutputAmongInputs(request.outputPath, SigningInputs(request));
    const std::string imagePath = ImageFileToSign(request.firmwarePath);
    const std::vector<std::uint8_t> plaintext = SignPlaintext(
        imagePath, request.sha256, request.sigxForm, request.debugMode ? view : nullptr);
    // s is the modulus length in bytes: 256 for a 2048-bit key.
    const std::size_t s = publicKey.modulus.size();
    // The operator sees one text for every way the raw operation fails; the cause says which.
    if (plaintext.size() > s)
        throw LoaderError(std::to_string(s) + "私钥加密异常\n",
                          "the data to sign is longer than the key", ErrorKind::Key);
    // The block is right-aligned with leading zeros: a 68-byte SHA-512 sigx block under a 2048-bit
    // key gets 188 zero bytes before it. RawPrivate adds no padding, so this block is exactly what
    // is signed.
    std::vector<std::uint8_t> block(s, 0);
    std::copy(plaintext.begin(), plaintext.end(),
              block.end() - static_cast<long>(plaintext.size()));
    log.Line("padding data:" + HexBytesLower(block.data(), block.size()) + "\n");
    std::vector<std::uint8_t> signature;
    try {
        signature = key.RawPrivate(block);
    } catch (const LoaderError&) {
        log.Raw("Encryption failed.\n");
        throw;
    }
    std::string hex = HexBytes(signature.data(), signature.size());
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    log.Line("Encrypted data :" + hex + "\n ");
    // s * 8 gives the key size back in bits, e.g. 256 bytes gives 2048.
    WriteSignedImage(signature, imagePath, request, publicKey, static_cast<int>(s * 8));
    // A file the chip would refuse is never reported as signed.
    const VerifyReport report = VerifySignedFile(request.outputPath, publicKey);
    if (!report.ok) {
        ::unlink(request.outputPath.c_str());
        throw LoaderError("The signed file does not verify and was removed: " + report.Summary() +
                          " [" + request.outputPath + "]");
    }
}

void SignToFile(const SignRequest& request, int keyBits, DownloadLog& log, ProgressView* view) {
    // The key is opened with default KeySources, carrying no PIN or pass phrase source from the
    // request.
    KeySources noSecrets;
    SigningKey key(request.privateKeyPath, noSecrets);
    // Refused before any signing; the text prefix is the size in bytes, e.g. "256私钥加密异常".
    if (key.Bits() != keyBits)
        throw LoaderError(std::to_string(keyBits / 8) + "私钥加密异常\n",
                          "the key is not " + std::to_string(keyBits) + " bits", ErrorKind::Key);
    SignToFile(request, key, PublicKeyParts(request.publicKeyPath), log, view);
}

void WriteSignedImage(const std::vector<std::uint8_t>& signature, const std::string& imagePath,
                      const SignRequest& request, const PublicKey& key, int keyBits) {
    if (!InputFile(imagePath).IsOpen())
        throw LoaderError("Failed to open the bin file generated by hex!");
    SignedContainerFields fields;
    fields.esnText = request.esnText;
    fields.esnHex = request.esnHex;
    // atoi gives 0 for non-numeric text, and only values above 255 are refused.
    const int syncTime = std::atoi(request.syncTimeText.c_str());
    if (syncTime > 255) throw LoaderError("sync timeout cannot exceed 255!");
    const int coefficient = std::atoi(request.coefficientText.c_str());
    if (coefficient > 255) throw LoaderError("Communication timeout cannot exceed 255!");
    // Only the upper bound is checked: a negative entry keeps its low byte (-1 becomes 0xFF),
    // which signed images in the field already carry.
    fields.syncTime = static_cast<std::uint8_t>(syncTime);
    fields.timeoutCoefficient = static_cast<std::uint8_t>(coefficient);
    // A keyBits of 2048 gives a 256-byte field; any other value gives 512.
    const std::size_t s = keyBits == 2048 ? 256 : 512;
    if (key.modulus.size() > s)
        throw LoaderError(
            "Key size mismatch: [" +
            (request.publicKeyPath.empty() ? request.privateKeyPath : request.publicKeyPath) + "]");
    // The modulus is left-padded with zeros to the field width: a 255-byte modulus in a 256-byte
    // field gets one leading zero.
    fields.modulus.assign(s - key.modulus.size(), 0);
    fields.modulus.insert(fields.modulus.end(), key.modulus.begin(), key.modulus.end());
    fields.exponent = key.exponent;
    fields.signature = signature;
    fields.versionText = request.versionText;
    fields.digestType = request.sha256 ? kDigestSha256 : kDigestSha512;
    fields.options = request.options;
    WriteSignedContainer(request.outputPath, fields, imagePath);
}

}  // namespace ov
