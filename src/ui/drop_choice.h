#pragma once

#include <string>
#include <vector>

#include "ui/language.h"

namespace ov {

// Where a file dropped on the dialog goes: a firmware file to the download group's firmware
// field wherever it lands, a .pem key to the key field (or its "..." button) it lands on, a
// job to be opened; anything else is refused with a reason for the status bar.
enum class DropKind { Firmware, Key, Job, Refused };

struct DroppedFile {
    std::string path;  // empty when the item is no local file (a web address)
    bool regularFile = false;
};

struct DropChoice {
    DropKind kind = DropKind::Refused;
    int field = 0;       // the control that takes the path (Firmware, Key)
    Bilingual reason{};  // why it was refused
};

// `under` is the number of the control the drop landed on (0: none); while `running`, the
// download's firmware field and a job cannot change.
// An image dropped while a job is open leaves the job, as choosing one through "..." does.
DropChoice ChooseDrop(const std::vector<DroppedFile>& files, int under, bool running);

// The extension in lower case, with its dot (".sigx_1"); empty when none.
std::string LowerExtension(const std::string& path);
bool IsFirmwareFile(const std::string& path);
bool IsJobFile(const std::string& path);

}  // namespace ov
