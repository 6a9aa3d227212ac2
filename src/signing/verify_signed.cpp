/*
 * Reads a signed container through the download's own reader and describes its key and signature
 * records in a SignedFileInfo. ReadSignedFile fills the info step by step and hands back the
 * reader only while the layout allows going further. InspectSignedFile keeps just the info.
 * VerifySignedFile goes on to compare the embedded public key with the given one and digests the
 * data frames a download would send. It then matches the block recovered from the signature
 * against the sigx form (digest then image length) or the sig form (digest alone).
 */
#include "signing/verify_signed.h"

#include <openssl/evp.h>

#include <memory>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/signed_download_file.h"
#include "log/text.h"
#include "protocol/crc.h"
#include "signing/rsa_keys.h"

namespace ov {

// "full erase" and "reserve IV" need every bit of their mask and "unlock flash" one bit:
// 0xF2000000 names "full erase" and "unlock flash".
std::vector<std::string> SignedFileInfo::OptionNames() const {
    std::vector<std::string> names;
    if ((optionWord & 0xF0000000u) == 0xF0000000u) names.push_back("full erase");
    if ((optionWord & 0x0C000000u) == 0x0C000000u) names.push_back("reserve IV");
    if (optionWord & 0x02000000u) names.push_back("unlock flash");
    return names;
}

namespace {

// Reads the file with the download's own reader and describes what it found. Returns the
// reader while its records and image are worth checking further, else nothing.
std::unique_ptr<BaseSignedDownloadFile> ReadSignedFile(const std::string& path,
                                                       SignedFileInfo& info) {
    // InputFile opens only regular files (a FIFO or a device is no signed image).
    if (!InputFile(path).IsOpen()) return nullptr;
    // Set before any parsing, so a file with layout problems still counts as readable.
    info.readable = true;
    std::unique_ptr<BaseSignedDownloadFile> file;
    try {
        file = OpenSignedFile(path);
    } catch (const LoaderError& e) {
        // The reader's own refusal becomes the only layout problem.
        info.layoutProblems.push_back(e.what());
        return nullptr;
    }
    const SignedRecordSet& records = file->Records();
    info.imageOffset = records.imageOffset;

    // The download carries any key record; what follows is what the boot loader checks in it.
    const std::uint32_t keyLength = records.keyRecordLength;
    // With s = length - 29, the two accepted lengths give 256 or 512 modulus bytes, which is 2048
    // or 4096 bits.
    if (keyLength != 285 && keyLength != 541) {
        info.layoutProblems.push_back("key record of " + std::to_string(keyLength) +
                                      " bytes (285 or 541 expected)");
        return nullptr;
    }
    const std::vector<std::uint8_t>& key = records.keyRecord;
    // Key record as read: byte 0 marker, 1..16 ESN, 17 sync time, 18 coefficient, s modulus bytes
    // from 21, then 4 exponent bytes and a 4-byte size word. For 285 bytes, the size word sits at
    // 281..284.
    const std::size_t s = keyLength - 29;
    info.keyBits = static_cast<int>(s * 8);
    info.esnHex = HexBytesLower(key.data() + 1, 16);
    info.syncTime = key[17];
    info.timeoutCoefficient = key[18];
    info.modulus.assign(key.begin() + 21, key.begin() + 21 + static_cast<std::ptrdiff_t>(s));
    info.exponentBytes.assign(key.begin() + 21 + static_cast<std::ptrdiff_t>(s),
                              key.begin() + 25 + static_cast<std::ptrdiff_t>(s));
    // The exponent is big-endian: 00 01 00 01 gives 65537.
    info.exponent =
        static_cast<std::uint32_t>((info.exponentBytes[0] << 24) | (info.exponentBytes[1] << 16) |
                                   (info.exponentBytes[2] << 8) | info.exponentBytes[3]);
    std::uint8_t fingerprint[32];
    unsigned fpSize = 0;
    EVP_Digest(info.modulus.data(), info.modulus.size(), fingerprint, &fpSize, EVP_sha256(),
               nullptr);
    info.modulusSha256 = HexBytesLower(fingerprint, fpSize);
    // A wrong marker or size word is recorded but does not stop the reading.
    if (key[0] != 0x55) info.layoutProblems.push_back("key record does not start with 55");
    const std::uint32_t sizeWord =
        static_cast<std::uint32_t>(GetLittleEndian(key.data() + 25 + s, 4));
    // The size word must be 0 for a 256-byte modulus and 0x01000000 for a 512-byte one.
    if (sizeWord != (s == 256 ? 0u : 0x01000000u))
        info.layoutProblems.push_back("key-size word does not match the key");

    const std::uint32_t sigLength = records.signatureRecordLength;
    // Signature record: marker, digest type, 2-byte version, option word, image length, s
    // signature bytes from 12, then a CRC-32 at s+12. For s=256 that is 272 bytes.
    if (sigLength != s + 16) {
        info.layoutProblems.push_back("signature record of " + std::to_string(sigLength) +
                                      " bytes (" + std::to_string(s + 16) + " expected)");
        return nullptr;
    }
    const std::vector<std::uint8_t>& sig = records.signatureRecord;
    info.digestType = sig[1];
    info.version = static_cast<std::uint16_t>(GetLittleEndian(sig.data() + 2, 2));
    info.optionWord = Le32(sig.data() + 4);
    info.imageLength = Le32(sig.data() + 8);
    info.signature.assign(sig.begin() + 12, sig.begin() + 12 + static_cast<std::ptrdiff_t>(s));
    // The CRC covers everything before it, from the marker through the signature.
    info.crcOk = Crc32(sig.data(), s + 12) == Le32(sig.data() + s + 12);
    if (sig[0] != 0x55) info.layoutProblems.push_back("signature record does not start with 55");
    // Type 1 selects SHA-256 for the digest below and any other type SHA-512, so an unknown type
    // is only noted and the reader is still returned.
    if (info.digestType != 1 && info.digestType != 2)
        info.layoutProblems.push_back("unknown digest type");
    return file;
}

}  // namespace

SignedFileInfo InspectSignedFile(const std::string& path) {
    SignedFileInfo info;
    // The reader is dropped; the info keeps whatever was filled before the step that stopped.
    ReadSignedFile(path, info);
    return info;
}

std::string VerifyReport::Summary() const {
    if (ok) return "signature ok (" + form + " form)";
    std::string text;
    // Problems are joined with "; ".
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    return text;
}

VerifyReport VerifySignedFile(const std::string& path, const std::string& publicKeyPath) {
    PublicKey key;
    try {
        key = PublicKeyParts(publicKeyPath);
    } catch (const LoaderError&) {
        VerifyReport report;
        // The signed file's own readability decides the message, so a missing image is reported as
        // such even when the key is also unreadable.
        report.problems.push_back(InputFile(path).IsOpen()
                                      ? "cannot read the public key " + publicKeyPath
                                      : "cannot read " + path);
        return report;
    }
    return VerifySignedFile(path, key);
}

VerifyReport VerifySignedFile(const std::string& path, const PublicKey& key) {
    VerifyReport report;
    SignedFileInfo info;
    const std::unique_ptr<BaseSignedDownloadFile> file = ReadSignedFile(path, info);
    if (!info.readable) {
        report.problems.push_back("cannot read " + path);
        return report;
    }
    report.readable = true;
    report.problems = info.layoutProblems;
    // Without a reader the layout problems are the whole report.
    if (!file) return report;
    if (!info.crcOk) report.problems.push_back("signature record CRC-32 wrong");
    // The given modulus is left-padded with zeros to the file's length, so a key stored without
    // leading zero bytes still matches. The exponent must equal the four stored bytes.
    std::vector<std::uint8_t> modulus(
        info.modulus.size() - std::min(info.modulus.size(), key.modulus.size()), 0);
    modulus.insert(modulus.end(), key.modulus.begin(), key.modulus.end());
    if (modulus != info.modulus || key.exponent != info.exponentBytes)
        report.problems.push_back("the file carries another public key");

    // The digest of the very data frames a download would send.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), info.digestType == 1 ? EVP_sha256() : EVP_sha512(), nullptr);
    try {
        // Each frame's payload, without its header and CRC, is digested until the reader has sent
        // the image length.
        while (file->BytesSent() < file->ImageLength()) {
            file->BuildDataFrame();
            EVP_DigestUpdate(ctx.get(), file->Frame() + kFrameHeaderSize,
                             file->FrameSize() - kFrameHeaderSize - kFrameCrcSize);
        }
    } catch (const LoaderError& e) {
        report.problems.push_back(e.what());
        return report;
    }
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned digestSize = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestSize);
    digest.resize(digestSize);

    // An empty recovery never matches either form.
    const std::vector<std::uint8_t> recovered = PublicKeyRecover(key, info.signature);
    // For SHA-256 and s=256 the sigx block is 220 zeros, 32 digest bytes and the image length as 4
    // little-endian bytes; the sig form drops the length.
    auto block = [&](bool withLength) {
        std::vector<std::uint8_t> b(info.signature.size(), 0);
        std::vector<std::uint8_t> content = digest;
        if (withLength)
            for (int i = 0; i < 4; ++i)
                content.push_back(static_cast<std::uint8_t>(info.imageLength >> (8 * i)));
        std::copy(content.begin(), content.end(),
                  b.end() - static_cast<std::ptrdiff_t>(content.size()));
        return b;
    };
    if (!recovered.empty() && recovered == block(true))
        report.form = "sigx";
    else if (!recovered.empty() && recovered == block(false))
        report.form = "sig";
    else
        report.problems.push_back("the signature does not match the image");
    // Any problem at all, CRC and layout included, makes the report fail even when the signature
    // matched.
    report.ok = report.problems.empty();
    return report;
}

}  // namespace ov
