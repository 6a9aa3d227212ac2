// What the job tests share: keys made once, ZIP entries read and rewritten with libzip alone
// (never through the code under test), and the openssl command line as the independent judge.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/test_keys.h"

namespace ov::test {

// Two key pairs for the whole suite: "a" signs the jobs, "b" is a stranger.
class JobKeys {
  public:
    static JobKeys& Get() {
        static JobKeys keys;
        return keys;
    }
    std::string Private(const std::string& name) const { return dir.File(name + ".pem"); }
    std::string Public(const std::string& name) const { return dir.File(name + ".pub.pem"); }
    TempDir dir;

  private:
    JobKeys() {
        TestKey(2048).WritePem(Private("a"), Public("a"));
        TestKey(2048).WritePem(Private("b"), Public("b"));
        // Private keys as a release engineer keeps them: a key others may read is warned about.
        for (const char* name : {"a", "b"}) ::chmod(Private(name).c_str(), 0600);
    }
};

struct ZipEntry {
    std::string name;
    std::string data;
};

inline std::vector<ZipEntry> ReadZip(const std::string& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) throw std::runtime_error("zip_open failed: " + path);
    std::vector<ZipEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string data(st.size, '\0');
        if (!file || zip_fread(file, data.data(), data.size()) != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error("zip_fread failed: " + path);
        zip_fclose(file);
        entries.push_back({st.name, data});
    }
    zip_discard(archive);
    return entries;
}

inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed: " + path);
    for (const auto& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        if (!source || zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add failed: " + e.name);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed: " + path);
}

inline ZipEntry& EntryNamed(std::vector<ZipEntry>& entries, const std::string& name) {
    for (auto& e : entries)
        if (e.name == name) return e;
    throw std::runtime_error("no entry " + name);
}

// What `sha256sum` prints for a file.
inline std::string Sha256Sum(const std::string& path) {
    std::string out;
    RunCommand("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

}  // namespace ov::test
