/*
 * Converts between the strings MainConfig stores and the typed Settings the program uses, in both
 * directions. SettingsFrom reads each key: list texts are matched, ignoring case, against the item
 * lists of the current language, numbers go through NumberIn or ParseInteger, and empty values
 * fall back to defaults. SettingsEntries goes the other way and produces key and value pairs ready
 * for MainConfig::SetMany. Because lists are stored as item texts, a file is read correctly only
 * with the item lists of the language that wrote it. CompleteSettingsFile creates a missing file
 * and fills in a handshake time-out before anything reads it.
 */
#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>

#include "common/ascii.h"
#include "common/file_util.h"
#include "ui/option_lists.h"

namespace ov {

namespace {

// The item of a "|"-separated list equal to `text` without regard to case; `start` when none is.
int ItemIndex(const std::vector<std::string>& items, const std::string& text, int start) {
    // Returns the first item that matches; a duplicate item after it is never chosen.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (EqualsNoCase(items[i], text)) return static_cast<int>(i);
    return start;
}

int ItemIndex(const std::string& listText, const std::string& text, int start) {
    return ItemIndex(SplitItems(listText), text, start);
}

// std::vector::at raises std::out_of_range when the list has fewer items than `index` needs.
std::string Item(const std::string& listText, int index) {
    return SplitItems(listText).at(static_cast<std::size_t>(index));
}

// The two-item lists whose second item turns an option on.
bool SecondItem(const std::string& listText, const std::string& text) {
    // Starts from 0, so a text that matches neither item reads as off.
    return ItemIndex(listText, text, 0) == 1;
}

const char* Flag(bool on) { return on ? "1" : "0"; }

// A time the file gives; 0 or none means the default.
int Milliseconds(const std::string& text, int fallback) {
    // For example, "" and "0" give the fallback, "0x10" gives 16, and "-5" stays -5.
    const int value = ParseInteger(text);
    return value == 0 ? fallback : value;
}

}  // namespace

std::optional<int> NumberIn(const std::string& text) {
    // An empty text gives none, while "abc" gives 0; the two stay apart so that an empty field is
    // written back empty.
    if (text.empty()) return std::nullopt;
    // Read as 64 bits, then cut to the int's 32 as the signing has always read it: a long is
    // only 32 bits on Windows, where strtol would stop at LONG_MAX instead.
    return static_cast<int>(std::strtoll(text.c_str(), nullptr, 10));
}

std::string NumberText(const std::optional<int>& number) {
    // None turns into "", which NumberIn reads back as none, so an empty field survives a round
    // trip.
    return number ? std::to_string(*number) : std::string();
}

void CompleteSettingsFile(MainConfig& config) {
    // Either step raises when the write fails. The time-out check runs after a possible reset, on
    // the values now in memory.
    if (!FileExists(config.Path())) config.ResetToDefaults();
    if (config.GetHandshakeTimeout().empty()) config.SetHandshakeTimeout("5000");
}

Settings SettingsFrom(const MainConfig& config, const PortBackend& ports, const UiTexts& texts) {
    Settings s;
    s.fileVersion = config.GetFileVersion();
    // A stored text that matches no item takes kStartHashItem's index. Index 0 means SHA-256, and
    // any other index means SHA-512.
    s.hash = ItemIndex(texts.hashItems, config.GetHashType(), kStartHashItem) == 0
                 ? HashType::Sha256
                 : HashType::Sha512;
    s.fullErase = SecondItem(texts.eraseItems, config.GetEraseChip());
    s.reserveIv = SecondItem(texts.ivItems, config.GetReserveIv());
    s.unlockFlash = SecondItem(texts.unlockItems, config.GetUnlockFlash());
    s.esn = config.GetEsn();
    s.esnHex = config.GetHex() == "1";
    s.syncTime = NumberIn(config.GetETime());
    s.coefficient = NumberIn(config.GetETimeFactor());
    s.privateKeyPath = config.GetRsaPriFilePath();
    s.signImagePath = config.GetAppFilePath();
    s.publicKeyPath = config.GetPublicSecretKeyFilePath();
    s.port = StoredPortChoice(config.GetCom(), ports);
    // The stored rate is matched against the list, and an unmatched one falls back to the item at
    // kStartBaudRateItem. That item's text is then read as a number.
    s.baudRate = NumberIn(BaudRateItems()[static_cast<std::size_t>(
        ItemIndex(BaudRateItems(), config.GetBaudRate(), kStartBaudRateItem))]);
    s.batch = config.GetBatch() == "1";
    s.downloadImagePath = config.GetSignAppFilePath();
    // An empty value, 0 or non-numeric text gives 5000.
    s.dataTimeoutMs = Milliseconds(config.GetTimeoutInDataMs(), 5000);
    s.handshakeTimeoutMs = Milliseconds(config.GetHandshakeTimeout(), 5000);
    const std::string continuous = config.GetContinuousDownload();
    // Only "1" or an empty value turn it on; any other text turns it off.
    s.continuousDownload = continuous == "1" || continuous.empty();
    s.debugMode = config.GetDebug() == "1";
    s.usbVid = UsbIdOrDefault(config.GetUsbVid(), kDefaultUsbVid);
    s.usbPid = UsbIdOrDefault(config.GetUsbPid(), kDefaultUsbPid);
    return s;
}

std::vector<std::pair<std::string, std::string>> SettingsEntries(const Settings& s,
                                                                 const UiTexts& texts) {
    // "%02d" pads to at least two digits, so 5 becomes "05" and 5000 stays "5000"; 32 bytes hold
    // any int.
    char timeout[32];
    std::snprintf(timeout, sizeof(timeout), "%02d", s.dataTimeoutMs);
    // List values are written as item texts in the current language, index 1 meaning on, as
    // SecondItem reads them.
    return {
        {MainConfig::kFileVersion, s.fileVersion},
        {MainConfig::kHashType, Item(texts.hashItems, s.hash == HashType::Sha256 ? 0 : 1)},
        {MainConfig::kEraseChip, Item(texts.eraseItems, s.fullErase ? 1 : 0)},
        {MainConfig::kReserveIv, Item(texts.ivItems, s.reserveIv ? 1 : 0)},
        {MainConfig::kUnlockFlash, Item(texts.unlockItems, s.unlockFlash ? 1 : 0)},
        {MainConfig::kEsn, s.esn},
        {MainConfig::kHex, Flag(s.esnHex)},
        {MainConfig::kETime, NumberText(s.syncTime)},
        {MainConfig::kETimeFactor, NumberText(s.coefficient)},
        {MainConfig::kRsaPriFilePath, s.privateKeyPath},
        {MainConfig::kAppFilePath, s.signImagePath},
        {MainConfig::kPublicSecretKeyFilePath, s.publicKeyPath},
        {MainConfig::kCom, s.port},
        {MainConfig::kBaudRate, NumberText(s.baudRate)},
        {MainConfig::kBatch, Flag(s.batch)},
        {MainConfig::kSignAppFilePath, s.downloadImagePath},
        {MainConfig::kTimeoutInDataMs, timeout},
    };
}

}  // namespace ov
