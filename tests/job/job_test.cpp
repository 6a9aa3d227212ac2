/*
 * Exercises job files end to end with Google Test. A fixture builds a signed job from a firmware
 * image, a settings INI and key pair "a". Tests reopen it with a list of trusted public keys,
 * check every manifest field, the private unpacked folder and what the loader reads from it, and
 * that the folder is gone once the job is released. Tamper tests rewrite the archive's entries and
 * expect a one-line refusal that names the file. Other tests check the RSA-PSS signature with the
 * openssl command line, refusals at creation, chip stage and variant checks, manifest parsing
 * errors and where trusted keys come from.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <tuple>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/download_file.h"
#include "job/job_file.h"
#include "job/job_manifest.h"
#include "job/job_signature.h"
#include "job/job_test_support.h"
#include "settings/ini_file.h"

namespace ov::job {
namespace {

namespace fs = std::filesystem;

// The Intel HEX of four bytes DE AD BE EF at 0x01010000, checksums worked out by hand.
const char* const kHexFile =
    ":020000040101F8\n"
    ":04000000DEADBEEFC4\n"
    ":00000001FF\n";

// Gives each test its own TempDir and points the loader's home and the system temporary folder
// into it, so TmpEmpty can show that opening, refusing or releasing a job left nothing unpacked.
class JobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs every test under the C locale, whatever the machine's own setting is.
        test::SetEnv("LC_ALL", "C");
        // The loader's home is a folder inside this test's TempDir, created on the next line.
        test::SetEnv("OV58XX_LOADER_HOME", dir.File("home"));
        fs::create_directory(dir.File("home"));
        // Unpacked jobs go here, so a test sees what is left behind.
        fs::create_directory(dir.File("tmp"));
        // The system's temporary folder (Windows: TMP and TEMP).
        test::SetEnv("TMPDIR", dir.File("tmp"));
#ifdef _WIN32
        test::SetEnv("TMP", dir.File("tmp"));
        test::SetEnv("TEMP", dir.File("tmp"));
#endif
        // 70000 bytes of image: the manifest test expects image.size 70000, and a tamper case
        // flips byte 40000, so the image must stay longer than that.
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(70000, 1));
        test::WriteBytes(dir.File("a.bin"), test::RandomBytes(300, 2));
        test::WriteFile(dir.File("b.hex"), kHexFile);
        // The MainConfig values map to the manifest as the first test checks: "Full Erase" gives
        // fullErase 1, "random IV" gives reserveIv 0, "Unlock Flash" gives unlockFlash 1. In each
        // additional file line, the fields after the path are erase-only, encrypted, hex address
        // and hex length, so file 2 erases 0x2000 bytes at 0x01020000 and file 3 is encrypted.
        test::WriteFile(dir.File("settings.ini"),
                        "[MainConfig Setting]\n"
                        "earseChip=Full Erase\nreserveIV=random IV\nunlockFlash=Unlock Flash\n"
                        "timeoutInData_Ms=7000\nHandshakeTimeout=9000\nContinuousDownload=0\n"
                        "ExtraDownloadFile1Info=" +
                            dir.File("a.bin") + "|0|0|1010000|100\n" +
                            "ExtraDownloadFile2Info=|1|0|1020000|2000\n" +
                            "ExtraDownloadFile3Info=" + dir.File("b.hex") + "|0|1|1010000|4\n");
    }
    // Only TMPDIR is removed. On Windows, TMP and TEMP are put back to the values captured when
    // the fixture was constructed.
    void TearDown() override {
        test::UnsetEnv("TMPDIR");
#ifdef _WIN32
        test::SetEnv("TMP", tmp);
        test::SetEnv("TEMP", temp);
#endif
    }
#ifdef _WIN32
    // Member initialisers run at construction, before SetUp overwrites these variables, so they
    // hold the caller's values. An unset variable is kept as an empty string.
    const std::string tmp = std::getenv("TMP") ? std::getenv("TMP") : "";
    const std::string temp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
#endif

    // A matching key pair plus the fixture's image and settings. Each test changes only the fields
    // it is about.
    JobInputs Inputs() const {
        JobInputs in;
        in.imagePath = dir.File("fw.bin");
        in.settingsPath = dir.File("settings.ini");
        in.privateKeyPath = keys.Private("a");
        in.publicKeyPath = keys.Public("a");
        return in;
    }

    // Builds a job from the default inputs and returns its path, so a test can reopen or unpack
    // it.
    std::string Made(const std::string& name = "job.ovjob") {
        CreateJob(Inputs(), dir.File(name));
        return dir.File(name);
    }

    // True when nothing is left in the folder that SetUp made the temporary folder.
    bool TmpEmpty() const { return fs::is_empty(dir.File("tmp")); }

    test::TempDir dir;
    // Held by reference from JobKeys::Get, so every fixture uses the same object to look up key
    // paths by name.
    test::JobKeys& keys = test::JobKeys::Get();
};

TEST_F(JobTest, MadeJobOpensWithItsKeyAndCarriesEveryField) {
    JobInputs in = Inputs();
    in.name = "door-controller";
    in.version = "2.4.1";
    in.quota = 500;
    in.stages = {0x0000, 0x7777};
    in.variant = -3;
    in.acceptance = JobAcceptance{57600, "^App v[0-9]+\\.[0-9]+ ready", 1200};
    const std::string path = dir.File("door.ovjob");
    CreateJob(in, path);

    // Key "b" is listed first, so the job has to find the one key that verifies it; Signer reports
    // that key's path.
    std::unique_ptr<OpenedJob> job = OpenJob(path, {keys.Public("b"), keys.Public("a")});
    const JobManifest& m = job->Manifest();
    EXPECT_EQ(job->Path(), path);
    EXPECT_EQ(job->Signer(), keys.Public("a"));
    EXPECT_EQ(job->Sha256(), test::Sha256Sum(path));
    EXPECT_EQ(m.schema, 1);
    EXPECT_EQ(m.name, "door-controller");
    EXPECT_EQ(m.version, "2.4.1");
    EXPECT_FALSE(m.tool.empty());
    // The creation time is written as a UTC timestamp to the second, with a trailing Z.
    EXPECT_TRUE(std::regex_match(m.created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(m.signerKey, test::PublicKeyFingerprint(keys.Public("a")));
    EXPECT_EQ(m.image.file, "image/fw.bin");
    EXPECT_EQ(m.image.size, 70000u);
    EXPECT_EQ(m.image.sha256, test::Sha256Sum(dir.File("fw.bin")));
    // These three come from the settings strings, not from numbers in the INI.
    EXPECT_EQ(m.options.fullErase, 1);
    EXPECT_EQ(m.options.reserveIv, 0);
    EXPECT_EQ(m.options.unlockFlash, 1);
    EXPECT_EQ(m.dataTimeoutMs, 7000);
    EXPECT_EQ(m.handshakeTimeoutMs, 9000);
    EXPECT_FALSE(m.continuousDownload);
    ASSERT_EQ(m.extraFiles.size(), 3u);
    // Each additional file is stored under files/ and named by its 1-based position in the
    // settings plus its own file name.
    EXPECT_EQ(m.extraFiles[0].file, "files/1-a.bin");
    EXPECT_EQ(m.extraFiles[0].sha256, test::Sha256Sum(dir.File("a.bin")));
    EXPECT_EQ(m.extraFiles[0].size, 300u);
    EXPECT_EQ(m.extraFiles[0].address, 0x01010000u);
    EXPECT_TRUE(m.extraFiles[1].eraseOnly);
    // An erase-only entry carries an address and a length but no file.
    EXPECT_EQ(m.extraFiles[1].file, "");
    EXPECT_EQ(m.extraFiles[1].address, 0x01020000u);
    EXPECT_EQ(m.extraFiles[1].length, 0x2000u);
    // A HEX file travels as written.
    EXPECT_EQ(m.extraFiles[2].file, "files/3-b.hex");
    // The stored size is that of the HEX text, not of the four bytes it describes.
    EXPECT_EQ(m.extraFiles[2].size, std::string(kHexFile).size());
    EXPECT_TRUE(m.extraFiles[2].encrypted);
    EXPECT_EQ(m.stages, (std::vector<std::uint16_t>{0x0000, 0x7777}));
    EXPECT_EQ(m.variant, -3);
    EXPECT_EQ(m.quota, 500);
    ASSERT_TRUE(m.acceptance);
    EXPECT_EQ(m.acceptance->baud, 57600);
    EXPECT_EQ(m.acceptance->pattern, "^App v[0-9]+\\.[0-9]+ ready");
    EXPECT_EQ(m.acceptance->timeoutMs, 1200);

    // The files, unpacked into a folder only this user may enter.
    const std::string folder = job->Folder();
#ifndef _WIN32
    // On POSIX the unpacked folder's permission bits must be exactly 0700.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    EXPECT_EQ(job->ImagePath(), folder + "/image/fw.bin");
    EXPECT_EQ(test::ReadBytes(job->ImagePath()), test::ReadBytes(dir.File("fw.bin")));
    EXPECT_EQ(test::ReadText(folder + "/files/3-b.hex"), kHexFile);

    // The loader's own reading of the additional files takes the job's settings as it takes the
    // operator's: the HEX file converted at its address, the erase-only range kept.
    auto image = CreateDownloadFile(job->ImagePath());
    image->LoadExtraDownloadFiles(job->ExtraFilesSettings());
    // The three settings lines give three download entries, in settings order.
    ASSERT_EQ(image->downloadList.size(), 3u);
    EXPECT_EQ(image->downloadList[0]->length, 300u);
    EXPECT_EQ(image->downloadList[1]->eraseOnly, 1);
    EXPECT_EQ(image->downloadList[1]->length, 0x2000u);
    EXPECT_EQ(image->downloadList[1]->startAddress, 0x01020000u);
    // The third entry's download path holds the converted bytes rather than the HEX text.
    EXPECT_EQ(test::ReadBytes(image->downloadList[2]->downloadPath), test::FromHex("DE AD BE EF"));
    EXPECT_EQ(image->downloadList[2]->encrypted, 1);

    // The request points the loader at the unpacked image and the job's own extra-files settings,
    // and copies the manifest's options and timeouts.
    const DownloadRequest request = RequestForJob(*job);
    EXPECT_EQ(request.imagePath, job->ImagePath());
    EXPECT_EQ(request.extraFilesFrom, job->ExtraFilesSettings());
    EXPECT_EQ(request.options.fullErase, 1);
    EXPECT_EQ(request.options.unlockFlash, 1);
    EXPECT_EQ(request.dataTimeoutMs, 7000);
    EXPECT_EQ(request.handshakeTimeoutMs, 9000);
    EXPECT_FALSE(request.continuousDownload);

    image.reset();  // the HEX file's conversion goes with it
    job.reset();
    // Once both objects are released, the unpacked folder is removed and nothing else stays in the
    // temporary folder.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(TmpEmpty());
}

TEST_F(JobTest, PlainJobKeepsItsAbsentFieldsAbsent) {
    // A settings file with only a section header shows the defaults. The name comes from the
    // image's file name without its extension ("fw"), the version is "1", continuous download is
    // on, and the data timeout is 5000.
    test::WriteFile(dir.File("settings.ini"), "[MainConfig Setting]\n");
    const auto job = OpenJob(Made(), {keys.Public("a")});
    const JobManifest& m = job->Manifest();
    EXPECT_EQ(m.name, "fw");
    EXPECT_EQ(m.version, "1");
    EXPECT_TRUE(m.extraFiles.empty());
    EXPECT_TRUE(m.stages.empty());
    // variant, quota and acceptance are optional and stay empty when the inputs leave them unset.
    EXPECT_FALSE(m.variant);
    EXPECT_FALSE(m.quota);
    EXPECT_FALSE(m.acceptance);
    EXPECT_TRUE(m.continuousDownload);
    EXPECT_EQ(m.dataTimeoutMs, 5000);
    // With no additional files, the job has no extra-files settings and the request names none.
    EXPECT_EQ(job->ExtraFilesSettings(), "");
    EXPECT_EQ(RequestForJob(*job).extraFilesFrom, "");
    // The manifest's text is the same after a round trip through the parser.
    EXPECT_EQ(ManifestJson(ParseManifest(ManifestJson(m))), ManifestJson(m));
}

// A HEX image is stored as its text under its own name, and the job's name comes from its file
// name ("app").
TEST_F(JobTest, HexImageTravelsAsWrittenAndNothingIsWrittenBesideIt) {
    test::WriteFile(dir.File("settings.ini"), "[MainConfig Setting]\n");
    test::WriteFile(dir.File("app.hex"), kHexFile);
    JobInputs in = Inputs();
    in.imagePath = dir.File("app.hex");
    CreateJob(in, dir.File("hex.ovjob"));
    // Creating the job writes no converted file next to the source.
    EXPECT_FALSE(fs::exists(dir.File("app.bin")));
    auto job = OpenJob(dir.File("hex.ovjob"), {keys.Public("a")});
    EXPECT_EQ(job->Manifest().name, "app");
    EXPECT_EQ(test::ReadText(job->ImagePath()), kHexFile);
    EXPECT_EQ(fs::path(job->ImagePath()).filename(), "app.hex");
    // The unpacked HEX image is still something the loader can open.
    EXPECT_NO_THROW(CreateDownloadFile(job->ImagePath()));
    job.reset();
    // A file that is no HEX makes no job.
    test::WriteFile(dir.File("bad.hex"), ":zz\n");
    in.imagePath = dir.File("bad.hex");
    // A HEX file that does not parse makes CreateJob throw, with no job file written and nothing
    // left in the temporary folder.
    EXPECT_THROW(CreateJob(in, dir.File("bad.ovjob")), LoaderError);
    EXPECT_FALSE(fs::exists(dir.File("bad.ovjob")));
    EXPECT_TRUE(TmpEmpty());
}

// Rewrites the made job's entries with libzip, then expects it refused with `message`, naming
// the job, with nothing left unpacked.
class Tampered : public JobTest {
  protected:
    // The message must start with the job's path and ": " (rfind at position 0), contain
    // `message`, and have no line break. Without an explicit list, only key "a" is trusted, so a
    // refusal comes from the change itself.
    void ExpectRefused(const std::function<void(std::vector<test::ZipEntry>&)>& change,
                       const std::string& message, const std::vector<std::string>& trusted = {}) {
        const std::string bad = dir.File("bad.ovjob");
        auto entries = test::ReadZip(Made());
        change(entries);
        test::WriteZip(bad, entries);
        try {
            OpenJob(bad, trusted.empty() ? std::vector<std::string>{keys.Public("a")} : trusted);
            ADD_FAILURE() << "not refused: " << message;
        } catch (const LoaderError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(bad + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
        EXPECT_TRUE(TmpEmpty()) << message;
    }
};

TEST_F(Tampered, EachChangeIsRefusedByName) {
    using Entries = std::vector<test::ZipEntry>;
    // Toggles the lowest bit of one byte, so the entry keeps its size but changes its content.
    auto flip = [](std::string& data, std::size_t at) {
        data[at] = static_cast<char>(data[at] ^ 1);
    };

    // The archive is unchanged here; only the trusted list lacks the signer.
    ExpectRefused([](Entries&) {}, "signed by a key that is not trusted", {keys.Public("b")});
    ExpectRefused(
        [](Entries& e) {
            e.erase(std::remove_if(e.begin(), e.end(),
                                   [](const auto& x) { return x.name == "manifest.sig"; }),
                    e.end());
        },
        "unsigned (no manifest.sig)");
    // Byte 40000 falls inside the 70000-byte image, so only the hash can catch the change.
    ExpectRefused([&](Entries& e) { flip(test::EntryNamed(e, "image/fw.bin").data, 40000); },
                  "the SHA-256 of image/fw.bin differs from the manifest's");
    ExpectRefused([&](Entries& e) { flip(test::EntryNamed(e, "files/1-a.bin").data, 0); },
                  "the SHA-256 of files/1-a.bin differs from the manifest's");
    // The quoted text is `"name": "fw"`, so at + 10 is the w and the name becomes "fx".
    ExpectRefused(
        [](Entries& e) {
            std::string& m = test::EntryNamed(e, "manifest.json").data;
            const auto at = m.find("\"name\": \"fw\"");
            ASSERT_NE(at, std::string::npos);
            m[at + 10] = 'x';  // still JSON, another name
        },
        "manifest.json was changed after it was signed");
    // Flipping the first byte turns the opening brace into another character. This edit gets a
    // different message from the name change above, which stays valid JSON.
    ExpectRefused([&](Entries& e) { flip(test::EntryNamed(e, "manifest.json").data, 0); },
                  "manifest.json does not verify");
    // A damaged signature over an unchanged manifest is reported the same way as a manifest edited
    // after signing.
    ExpectRefused([&](Entries& e) { flip(test::EntryNamed(e, "manifest.sig").data, 7); },
                  "manifest.json was changed after it was signed");
    ExpectRefused(
        [](Entries& e) {
            e.push_back({"notes.txt", "hello"});
        },
        "holds \"notes.txt\", which the manifest does not name");
    // Entry names with "..", an absolute path or ".." inside a folder are all refused before
    // anything is written outside the unpacked folder.
    ExpectRefused(
        [](Entries& e) {
            e.push_back({"../x", "hello"});
        },
        "whose name would leave its folder (\"../x\")");
    ExpectRefused([](Entries& e) { e.push_back({"/etc/x", "hello"}); }, "would leave its folder");
    ExpectRefused(
        [](Entries& e) {
            e.push_back({"files/../../x", "hello"});
        },
        "would leave its folder");
    // An entry that the manifest names but the archive lacks is reported by its name.
    ExpectRefused(
        [](Entries& e) {
            e.erase(std::remove_if(e.begin(), e.end(),
                                   [](const auto& x) { return x.name == "files/3-b.hex"; }),
                    e.end());
        },
        "files/3-b.hex is missing");
    // One appended byte shows that a size mismatch is reported with both sizes, 70001 and 70000.
    ExpectRefused([](Entries& e) { test::EntryNamed(e, "image/fw.bin").data += "!"; },
                  "image/fw.bin is 70001 bytes, the manifest says 70000");
    // Without manifest.json the archive is not treated as a job at all.
    ExpectRefused(
        [](Entries& e) {
            e.erase(std::remove_if(e.begin(), e.end(),
                                   [](const auto& x) { return x.name == "manifest.json"; }),
                    e.end());
        },
        "not a job file (no manifest.json)");
}

TEST_F(Tampered, OtherFilesAndNewerSchemasAreRefused) {
    // A file that is not a zip archive is reported as "not a job file", prefixed with the file's
    // name.
    test::WriteFile(dir.File("text.ovjob"), "not a zip\n");
    EXPECT_THROW(
        {
            try {
                OpenJob(dir.File("text.ovjob"), {keys.Public("a")});
            } catch (const LoaderError& e) {
                EXPECT_NE(std::string(e.what()).find("text.ovjob: not a job file"),
                          std::string::npos);
                throw;
            }
        },
        LoaderError);
    // A path that does not exist, an empty trusted list, and a trusted key file that does not
    // exist each throw.
    EXPECT_THROW(OpenJob(dir.File("none.ovjob"), {keys.Public("a")}), LoaderError);
    EXPECT_THROW(OpenJob(Made(), {}), LoaderError);
    EXPECT_THROW(OpenJob(Made(), {dir.File("no-key.pem")}), LoaderError);

    // A manifest of schema 3, signed with the openssl command line: the signature is good (and
    // made independently of the code under test), the schema is not one this program reads.
    auto entries = test::ReadZip(Made());
    std::string& manifest = test::EntryNamed(entries, "manifest.json").data;
    // Eleven characters is the length of `"schema": 1`, so exactly that member is replaced.
    manifest.replace(manifest.find("\"schema\": 1"), 11, "\"schema\": 3");
    test::WriteFile(dir.File("m.json"), manifest);
#ifdef _WIN32
    // Windows signs with the test helper; elsewhere, the openssl command line signs with PSS
    // padding, SHA-256 and a 32-byte salt.
    const auto sig = test::PssSignature(keys.Private("a"), manifest);
#else
    ASSERT_EQ(test::RunCommand("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt "
                               "rsa_pss_saltlen:32 -sign '" +
                               keys.Private("a") + "' -out '" + dir.File("m.sig") + "' '" +
                               dir.File("m.json") + "'"),
              0);
    const auto sig = test::ReadBytes(dir.File("m.sig"));
#endif
    test::EntryNamed(entries, "manifest.sig").data.assign(sig.begin(), sig.end());
    test::WriteZip(dir.File("new.ovjob"), entries);
    try {
        OpenJob(dir.File("new.ovjob"), {keys.Public("a")});
        ADD_FAILURE() << "schema 3 opened";
    } catch (const LoaderError& e) {
        // The message gives both the job's schema and the newest one this program reads.
        EXPECT_NE(std::string(e.what()).find("schema 3, newer than this program reads (2)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(TmpEmpty());
}

TEST_F(JobTest, SignatureIsRsaPssSha256AsOpensslChecksIt) {
    auto entries = test::ReadZip(Made());
    // The archive's first two entries must be manifest.json and then manifest.sig.
    ASSERT_EQ(entries[0].name, "manifest.json");
    ASSERT_EQ(entries[1].name, "manifest.sig");
    test::WriteFile(dir.File("m.json"), test::EntryNamed(entries, "manifest.json").data);
    test::WriteFile(dir.File("m.sig"), test::EntryNamed(entries, "manifest.sig").data);
    // An RSA signature is as long as the key's modulus, so 256 bytes means a 2048-bit key.
    EXPECT_EQ(test::EntryNamed(entries, "manifest.sig").data.size(), 256u);
#ifdef _WIN32
    const std::string& signed_ = test::EntryNamed(entries, "manifest.json").data;
    const std::string& sigText = test::EntryNamed(entries, "manifest.sig").data;
    const std::vector<std::uint8_t> sigBytes(sigText.begin(), sigText.end());
    // Each row is a key name, the text to check and whether the signature should verify: right
    // key, wrong key, and text with one added space.
    for (const auto& [key, text, expected] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"a", signed_, true}, {"b", signed_, false}, {"a", signed_ + " ", false}}) {
        // good starts as the opposite of the expected result, so the check fails unless
        // PssSignature sets it.
        bool good = !expected;
        test::PssSignature(keys.Public(key), text, &sigBytes, &good);
        EXPECT_EQ(good, expected) << key;
    }
#else
    // Shared prefix for verifying m.sig; callers add the key and the file to check.
    const std::string verify =
        "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt "
        "rsa_pss_saltlen:32 -signature '" +
        dir.File("m.sig") + "' -verify ";
    EXPECT_EQ(test::RunCommand(verify + "'" + keys.Public("a") + "' '" + dir.File("m.json") + "'"),
              0);
    // A failed verification prints to stderr, which is discarded; only the exit status matters.
    EXPECT_NE(test::RunCommand(verify + "'" + keys.Public("b") + "' '" + dir.File("m.json") +
                               "' 2>/dev/null"),
              0);
    // The same over the manifest's digest with pkeyutl.
    ASSERT_EQ(test::RunCommand("openssl dgst -sha256 -binary '" + dir.File("m.json") + "' > '" +
                               dir.File("m.dgst") + "'"),
              0);
    // pkeyutl checks the signature over the precomputed SHA-256 digest rather than the file
    // itself.
    EXPECT_EQ(
        test::RunCommand("openssl pkeyutl -verify -pubin -inkey '" + keys.Public("a") +
                         "' -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 "
                         "-pkeyopt digest:sha256 -in '" +
                         dir.File("m.dgst") + "' -sigfile '" + dir.File("m.sig") + "' >/dev/null"),
        0);
    // One trailing space makes the same signature fail.
    test::WriteFile(dir.File("m.json"), test::EntryNamed(entries, "manifest.json").data + " ");
    EXPECT_NE(test::RunCommand(verify + "'" + keys.Public("a") + "' '" + dir.File("m.json") +
                               "' >/dev/null 2>&1"),
              0);
#endif
    const std::string manifest = test::EntryNamed(entries, "manifest.json").data;
    const auto signature = test::ReadBytes(dir.File("m.sig"));
    // The program's own check must agree with openssl on both the exact text and the changed text.
    EXPECT_TRUE(ManifestSignedBy(keys.Public("a"), manifest, signature));
    EXPECT_FALSE(ManifestSignedBy(keys.Public("a"), manifest + " ", signature));
}

TEST_F(JobTest, CreateRefusesWhatALineCouldNotUseAndLeavesNothing) {
    // Besides the message, no entry in the test folder may have "out.ovjob" anywhere in its name,
    // which also covers partly written files.
    auto refused = [&](JobInputs in, const std::string& message) {
        try {
            CreateJob(in, dir.File("out.ovjob"));
            ADD_FAILURE() << "made: " << message;
        } catch (const LoaderError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename().string().find("out.ovjob"), std::string::npos)
                << entry.path();
    };
    JobInputs in = Inputs();
    in.publicKeyPath = keys.Public("b");
    // The private key is a's and the public key is b's.
    refused(in, "are not one pair");
    in = Inputs();
    // The unbalanced parenthesis makes the pattern invalid.
    in.acceptance = JobAcceptance{115200, "App (v", 5000};
    refused(in, "the acceptance pattern is not a regular expression");
    // An identity record on the erase range of additional file 2, or too narrow for the name.
    in = Inputs();
    // 8 bytes from 0x1021000 end at 0x1021007, inside file 2's erase range of 0x01020000 to
    // 0x01021FFF (0x01020000 + 0x2000 - 1).
    in.identity = ParseIdentityLayout(
        Json::parse(R"({"address": "0x1021000", "size": 8, "fields": [{"at": 0, "kind": "csn"}]})"),
        "L");
    refused(in, "the identity record (0x1021000 to 0x1021007) falls on additional file 2");
    in = Inputs();
    // A 1-byte field cannot hold the default job name "fw", which is two characters.
    in.identity = ParseIdentityLayout(
        Json::parse(R"({"address": "0x1FF0000", "size": 8, "fields": [{"at": 0, "kind": "job",
                    "width": 1}]})"),
        "L");
    refused(in, "the identity layout's field 1 (job at 0, 1 byte) cannot hold the job's name");
    in = Inputs();
    test::WriteFile(dir.File("fw.txt"), "x");
    in.imagePath = dir.File("fw.txt");
    // A .txt image is refused with a message that names the file.
    refused(in, "fw.txt");
    in = Inputs();
    in.imagePath = dir.File("missing.bin");
    refused(in, "the image does not exist");
    in = Inputs();
    in.settingsPath = dir.File("missing.ini");
    refused(in, "the settings file does not exist");
    in = Inputs();
    // An additional file the settings name but that does not exist is reported by its name.
    test::WriteFile(dir.File("settings.ini"), "[MainConfig Setting]\nExtraDownloadFile1Info=" +
                                                  dir.File("gone.bin") + "|0|0|1010000|100\n");
    refused(in, "gone.bin");
    in = Inputs();
    // Every record below the image's base: the HEX file converts to nothing.
    test::WriteFile(dir.File("low.hex"),
                    ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
    in.imagePath = dir.File("low.hex");
    // The message is the loader's own empty-firmware error, with the path in brackets.
    refused(in, "The firmware file is empty: [" + dir.File("low.hex") + "]");
}

TEST(ChipRefusal, StageAndVariant) {
    JobManifest m;
    ChipReport chip;
    chip.stage = 0x1111;
    chip.variant = 2;
    // With no stages and no variant in the manifest, any chip passes. A refusal is a message; no
    // refusal is an empty value.
    EXPECT_FALSE(ChipRefusal(m, chip));
    m.stages = {0x0000, 0x7777};
    // Stages are printed as four lowercase hex digits, listed in the manifest's order.
    EXPECT_EQ(ChipRefusal(m, chip), "the chip's stage 1111 is not one the job allows (0000, 7777)");
    chip.stage = 0x7777;
    EXPECT_FALSE(ChipRefusal(m, chip));
    m.variant = 1;
    EXPECT_EQ(ChipRefusal(m, chip), "the chip's variant 2 is not the job's (1)");
    chip.variant = 1;
    EXPECT_FALSE(ChipRefusal(m, chip));
    // 0xfffe is refused against 0xffff, so stages are compared whole rather than by a mask.
    m.stages = {0xffff};
    chip.stage = 0xfffe;
    EXPECT_EQ(ChipRefusal(m, chip), "the chip's stage fffe is not one the job allows (ffff)");
}

TEST(ParseManifest, NamesTheMemberThatIsWrong) {
    JobManifest m;
    // 64-character strings stand where the hex SHA-256 values go.
    m.signerKey = std::string(64, 'a');
    m.image = {"image/fw.bin", std::string(64, 'b'), 10};
    const std::string good = ManifestJson(m);
    EXPECT_NO_THROW(ParseManifest(good));
    // Replaces the first occurrence of `from` in the valid text, then expects the parser to throw
    // with `what` in its message.
    auto refused = [&](const std::string& from, const std::string& to, const std::string& what) {
        std::string text = good;
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        try {
            ParseManifest(text);
            ADD_FAILURE() << "accepted: " << to;
        } catch (const LoaderError& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    // Removing the member, trailing comma included, leaves the JSON valid but without a version.
    refused("\"version\": \"\",", "", "\"version\" is missing");
    refused("\"size\": 10", "\"size\": \"10\"", "\"image.size\" is not a whole number");
    // The image must be a plain name under image/: neither ".." nor a path outside image/ is
    // accepted.
    refused("\"image/fw.bin\"", "\"image/../fw.bin\"", "\"image.file\" is not a file name");
    refused("\"image/fw.bin\"", "\"fw.bin\"", "\"image.file\"");
    // A reply timeout of 0 is out of the accepted range.
    refused("\"reply_timeout_ms\": 5000", "\"reply_timeout_ms\": 0", "\"reply_timeout_ms\" is out");
    // Stages must be numbers; a string is refused under the member's full path.
    refused("\"stages\": []", "\"stages\": [\"77\"]", "\"chip.stages\"");
    refused("\"schema\": 1", "\"schema\": 3", "schema 3, newer");
    // An identity only in a job of schema 2, which a station that cannot write it refuses.
    const std::string identity =
        R"("identity": {"address": "0x1FF0000", "size": 8, "fields": [{"at": 0, "kind": "csn"}]})";
    // A schema 1 manifest may not carry an identity.
    refused("\"identity\": null", identity, "\"identity\" needs schema 2");
    std::string two = good;
    two.replace(two.find("\"schema\": 1"), 11, "\"schema\": 2");
    two.replace(two.find("\"identity\": null"), 16, identity);
    // The same identity is accepted at schema 2, and its csn field reports a room of 6.
    EXPECT_EQ(ParseManifest(two).identity->fields.at(0).room, 6u);
    // An unknown field kind makes the identity, and so the whole manifest, invalid.
    two.replace(two.find("\"csn\""), 5, "\"esn\"");
    EXPECT_THROW(ParseManifest(two), LoaderError);
    // Passing `good` as `from` replaces the whole text.
    refused(good, "[1]", "not a JSON object");
    refused(good, "{", "not valid JSON");
    // Nesting past the bound (100,000 arrays in a few kilobytes would exhaust the stack).
    refused("{", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ",",
            "manifest.json nests arrays and objects deeper than 100 levels");
    // The prefix's brace replaces good's opening one (good.substr(1)). So 99 arrays plus the outer
    // object make 100 levels and are accepted, while 101 make 102 and are refused.
    refused("{", "{\"x\": " + std::string(101, '[') + std::string(101, ']') + ",", "deeper");
    EXPECT_NO_THROW(ParseManifest("{\"x\": " + std::string(99, '[') + std::string(99, ']') + "," +
                                  good.substr(1)));
}

TEST_F(JobTest, TrustedKeysComeFromAFolderTheSettingsName) {
    fs::create_directory(dir.File("keys"));
    // A folder named sub.pem and a .pub file are skipped. The rest come back sorted, a before b,
    // though b was written first.
    fs::create_directory(dir.File("keys/sub.pem"));
    test::WriteFile(dir.File("keys/b.pem"), "");
    test::WriteFile(dir.File("keys/a.pem"), "");
    test::WriteFile(dir.File("keys/c.pub"), "");
    const std::string keys = dir.File("keys") + PathSeparator();
    EXPECT_EQ(TrustedKeysIn(dir.File("keys")),
              (std::vector<std::string>{keys + "a.pem", keys + "b.pem"}));
    EXPECT_THROW(TrustedKeysIn(dir.File("nowhere")), LoaderError);

    const std::string ini = dir.File("OVLoader.ini");
    test::WriteFile(ini, "[MainConfig Setting]\nCom=USB\n");
    // With no Factory section, there is no trust folder.
    EXPECT_EQ(TrustFolderSetting(ini), "");
    WriteIniString(ini, "Factory", "TrustFolder", "keys");
    // A relative folder is resolved against the INI file's own folder, joined with "/"; an
    // absolute one is kept as written.
    EXPECT_EQ(TrustFolderSetting(ini), dir.Path() + "/keys");
    WriteIniString(ini, "Factory", "TrustFolder", "/etc/ov58xx/keys");
    EXPECT_EQ(TrustFolderSetting(ini), "/etc/ov58xx/keys");
    // Writing the Factory key leaves the existing MainConfig value in place.
    EXPECT_EQ(ReadIniString(ini, "MainConfig Setting", "Com"), "USB");
}

}  // namespace
}  // namespace ov::job
