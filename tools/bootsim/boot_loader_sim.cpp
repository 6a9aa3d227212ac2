/*
 * Plays a chip's boot loader over a byte stream: Receive buffers the host's bytes, answers the
 * first full sync pattern with the chip-info reply, cuts the rest into frames and returns the
 * actions (sends with a delay, or a close) the caller is to carry out. Each frame passes OnFrame,
 * which applies the configured faults (silence, bad reply CRC, injected statuses, resends,
 * closing) before HandleStep hands it to a step handler. Steps 2 and 3 set the state the later
 * frames are checked against: signed or not, key and signature records, image length and digest.
 * Data frames feed running SHA-256 and SHA-512 hashes until the length is reached; VerifyImage
 * then checks the digest or RSA signature, Finish marks the run complete and Verdict sums it up.
 */
#include "bootsim/boot_loader_sim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "bootsim/signature_check.h"
#include "protocol/crc.h"
#include "protocol/frame.h"
#include "protocol/replies.h"

namespace ov::sim {

namespace {

// Status bytes the simulated chip puts in its replies; a kResend status makes the host send the
// same frame again.
constexpr std::uint8_t kOk = 0, kCrcFailed = 1, kLengthError = 2, kVerifyError = 3, kResend = 4,
                       kAddressError = 6;

// Two lowercase digits per byte, high nibble first: {0xA5, 0x01} gives "a5" "01", that is "a5 01"
// without the space.
std::string Hex(const std::uint8_t* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Four bytes, least significant first: 01 00 00 00 gives 1.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(GetLittleEndian(p, 4));
}

// The chip hashes with its own engine; OpenSSL plays that part here, independent of the
// loader's own digests.
struct Md {
    // One digest context per object. Final ends it, so an Md yields one digest; a fresh Md is
    // needed for the next.
    explicit Md(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, md, nullptr); }
    ~Md() { EVP_MD_CTX_free(ctx); }
    Md(const Md&) = delete;
    Md& operator=(const Md&) = delete;
    void Update(const std::uint8_t* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::vector<std::uint8_t> Final() {
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned size = 0;
        EVP_DigestFinal_ex(ctx, out.data(), &size);
        out.resize(size);
        return out;
    }
    EVP_MD_CTX* ctx;
};

}  // namespace

// The running hashes of the image and of the current additional file. `extra` is a pointer so
// OnExtra can replace it with a fresh context for each file header.
struct BootLoaderSim::Hashes {
    Md sha256{EVP_sha256()};
    Md sha512{EVP_sha512()};
    std::unique_ptr<Md> extra = std::make_unique<Md>(EVP_sha256());
};

BootLoaderSim::BootLoaderSim(SimConfig config)
    : config_(std::move(config)), hashes_(std::make_unique<Hashes>()) {}

BootLoaderSim::~BootLoaderSim() = default;

// Every failure is kept, but Verdict reports only the first.
void BootLoaderSim::Failure(const std::string& what) { failures_.push_back(what); }

std::vector<SimAction> BootLoaderSim::Receive(const std::uint8_t* data, std::size_t size) {
    std::vector<SimAction> out;
    if (closed_) return out;
    pending_.insert(pending_.end(), data, data + size);
    std::size_t at = 0;
    // Bytes the loop consumes are counted in `at` and erased once at the end. A partial sync run
    // or frame breaks out and stays in pending_ for the next call.
    while (at < pending_.size() && !closed_) {
        if (pending_[at] == 0x99) {
            // The sync pattern: the boot loader answers the first one, and only while no frame
            // came.
            std::size_t run = 0;
            while (at + run < pending_.size() && pending_[at + run] == 0x99) ++run;
            // A run shorter than kSyncPatternSize that reaches the buffer's end may still grow, so
            // it is kept. A short run followed by other bytes is dropped without an answer.
            if (run < kSyncPatternSize && at + run == pending_.size()) break;  // wait for the rest
            at += run;
            // The chip-info reply goes out once, and only when silentFrom is nonzero. A negative
            // firstDelayMs falls back to delayMs.
            if (!handshakeDone_ && run >= kSyncPatternSize && config_.silentFrom != 0) {
                handshakeDone_ = true;
                out.push_back({SimAction::Send, BuildChipInfoReply(config_.chip),
                               config_.firstDelayMs >= 0 ? config_.firstDelayMs : config_.delayMs,
                               false});
            }
            continue;
        }
        if (pending_[at] != kHostStart) {
            ++at;  // not ours: a real chip ignores line noise
            continue;
        }
        // The length field is in the header, so the whole header must be buffered before the
        // frame's total size is known.
        if (pending_.size() - at < kFrameHeaderSize) break;
        const std::size_t total = FrameLengthField(&pending_[at]) + kFrameHeaderSize;
        if (pending_.size() - at < total) break;
        std::vector<std::uint8_t> frame(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                                        pending_.begin() + static_cast<std::ptrdiff_t>(at + total));
        at += total;
        OnFrame(frame, out);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// The optional noise ("garbage!" repeated, garbageBytes long) carries the delay, and the reply
// then follows at once, so the delay is counted once per reply. badCrc spoils the reply's last
// byte.
void BootLoaderSim::Reply(int step, std::uint8_t status, bool badCrc, std::vector<SimAction>& out) {
    if (config_.garbageBytes > 0) {
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(config_.garbageBytes));
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<std::uint8_t>("garbage!"[i % 8]);
        out.push_back({SimAction::Send, noise, config_.delayMs, true});
    }
    auto reply = BuildStatusReply(step, status);
    if (badCrc) reply[reply.size() - 1] ^= 0xFF;
    out.push_back({SimAction::Send, reply, config_.garbageBytes > 0 ? 0 : config_.delayMs, false});
}

void BootLoaderSim::OnFrame(const std::vector<std::uint8_t>& frame, std::vector<SimAction>& out) {
    // k counts every host frame from 1, resends included; silentFrom and closeAfter are compared
    // with it.
    const int k = ++hostFrames_;
    if (config_.silentFrom >= 1 && k >= config_.silentFrom) return;
    const int step = frame[1];
    if (step == kCmdReboot) return;  // the chip restarts; nothing to answer
    // A frame answered with a resend does not advance its step's counter, so the resent frame
    // keeps the same key. Example: the first data frame is {data, 1}; if it is answered kResend,
    // the next data frame is {data, 1} again, and only the one after that is {data, 2}.
    if (!lastWasResend_[step]) ++frameNumber_[step];
    const FrameKey key{step, frameNumber_[step]};
    const bool badCrc = config_.badCrcAt.count(key) > 0;
    lastWasResend_[step] = false;

    std::uint8_t status;
    // Checks are taken in this order: the frame's own CRC, then an injected status, then
    // configured resends, then the real handling. Only the last runs HandleStep.
    if (!FrameCrcOk(frame.data(), FrameCheckedLength(frame.data()))) {
        Failure("host frame " + std::to_string(k) + " (step " + std::to_string(step) +
                ") has a wrong CRC");
        status = kCrcFailed;
    } else if (auto injected = config_.statusAt.find(key);
               injected != config_.statusAt.end() && injected->second != kOk) {
        status = injected->second;
        // An injected kResend is a planned retry, not a failure. Any other injected status is
        // recorded as one.
        if (status == kResend)
            lastWasResend_[step] = true;
        else
            Failure("injected status " + std::to_string(status) + " at step " +
                    std::to_string(step));
    } else if (auto left =
                   resendsLeft_
                       .try_emplace(key, config_.resendAt.count(key) ? config_.resendAt.at(key) : 0)
                       .first;
               left->second > 0) {
        --left->second;
        status = kResend;
        lastWasResend_[step] = true;
    } else {
        // Actions of the step itself (the verify reply, the end of the run) go after the step's
        // own status reply, so the host sees them in that order.
        std::vector<SimAction> after;
        status = HandleStep(step, frame, after);
        Reply(step, status, badCrc, out);
        out.insert(out.end(), after.begin(), after.end());
        if (config_.closeAfter >= 1 && k >= config_.closeAfter) {
            out.push_back({SimAction::Close, {}, 0, false});
            closed_ = true;
        }
        return;
    }
    Reply(step, status, badCrc, out);
    if (config_.closeAfter >= 1 && k >= config_.closeAfter) {
        out.push_back({SimAction::Close, {}, 0, false});
        closed_ = true;
    }
}

std::uint8_t BootLoaderSim::HandleStep(int step, const std::vector<std::uint8_t>& frame,
                                       std::vector<SimAction>& out) {
    switch (step) {
        case kCmdStep2:
            return OnStep2(frame);
        case kCmdStep3: {
            const std::uint8_t status = OnStep3(frame);
            // With zero image length no data frame will come, so the image is verified right after
            // step 3.
            if (status == kOk && config_.writeKey && signed_) {
                // The public-key path: the chip takes over and reports the key written.
                out.push_back({SimAction::Send, BuildStatusReply(4, 3), config_.delayMs, false});
                imageCheck_ = "public key written";
                Finish(out);
            } else if (status == kOk && imageLength_ == 0) {
                VerifyImage(out);
            }
            return status;
        }
        case kCmdData:
            return OnData(frame, out);
        case kCmdExtraFile:
            return OnExtra(frame, out);
        default:
            Failure("unknown command " + std::to_string(step));
            return kVerifyError;
    }
}

std::uint8_t BootLoaderSim::OnStep2(const std::vector<std::uint8_t>& frame) {
    // The payload is the length field minus 2. Its first two bytes must echo the chip stage,
    // little-endian; the rest is the body.
    const std::size_t payload = FrameLengthField(frame.data()) - 2;
    if (payload < 2) return kLengthError;
    if (GetLittleEndian(&frame[4], 2) != config_.chip.stage) {
        Failure("step 2 did not echo the chip stage");
        return kVerifyError;
    }
    const std::size_t body = payload - 2;
    // An all-zero body means an unsigned image. Signed bodies are the key record: 285 or 541
    // bytes, which make s = 256 or 512 in the later steps.
    signed_ = !std::all_of(frame.begin() + 6, frame.begin() + 6 + static_cast<std::ptrdiff_t>(body),
                           [](std::uint8_t b) { return b == 0; });
    if (!signed_) {
        if (body != 285) return kLengthError;
        if (config_.chip.stage == kStageProduct) {
            Failure("product stage refuses an unsigned image");
            return kVerifyError;
        }
        return kOk;
    }
    if (body != 285 && body != 541) return kLengthError;
    keyRecord_.assign(frame.begin() + 6, frame.begin() + 6 + static_cast<std::ptrdiff_t>(body));
    if (keyRecord_[0] != 0x55) {
        Failure("key record does not start with 55");
        return kVerifyError;
    }
    return kOk;
}

// The unsigned header is 272 bytes: a CRC-32 of its first 268 bytes at 268, the image length at 8
// and a 32-byte SHA-256 at 12. A signed record is s + 16 bytes: digest type at 1, length at 8,
// signature at 12, and its CRC-32 of s + 12 bytes at s + 12.
std::uint8_t BootLoaderSim::OnStep3(const std::vector<std::uint8_t>& frame) {
    const std::size_t payload = FrameLengthField(frame.data()) - 2;
    const std::uint8_t* body = &frame[4];
    if (!signed_) {
        if (payload != 272) return kLengthError;
        if (Crc32(body, 268) != Le32(body + 268)) {
            Failure("image header CRC-32 wrong");
            return kCrcFailed;
        }
        imageLength_ = Le32(body + 8);
        announcedDigest_.assign(body + 12, body + 12 + 32);
        digestType_ = 1;
        return kOk;
    }
    // s is the modulus size in bytes: a 285-byte key record gives 256 (RSA-2048), a 541-byte one
    // gives 512 (RSA-4096).
    const std::size_t s = keyRecord_.size() - 29;
    if (payload != s + 16) return kLengthError;
    signatureRecord_.assign(body, body + payload);
    if (Crc32(body, s + 12) != Le32(body + s + 12)) {
        Failure("signature record CRC-32 wrong");
        return kCrcFailed;
    }
    digestType_ = body[1];
    imageLength_ = Le32(body + 8);
    return kOk;
}

std::uint8_t BootLoaderSim::OnData(const std::vector<std::uint8_t>& frame,
                                   std::vector<SimAction>& out) {
    const std::size_t n = FrameLengthField(frame.data()) - 2;
    // Each data frame carries 1 to 1024 bytes and may not pass the announced length.
    if (n == 0 || n > 1024 || received_ + n > imageLength_) {
        Failure("data frame of " + std::to_string(n) + " bytes does not fit the image");
        return kLengthError;
    }
    // Both hashes are fed because the signature record's digest type picks one only at
    // verification.
    hashes_->sha256.Update(&frame[4], n);
    hashes_->sha512.Update(&frame[4], n);
    received_ += n;
    if (received_ == imageLength_) VerifyImage(out);
    return kOk;
}

// Final ends both contexts, so this runs once per image: at step 3 for an empty image, else when
// the last data byte arrives.
void BootLoaderSim::VerifyImage(std::vector<SimAction>& out) {
    const auto sha256 = hashes_->sha256.Final();
    const auto sha512 = hashes_->sha512.Final();
    std::uint8_t status = kOk;
    if (!signed_) {
        imageCheck_ = "sha256 " + Hex(sha256.data(), sha256.size());
        if (announcedDigest_ != sha256) {
            Failure("image SHA-256 " + Hex(sha256.data(), 32) + " differs from the header's " +
                    Hex(announcedDigest_.data(), announcedDigest_.size()));
            status = kVerifyError;
        }
    } else {
        // The key record holds the modulus at 21 and the exponent in the 4 bytes after it. With s
        // = 256 that is bytes 21..276 and 277..280, which leaves 4 bytes of the 285.
        const std::size_t s = keyRecord_.size() - 29;
        const std::vector<std::uint8_t> modulus(
            keyRecord_.begin() + 21, keyRecord_.begin() + 21 + static_cast<std::ptrdiff_t>(s));
        const std::vector<std::uint8_t> exponent(
            keyRecord_.begin() + 21 + static_cast<std::ptrdiff_t>(s),
            keyRecord_.begin() + 25 + static_cast<std::ptrdiff_t>(s));
        const std::vector<std::uint8_t> signature(
            signatureRecord_.begin() + 12,
            signatureRecord_.begin() + 12 + static_cast<std::ptrdiff_t>(s));
        const auto& digest = digestType_ == 1 ? sha256 : sha512;
        const auto recovered = RecoverSignedBlock(modulus, exponent, signature);
        // The expected block is s bytes, zero on the left, with the digest at its end. In the
        // length-bearing ("sigx") form, 4 little-endian image-length bytes follow the digest.
        // Example: SHA-256, RSA-2048, sigx form: bytes 0..219 are zero, 220..251 hold the digest
        // and 252..255 the length.
        auto expect = [&](bool withLength) {
            std::vector<std::uint8_t> block(s, 0);
            std::vector<std::uint8_t> signedPart = digest;
            if (withLength)
                for (int i = 0; i < 4; ++i)
                    signedPart.push_back(static_cast<std::uint8_t>(imageLength_ >> (8 * i)));
            std::copy(signedPart.begin(), signedPart.end(),
                      block.end() - static_cast<std::ptrdiff_t>(signedPart.size()));
            return block;
        };
        const bool sigForm = !recovered.empty() && recovered == expect(false);
        const bool sigxForm = !recovered.empty() && recovered == expect(true);
        imageCheck_ = std::string(digestType_ == 1 ? "sha256 " : "sha512 ") +
                      Hex(digest.data(), digest.size()) + ", RSA-" + std::to_string(s * 8) +
                      " signature ok (" + (sigxForm ? "sigx" : "sig") + " form)";
        // At product stage, variant 0 needs the plain form and a variant above 0 needs the sigx
        // form.
        if (!sigForm && !sigxForm) {
            Failure("RSA signature does not match the image");
            status = kVerifyError;
        } else if (config_.chip.stage == kStageProduct &&
                   ((config_.chip.variant == 0 && !sigForm) ||
                    (config_.chip.variant > 0 && !sigxForm))) {
            Failure("signed form does not suit the chip variant");
            status = kVerifyError;
        }
    }
    const FrameKey key{5, 1};
    // An entry at step 5, frame 1 replaces the verification status, whatever it was.
    if (auto injected = config_.statusAt.find(key); injected != config_.statusAt.end()) {
        status = injected->second;
        if (status != kOk) Failure("injected status " + std::to_string(status) + " at step 5");
    }
    if (config_.silentVerify) return;  // a chip that hangs while it checks the image
    auto reply = BuildStatusReply(5, status);
    if (config_.badCrcAt.count(key)) reply.back() ^= 0xFF;
    out.push_back({SimAction::Send, reply, config_.delayMs, false});
    // Only a good image on a chip with variant 0 or below ends the run here. Otherwise completion
    // waits for a later Finish, such as at kExtraEnd.
    if (status == kOk && config_.chip.variant <= 0) Finish(out);
}

std::uint8_t BootLoaderSim::OnExtra(const std::vector<std::uint8_t>& frame,
                                    std::vector<SimAction>& out) {
    // The first payload byte is the kind. Header layout: erase-only flag at 5, address at 7,
    // length at 11, 32-byte SHA-256 at 15..46.
    const std::size_t payload = FrameLengthField(frame.data()) - 2;
    const std::uint8_t kind = payload > 0 ? frame[4] : 0;
    if (kind == kExtraHeader) {
        if (payload != 43) return kLengthError;
        extraEraseOnly_ = frame[5] != 0;
        const std::uint32_t address = Le32(&frame[7]);
        extraLength_ = Le32(&frame[11]);
        extraReceived_ = 0;
        extraDigest_.assign(frame.begin() + 15, frame.begin() + 47);
        // A fresh context per header, so each additional file is hashed on its own.
        hashes_->extra = std::make_unique<Md>(EVP_sha256());
        if (address < 0x1000000) {
            Failure("additional file at address below 0x1000000");
            return kAddressError;
        }
        // An erase-only file takes no data and counts as done at once.
        inExtra_ = !extraEraseOnly_;
        if (extraEraseOnly_) ++extrasDone_;
        extras_.push_back({address, extraLength_, extraEraseOnly_, {}});
        return kOk;
    }
    if (kind == kExtraData) {
        // n excludes the kind byte. The bytes are appended to the last header's entry.
        const std::size_t n = payload - 1;
        if (!inExtra_ || n == 0 || extraReceived_ + n > extraLength_) {
            Failure("additional file data beyond its length");
            return kLengthError;
        }
        hashes_->extra->Update(&frame[5], n);
        extras_.back().bytes.insert(extras_.back().bytes.end(), frame.begin() + 5,
                                    frame.begin() + 5 + static_cast<std::ptrdiff_t>(n));
        extraReceived_ += static_cast<std::uint32_t>(n);
        if (extraReceived_ == extraLength_) {
            inExtra_ = false;
            ++extrasDone_;
            if (hashes_->extra->Final() != extraDigest_) {
                Failure("additional file " + std::to_string(extrasDone_) +
                        " differs from its digest");
                return kCrcFailed;
            }
        }
        return kOk;
    }
    if (kind == kExtraEnd) {
        Finish(out);
        return kOk;
    }
    // An unknown kind is refused without a recorded failure.
    return kVerifyError;
}

void BootLoaderSim::Finish(std::vector<SimAction>& out) {
    complete_ = true;
    // The optional eFuse result is reported as a step 7 status reply.
    if (config_.efuseResult) {
        auto reply = BuildStatusReply(7, *config_.efuseResult);
        out.push_back({SimAction::Send, reply, config_.delayMs, false});
    }
    if (config_.closeAtEnd) {
        out.push_back({SimAction::Close, {}, 0, false});
        closed_ = true;
    }
}

std::string BootLoaderSim::Verdict() const {
    // A failure outranks completion: a run with any failure is FAILED, however far it got.
    if (!failures_.empty()) return "verdict: FAILED " + failures_.front();
    if (!complete_)
        return "verdict: INCOMPLETE after " + std::to_string(hostFrames_) + " host frames (" +
               std::to_string(received_) + " of " + std::to_string(imageLength_) + " image bytes)";
    std::string text =
        "verdict: OK image verified (" + std::to_string(received_) + " bytes, " + imageCheck_ + ")";
    if (extrasDone_ > 0) text += ", " + std::to_string(extrasDone_) + " additional files verified";
    return text;
}

}  // namespace ov::sim
