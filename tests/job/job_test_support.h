// What the job tests share: keys made once, ZIP entries read and rewritten with libzip alone
// (never through the code under test), and the openssl command line as the independent judge
// (Windows, which has no such command: OpenSSL's library, called here).
#pragma once

#include <zip.h>

#ifdef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#else
#include <sys/stat.h>
#endif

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
#ifndef _WIN32
        // Private keys as a release engineer keeps them: a key others may read is warned about.
        for (const char* name : {"a", "b"}) ::chmod(Private(name).c_str(), 0600);
#endif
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

#ifdef _WIN32
inline std::string Hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    return Hex(digest, n);
}

// What `sha256sum` prints for a file.
inline std::string Sha256Sum(const std::string& path) { return Sha256Hex(ReadText(path)); }

// What `openssl pkey -pubin -outform DER | sha256sum` prints for a public key file.
inline std::string PublicKeyFingerprint(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    EVP_PKEY* key = f ? PEM_read_PUBKEY(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    unsigned char* der = nullptr;
    const int n = key ? i2d_PUBKEY(key, &der) : 0;
    const std::string hex = n > 0 ? Sha256Hex(std::string(reinterpret_cast<char*>(der), n)) : "";
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return hex;
}

// RSA-PSS over SHA-256 with a 32-byte salt, as `openssl dgst -sigopt rsa_padding_mode:pss
// -sigopt rsa_pss_saltlen:32` signs (`sign`) and checks.
inline std::vector<std::uint8_t> PssSignature(const std::string& keyPath, const std::string& data,
                                              const std::vector<std::uint8_t>* check = nullptr,
                                              bool* good = nullptr) {
    FILE* f = std::fopen(keyPath.c_str(), "rb");
    EVP_PKEY* key = !f      ? nullptr
                    : check ? PEM_read_PUBKEY(f, nullptr, nullptr, nullptr)
                            : PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    if (f) std::fclose(f);
    if (!key) throw std::runtime_error("no key in " + keyPath);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    std::vector<std::uint8_t> sig;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (check) {
        EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
        *good = EVP_DigestVerify(ctx, check->data(), check->size(), bytes, data.size()) == 1;
    } else {
        EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
        std::size_t n = 0;
        EVP_DigestSign(ctx, nullptr, &n, bytes, data.size());
        sig.resize(n);
        EVP_DigestSign(ctx, sig.data(), &n, bytes, data.size());
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}
#else
// What `sha256sum` prints for a file.
inline std::string Sha256Sum(const std::string& path) {
    std::string out;
    RunCommand("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

// What `openssl pkey -pubin -outform DER | sha256sum` prints for a public key file.
inline std::string PublicKeyFingerprint(const std::string& path) {
    std::string der;
    RunCommand("openssl pkey -pubin -in '" + path + "' -outform DER | sha256sum", &der);
    return der.substr(0, 64);
}
#endif

}  // namespace ov::test
