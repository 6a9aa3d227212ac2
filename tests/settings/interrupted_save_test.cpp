// Saves and signings killed with SIGKILL (Windows: TerminateProcess) at random moments: the files
// they replace are always whole, and the next load clears what they left behind.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_util.h"
#include "log/download_log.h"
#include "settings/main_config.h"
#include "signing/sign_image.h"
#include "support/test_files.h"
#include "support/test_keys.h"

namespace ov {
namespace {

constexpr int kKeys = 12;

std::string KeyName(int key) {
    char name[8];
    std::snprintf(name, sizeof(name), "k%02d", key);
    return name;
}

// Long values: one file takes several writes, so a torn file could not pass for a whole one.
std::string ValueOf(int key, long version) {
    // Appended piece by piece: GCC 12 at -O3 (mingw-w64) takes "v" + to_string(...) for an
    // overlapping copy.
    std::string value = "v";
    value += std::to_string(version);
    value += '-';
    value.append(1500, static_cast<char>('a' + key));
    return value;
}

// The whole file of a version, as the test writes version 0 and every save must leave it.
std::string FileOf(long version) {
    std::string text = "[MainConfig Setting]\n";
    for (int key = 0; key < kKeys; ++key) text += KeyName(key) + "=" + ValueOf(key, version) + "\n";
    return text;
}

long VersionIn(const std::string& text) {
    const std::string head = "[MainConfig Setting]\nk00=v";
    return text.compare(0, head.size(), head) == 0 ? std::atol(text.c_str() + head.size()) : -1;
}

std::vector<std::string> Leftovers(const std::string& directory) {
    std::vector<std::string> names;
    for (const std::string& name : test::FolderNames(directory))
        if (name.rfind("OVLoader.ini.tmp-", 0) == 0) names.push_back(name);
    return names;
}

// The child: saves version after version, signing the image between saves, until killed.
[[noreturn]] void SaveAndSignForever(const std::string& path, long first,
                                     const SignRequest& request, const std::string& started = "") {
#ifdef _WIN32
    // The parent starts its clock when the child is at work: a process takes longer to start
    // than the widest delay.
    if (const HANDLE go = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, started.c_str())) ::SetEvent(go);
#else
    (void)started;
#endif
    MainConfig config(path);
    DownloadLog log;
    for (long version = first;; ++version) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int key = 0; key < kKeys; ++key)
            entries.emplace_back(KeyName(key), ValueOf(key, version));
        try {
            config.SetMany(entries);
        } catch (...) {
            std::_Exit(2);
        }
        try {
            SignToFile(request, 2048, log);
        } catch (...) {
            std::_Exit(3);
        }
    }
}

#ifdef _WIN32
// Windows has no fork(): the child is this program again, running this test with what to save in
// OV_TEST_SAVE_CHILD; it says it is at work through a named event.
class Child {
  public:
    Child(const std::string& path, long first, const SignRequest& r, const std::string& started) {
        event_ = ::CreateEventA(nullptr, TRUE, FALSE, started.c_str());
        test::SetEnv("OV_TEST_SAVE_CHILD", path + "\n" + std::to_string(first) + "\n" +
                                               r.privateKeyPath + "\n" + r.publicKeyPath + "\n" +
                                               r.firmwarePath + "\n" + r.outputPath + "\n" +
                                               started);
        char exe[MAX_PATH];
        ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
        std::string command =
            std::string("\"") + exe + "\" --gtest_filter=SettingsSave.KilledAtRandom*";
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        const HANDLE null = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                          OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA start{};
        start.cb = sizeof(start);
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = start.hStdOutput = start.hStdError = null;
        PROCESS_INFORMATION process{};
        if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &start, &process)) {
            ::CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
        ::CloseHandle(null);
        test::UnsetEnv("OV_TEST_SAVE_CHILD");
    }
    ~Child() {
        if (process_) ::CloseHandle(process_);
        if (event_) ::CloseHandle(event_);
    }
    bool Started() const {
        return process_ && ::WaitForSingleObject(event_, 30000) == WAIT_OBJECT_0;
    }
    // Killed as SIGKILL kills: at once, nothing of its own runs. True when it was still at work.
    bool Kill() const {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        return ::GetExitCodeProcess(process_, &code) && code == 99;
    }

  private:
    HANDLE process_ = nullptr;
    HANDLE event_ = nullptr;
};
#endif

TEST(SettingsSave, KilledAtRandomMomentsLeavesAWholeFileAndTheNextLoadNoLeftovers) {
#ifdef _WIN32
    if (const char* child = std::getenv("OV_TEST_SAVE_CHILD")) {
        std::istringstream lines(child);
        std::string path, first, started;
        SignRequest request;
        std::getline(lines, path);
        std::getline(lines, first);
        std::getline(lines, request.privateKeyPath);
        std::getline(lines, request.publicKeyPath);
        std::getline(lines, request.firmwarePath);
        std::getline(lines, request.outputPath);
        std::getline(lines, started);
        SaveAndSignForever(path, std::stol(first), request, started);
    }
#endif
    test::TempDir dir;
    const std::string path = dir.File("OVLoader.ini");
    test::WriteFile(path, FileOf(0));

    const test::TestKey key(2048);
    SignRequest request;
    request.privateKeyPath = dir.File("key.pem");
    request.publicKeyPath = dir.File("key.pub");
    key.WritePem(request.privateKeyPath, request.publicKeyPath);
    request.firmwarePath = dir.File("fw.bin");
    test::WriteBytes(request.firmwarePath, test::RandomBytes(4096, 5));
    ASSERT_TRUE(MakeFolders(dir.File("signed")));
    request.outputPath = dir.File("signed/fw.sig");
    DownloadLog log;
    SignToFile(request, 2048, log);
    const std::vector<std::uint8_t> signedImage = test::ReadBytes(request.outputPath);
    ASSERT_FALSE(signedImage.empty());

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayUs(0, 15000);
    long last = 0;
    int killedMidSave = 0;
    for (int kill = 0; kill < 200; ++kill) {
#ifdef _WIN32
        const Child child(
            path, last + 1, request,
            "ov58xx-save-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(kill));
        ASSERT_TRUE(child.Started()) << "the child did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_TRUE(child.Kill()) << "the child stopped by itself";
#else
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) SaveAndSignForever(path, last + 1, request);
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped by itself: " << status;
#endif

        const std::string text = test::ReadText(path);
        const long version = VersionIn(text);
        ASSERT_EQ(text, FileOf(version)) << "after kill " << kill;
        EXPECT_GE(version, last) << "after kill " << kill;  // never an older file
        last = version;
        ASSERT_EQ(test::ReadBytes(request.outputPath), signedImage) << "after kill " << kill;

        killedMidSave += !Leftovers(dir.Path()).empty();
        const MainConfig loaded(path);
        EXPECT_EQ(loaded.Get("k11"), ValueOf(11, version));
        ASSERT_EQ(Leftovers(dir.Path()), std::vector<std::string>{}) << "after kill " << kill;
    }
    // The kills fell inside saves, and saves got done between them.
    EXPECT_GT(killedMidSave, 0);
    EXPECT_GT(last, 0);
}

}  // namespace
}  // namespace ov
