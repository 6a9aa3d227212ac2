/*
 * Builds the two frames the simulated chip sends: the step-1 reply with the chip information, and
 * a status reply for any other step. Each starts as a zeroed buffer whose fields are placed at
 * fixed offsets, then goes to SealFrame with the device start mark, the step and the payload
 * length.
 */
#include "bootsim/peer_frames.h"

#include "protocol/crc.h"
#include "protocol/frame.h"
#include "protocol/replies.h"

namespace ov::sim {

std::vector<std::uint8_t> BuildChipInfoReply(const ChipInfo& info) {
    namespace ci = ov::chipinfo;
    // Sized to the last field plus the CRC, so any byte not set below stays zero.
    std::vector<std::uint8_t> frame(ci::kFieldsEnd + kFrameCrcSize, 0);
    PutLittleEndian(&frame[ci::kStage], info.stage, 2);
    for (std::size_t i = 0; i < ci::kCsnSize; ++i) frame[ci::kCsn + i] = info.csn[i];
    frame[ci::kTiming] = info.syncTimeMs;
    frame[ci::kTiming + 1] = info.timeoutCoefficient;
    // A negative variant goes out as its 16-bit two's-complement word, -1 as 0xFFFF.
    PutLittleEndian(&frame[ci::kChipInfo], static_cast<std::uint16_t>(info.variant), 2);
    for (std::size_t i = 0; i < ci::kEsnSize; ++i) frame[ci::kEsn + i] = info.esn[i];
    frame[ci::kProductTiming] = info.productSyncTimeMs;
    frame[ci::kProductTiming + 1] = info.productTimeoutCoefficient;
    PutLittleEndian(&frame[ci::kEquipmentInfo], static_cast<std::uint16_t>(info.equipmentInfo), 2);
    PutLittleEndian(&frame[ci::kAppVersion], static_cast<std::uint16_t>(info.appVersion), 2);
    SealFrame(frame.data(), kDeviceStart, 1, ci::kFieldsEnd - kFrameHeaderSize);
    return frame;
}

std::vector<std::uint8_t> BuildStatusReply(int step, std::uint8_t status) {
    // Header, one status byte and the CRC, so the payload length given to SealFrame is 1.
    std::vector<std::uint8_t> frame(kFrameHeaderSize + 1 + kFrameCrcSize, 0);
    frame[kReplyStatusOffset] = status;
    SealFrame(frame.data(), kDeviceStart, static_cast<std::uint8_t>(step), 1);
    return frame;
}

}  // namespace ov::sim
