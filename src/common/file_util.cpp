/*
 * Small file helpers: a size that is empty for a file that cannot be opened, sequential reads
 * built on the positional ReadAt, and a check for temporary names.
 */
#include "common/file_util.h"

#include "common/temporary_name.h"

namespace ov {

std::optional<std::uint64_t> FileSize(const std::string& path) {
    InputFile file(path);
    if (!file.IsOpen()) return std::nullopt;
    return file.Size();
}

std::size_t InputFile::Read(void* buffer, std::size_t count) {
    const std::size_t done = ReadAt(position_, buffer, count);
    // The position advances only by the count ReadAt returned, so a short read resumes where it
    // stopped.
    position_ += done;
    return done;
}

bool IsTemporaryName(const std::string& name, const std::string& prefix) {
    // Matches only the prefix followed by exactly kTemporaryTail ASCII letters or digits.
    if (name.size() != prefix.size() + kTemporaryTail ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace ov
