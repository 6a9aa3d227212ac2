/*
 * Looks up the bilingual name a screen reader gives each numbered control by scanning a fixed
 * table, with an empty name for any number not in it.
 */
#include "ui/bench_texts.h"

#include "ui/controls.h"

namespace ov {

namespace {

// One table row: a control number and its name in both languages.
struct NamedControl {
    int id;
    Bilingual name;
};

// The labels' texts without their colons; the "..." buttons by what they choose.
constexpr NamedControl kNames[] = {
    {ctl::kVersionEdit, {"Firmware version", "固件版本"}},
    {ctl::kHashCombo, {"Hash", "哈希"}},
    {ctl::kEraseCombo, {"Erase", "擦除方式"}},
    {ctl::kIvCombo, {"IV", "IV"}},
    {ctl::kFlashCombo, {"Flash unlock", "Flash解锁"}},
    {ctl::kEsnEdit, {"ESN", "ESN"}},
    {ctl::kHexCheck, {"ESN in hexadecimal", "ESN十六进制"}},
    {ctl::kSyncTimeEdit, {"Sync time", "握手时间"}},
    {ctl::kCoefficientEdit, {"Timeout coefficient", "超时系数"}},
    {ctl::kPrivateKeyStatic, {"Private key file", "私钥文件"}},
    {ctl::kBrowsePrivateKey, {"Choose the private key file", "选择私钥文件"}},
    {ctl::kSignButton, {"Sign", "签名"}},
    {ctl::kSignImageStatic, {"Firmware file to sign", "待签名固件"}},
    {ctl::kBrowseSignImage, {"Choose the firmware file to sign", "选择待签名固件"}},
    {ctl::kPublicKeyStatic, {"Public key file", "公钥文件"}},
    {ctl::kBrowsePublicKey, {"Choose the public key file", "选择公钥文件"}},
    {ctl::kDownloadGroup, {"Download", "下载"}},
    {ctl::kPortCombo, {"Port", "串口"}},
    {ctl::kBaudCombo, {"Baud rate", "波特率"}},
    {ctl::kBatchCheck, {"Batch download", "批量下载"}},
    {ctl::kClearLogButton, {"Clear log", "清除log"}},
    {ctl::kDownloadButton, {"Download", "下载"}},
    {ctl::kDownloadImageStatic, {"Firmware file to download", "下载固件"}},
    {ctl::kBrowseDownloadImage, {"Choose the firmware file to download", "选择下载固件"}},
    {ctl::kLogView, {"Log", "日志"}},
};

}  // namespace

// A linear scan over a short table; the first row with the number wins, and any number not listed,
// such as the 0 shared by labels, gets an empty string.
const char* AccessibleName(int id, Language language) {
    for (const NamedControl& c : kNames)
        if (c.id == id) return c.name.In(language);
    return "";
}

}  // namespace ov
