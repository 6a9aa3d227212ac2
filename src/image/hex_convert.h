#pragma once

#include <cstdint>
#include <string>

#include "common/private_folder.h"

namespace ov {

// Converts an Intel HEX file into a binary image whose first byte belongs at `baseAddress`:
// 0x00 from the base up to the first record, 0xFF in the holes between records, data below
// the base before the first record at or above it dropped. The output, `binPath`, appears
// whole or not at all.
void ConvertHexToBin(const std::string& hexPath, std::uint32_t baseAddress,
                     const std::string& binPath);

// A HEX file's binary image, converted into a private temporary folder of its own (named as
// the HEX file with ".bin" for its extension) and removed with the object: nothing is ever
// written beside the operator's file, where a file of that name may be another image.
class HexImage {
  public:
    HexImage(const std::string& hexPath, std::uint32_t baseAddress);
    HexImage(const HexImage&) = delete;
    HexImage& operator=(const HexImage&) = delete;
    const std::string& Path() const { return path_; }

  private:
    PrivateFolder folder_;
    std::string path_;
};

inline constexpr const char* kCreateBinFailed = "Failed to create bin file !";
inline constexpr const char* kHexFormatError = "hex file format error !";
inline constexpr const char* kHexTooLarge = "The HEX file makes too large an image";
// The largest image a HEX file may make: far above any OV58xx flash, far below a full disk.
inline constexpr std::uint64_t kMaxHexImageBytes = 256ull * 1024 * 1024;

}  // namespace ov
