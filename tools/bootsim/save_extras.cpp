/*
 * Saves the additional files of a run into a folder, naming each by the chip's serial number, its
 * place in the run and its target address. The folder is made first; when that fails, no file is
 * tried. Each file written or not written adds one line on `notes`.
 */
#include "bootsim/save_extras.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ov::sim {

bool SaveExtras(const std::vector<ReceivedExtra>& extras, const ChipInfo& chip,
                const std::string& folder, std::FILE* notes) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(notes, "ov58xx-bootsim: %s: cannot be made (%s)\n", folder.c_str(),
                     made.message().c_str());
        return false;
    }
    // Twelve hex digits from the first six CSN bytes, plus the terminating zero.
    char csn[13];
    std::snprintf(csn, sizeof(csn), "%02x%02x%02x%02x%02x%02x", chip.csn[0], chip.csn[1],
                  chip.csn[2], chip.csn[3], chip.csn[4], chip.csn[5]);
    bool all = true;
    // `i` counts every entry, erase-only ones too, so N in a name is the entry's place in the run:
    // with an erase-only range first and a file second, the file gets N = 2.
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const ReceivedExtra& extra = extras[i];
        if (extra.eraseOnly) continue;
        char name[64];
        // The name starts with '/' because it is appended to `folder` as it stands.
        std::snprintf(name, sizeof(name), "/%s-%zu-%08x.bin", csn, i + 1,
                      static_cast<unsigned>(extra.address));
        const std::string path = folder + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool written = file && std::fwrite(extra.bytes.data(), 1, extra.bytes.size(), file) ==
                                         extra.bytes.size();
        // Taken before fclose runs, so the message of a failed open or write shows the error of
        // that call.
        const int error = errno;
        // A close that fails after a complete write makes the result false, but no line is printed
        // for it.
        if (file && std::fclose(file) != 0 && written) all = false;
        if (!written) {
            std::fprintf(notes, "ov58xx-bootsim: %s: cannot be written (%s)\n", path.c_str(),
                         std::strerror(error));
            all = false;
            continue;
        }
        std::fprintf(
            notes, "ov58xx-bootsim: additional file %zu (%zu of %u bytes at 0x%08x) saved to %s\n",
            i + 1, extra.bytes.size(), static_cast<unsigned>(extra.length),
            static_cast<unsigned>(extra.address), path.c_str());
    }
    return all;
}

}  // namespace ov::sim
