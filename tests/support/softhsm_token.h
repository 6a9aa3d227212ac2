// A SoftHSM2 token of the tests' own, made in a temporary folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/test_files.h"

namespace ov::test {

inline constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

inline void RunOrThrow(const std::string& command) {
    std::string out;
    if (RunCommand(command + " 2>&1", &out) != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
}

// A SoftHSM2 token "T" (user PIN 1234) in a folder of its own, holding RSA keys of 2048 and
// 4096 bits made with openssl as "k2048" (id 02) and "k4096" (id 04); each also as PEM files.
// SoftHSM2 runs inside the process that loads it: the folder is the whole token.
class SoftHsm {
  public:
    static SoftHsm& Get() {
        static SoftHsm token;
        return token;
    }
    std::string Private(int bits) const { return dir.File("k" + std::to_string(bits) + ".pem"); }
    std::string Public(int bits) const { return dir.File("k" + std::to_string(bits) + ".pub"); }
    std::string Uri(int bits) const { return "pkcs11:token=T;object=k" + std::to_string(bits); }
    TempDir dir;

  private:
    SoftHsm() {
        ::mkdir(dir.File("tokens").c_str(), 0700);
        WriteFile(dir.File("softhsm2.conf"), "directories.tokendir = " + dir.File("tokens") +
                                                 "\nobjectstore.backend = file\n"
                                                 "log.level = ERROR\n");
        // The loader's processes and this one find the token through the same variable.
        ::setenv("SOFTHSM2_CONF", dir.File("softhsm2.conf").c_str(), 1);
        RunOrThrow("softhsm2-util --init-token --free --label T --pin 1234 --so-pin 5678");
        for (int bits : {2048, 4096}) {
            const std::string p8 = dir.File("k.p8");
            RunOrThrow("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                       std::to_string(bits) + " -out '" + Private(bits) + "'");
            ::chmod(Private(bits).c_str(), 0600);
            RunOrThrow("openssl pkey -in '" + Private(bits) + "' -pubout -out '" + Public(bits) +
                       "'");
            RunOrThrow("openssl pkcs8 -topk8 -nocrypt -in '" + Private(bits) + "' -out '" + p8 +
                       "'");
            RunOrThrow("softhsm2-util --import '" + p8 + "' --token T --label k" +
                       std::to_string(bits) + " --id 0" + std::to_string(bits / 1024) +
                       " --pin 1234");
            ::unlink(p8.c_str());
        }
        WriteFile(dir.File("pin"), "1234\n");
        WriteFile(dir.File("wrong-pin"), "4321\n");
    }
};

}  // namespace ov::test
