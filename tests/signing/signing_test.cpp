/*
 * Tests the RSA signer from its key checks to a simulated chip that loads its files. Keys::Get
 * makes one set of key pairs for the whole run. ReferenceContainer lays out by hand, from
 * openssl's raw RSA operation, the container that SignToFile must write byte for byte.
 * SignCommandTest drives SigningWorkflow::SignCommand through a ControlsModel and a
 * ScriptedDialog, then reads the log, the saved settings and the written file. The remaining tests
 * run the built ov58xx-sign and ov58xx-loader programs against the simulator, including on files
 * altered byte by byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "control/loader_core.h"
#ifndef _WIN32
#include "e2e/e2e_support.h"
#endif
#include "image/signed_container.h"
#include "serial/serial_link.h"
#include "settings/main_config.h"
#include "signing/rsa_keys.h"
#include "signing/sign_image.h"
#include "signing/signing_workflow.h"
#include "signing/verify_signed.h"
#include "support/manual_host.h"
#include "support/recording_sinks.h"
#include "support/test_files.h"
#include "support/test_keys.h"
#include "ui/controls_model.h"

namespace ov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keys made once with the openssl command for the whole suite (Windows, which has no such
// command: with OpenSSL's library, and no certificate).
class Keys {
  public:
    // Makes the keys on the first call only, so all tests share them and their folder.
    static Keys& Get() {
        static Keys keys;
        return keys;
    }
    // Paths are name plus ".pem" for the private key and name plus ".pub" for the public key, so
    // one name finds both halves of a pair.
    std::string Private(const std::string& name) const { return dir.File(name + ".pem"); }
    std::string Public(const std::string& name) const { return dir.File(name + ".pub"); }
    test::TempDir dir;

  private:
#ifdef _WIN32
    Keys() {
        for (const char* bits : {"1024", "2048", "3072", "4096"})
            test::TestKey(std::atoi(bits))
                .WritePem(Private(std::string("k") + bits), Public(std::string("k") + bits));
        test::TestKey(2048).WritePem(Private("other2048"), Public("other2048"));
        test::TestKey(2048, 3).WritePem(Private("e3"), Public("e3"));
    }
#else
    Keys() {
        // 1024- and 3072-bit keys are made so the checks can be seen refusing those sizes.
        for (const char* bits : {"1024", "2048", "3072", "4096"})
            Make(std::string("k") + bits, bits, "65537");
        Make("other2048", "2048", "65537");
        // The 2048-bit modulus with exponent 3 instead of 65537 is another key; a key with e = 3 of
        // its own:
        Make("e3", "2048", "3");
        // A self-signed certificate from k2048 is a PEM file that is not a private key, used to
        // show the check refuses it.
        Run("openssl req -new -x509 -key '" + Private("k2048") +
            "' -subj /CN=ov58xx -days 1 -out '" + dir.File("cert.pem") + "'");
    }
    // Generates a private key with the given size and public exponent, then extracts its public
    // half.
    void Make(const std::string& name, const std::string& bits, const std::string& e) {
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + bits +
            " -pkeyopt rsa_keygen_pubexp:" + e + " -out '" + Private(name) + "'");
        Run("openssl pkey -in '" + Private(name) + "' -pubout -out '" + Public(name) + "'");
    }
    // Discards error output and throws on failure, so a missing openssl stops setup at once.
    static void Run(const std::string& command) {
        if (test::RunCommand(command + " 2>/dev/null") != 0)
            throw std::runtime_error("failed: " + command);
    }
#endif
};

// Windows has no openssl command to check against, nor the simulator and the POSIX shell the
// signer's and loader's programs run in here (tests/wine/loader_wine_e2e_test.sh compares the
// Windows signer's files with the Linux one's).
#ifndef _WIN32

TEST(RsaKeys, PairsSizesAndFilesAsTheChecksSayThem) {
    Keys& k = Keys::Get();
    const auto check = [&](const std::string& priv, const std::string& pub) {
        return ValidateKeyPair(priv, pub);
    };
    auto r = check(k.Private("k2048"), k.Public("k2048"));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.bits, 2048);
    EXPECT_EQ(check(k.Private("k4096"), k.Public("k4096")).bits, 4096);
    // Each result carries a fixed summary. 1024 and 3072 bits are refused as unsupported even
    // though both are valid pairs.
    EXPECT_EQ(check(k.Private("k2048"), k.Public("k4096")).message, "Key size mismatch");
    EXPECT_EQ(check(k.Private("k1024"), k.Public("k1024")).message, "Unsupported key size");
    EXPECT_EQ(check(k.Private("k3072"), k.Public("k3072")).message, "Unsupported key size");
    EXPECT_EQ(check(k.Private("k2048"), k.Public("other2048")).message,
              "Keys do not form a valid pair");
    // e3 is a separate key with its own modulus, so it cannot pair with k2048's public key.
    EXPECT_EQ(check(k.Private("e3"), k.Public("k2048")).message, "Keys do not form a valid pair");
    // A file that opens but holds the wrong kind of PEM fails at loading, while a missing file
    // fails at opening.
    EXPECT_EQ(check(k.Public("k2048"), k.Public("k2048")).message, "Failed to load private key");
    EXPECT_EQ(check(k.dir.File("cert.pem"), k.Public("k2048")).message,
              "Failed to load private key");
    EXPECT_EQ(check(k.dir.File("none.pem"), k.Public("k2048")).message,
              "Failed to open private key file");
    EXPECT_EQ(check(k.Private("k2048"), k.dir.File("none.pub")).message,
              "Failed to open public key file");
    EXPECT_EQ(check(k.Private("k2048"), k.Private("k2048")).message, "Failed to load public key");
    // A key under a pass phrase is refused, never asked for on the terminal.
    ASSERT_EQ(test::RunCommand("openssl pkey -in '" + k.Private("k2048") +
                               "' -aes256 -passout pass:secret -out '" + k.dir.File("locked.pem") +
                               "' </dev/null"),
              0);
    // The locked key was made with </dev/null so openssl could not wait for input. The check must
    // refuse it rather than prompt.
    EXPECT_EQ(check(k.dir.File("locked.pem"), k.Public("k2048")).message,
              "Failed to load private key");

    const PublicKey parts = PublicKeyParts(k.Public("k2048"));
    // 2048 bits is a 256-byte modulus. The exponent comes as four big-endian bytes, 65537 being 00
    // 01 00 01.
    EXPECT_EQ(parts.modulus.size(), 256u);
    EXPECT_EQ(parts.exponent, Bytes({0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(PublicKeyParts(k.Public("e3")).exponent, Bytes({0, 0, 0, 3}));
    // A key that cannot be read says which file and why, with the system's reason apart.
    try {
        PublicKeyParts(k.dir.File("none.pub"));
        ADD_FAILURE() << "a missing public key was read";
    } catch (const LoaderError& e) {
        // what() holds the summary, the system's reason and the path in brackets. Cause holds only
        // the path and the reason.
        EXPECT_EQ(std::string(e.what()),
                  "Failed to open public key file: No such file or directory: [" +
                      k.dir.File("none.pub") + "]");
        EXPECT_EQ(e.Cause(), k.dir.File("none.pub") + ": No such file or directory");
        EXPECT_EQ(e.Kind(), ErrorKind::Key);
    }
    try {
        PublicKeyParts(k.Private("k2048"));
        ADD_FAILURE() << "a private key was read as a public one";
    } catch (const LoaderError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load public key: [" + k.Private("k2048") + "]");
        // Only the "path: " prefix is fixed; the rest is the crypto library's text.
        EXPECT_NE(e.Cause().find(k.Private("k2048") + ": "), std::string::npos) << e.Cause();
    }
}

// A container laid out by hand from openssl's raw operation, to compare with the signer's.
Bytes ReferenceContainer(const std::string& priv, const std::string& pub, const std::string& image,
                         bool sha256, bool sigx, const test::TempDir& dir) {
    const Bytes data = test::ReadBytes(image);
    std::string digestHex;
    // openssl dgst -r prints the hex digest first, so the first 64 (SHA-256) or 128 (SHA-512)
    // characters are the digest.
    EXPECT_EQ(test::RunCommand("openssl dgst -" + std::string(sha256 ? "sha256" : "sha512") +
                                   " -r '" + image + "'",
                               &digestHex),
              0);
    Bytes block = test::FromHex(digestHex.substr(0, sha256 ? 64 : 128));
    // In sigx form the signed block also carries the image length, four bytes little-endian. The
    // 3000-byte image appends B8 0B 00 00.
    if (sigx)
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
    std::string modulusText;
    test::RunCommand("openssl rsa -pubin -in '" + pub + "' -noout -modulus 2>/dev/null",
                     &modulusText);
    // The -modulus output reads "Modulus=HEX", so the hex after '=' is the modulus, big-endian, s
    // bytes long.
    const Bytes modulus = test::FromHex(modulusText.substr(modulusText.find('=') + 1));
    const std::size_t s = modulus.size();
    // Left-pads the block with zeros to the modulus size. A 2048-bit key with SHA-256 in sigx form
    // gives 256 - (32 + 4) = 220 zero bytes.
    Bytes padded(s - block.size(), 0);
    padded.insert(padded.end(), block.begin(), block.end());
    test::WriteBytes(dir.File("block.raw"), padded);
    // With no padding, openssl's private-key decrypt is the raw RSA private operation, so sig.raw
    // is the signature of the zero-padded block. block.raw stays on disk for the recovery check.
    EXPECT_EQ(test::RunCommand("openssl pkeyutl -decrypt -inkey '" + priv +
                               "' -pkeyopt rsa_padding_mode:none -in '" + dir.File("block.raw") +
                               "' -out '" + dir.File("sig.raw") + "' 2>/dev/null"),
              0);
    const Bytes signature = test::ReadBytes(dir.File("sig.raw"));
    EXPECT_EQ(signature.size(), s);

    // Appends the n low bytes of v, lowest first.
    auto le = [](Bytes& out, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    Bytes out = {0xAA, 0x01};
    // First record length: 0x55, 16 ESN bytes, 4 bytes, the modulus and 8 bytes. For s = 256 that
    // is 1 + 16 + 4 + 256 + 8 = 285; for s = 512 it is 541.
    le(out, s == 256 ? 285 : 541, 4);
    out.push_back(0x55);
    out.insert(out.end(), 16, 0x30);  // ESN "0": fifteen "0" pads and the "0"
    out.insert(out.end(), {100, 2, 0x01, 0x00});
    out.insert(out.end(), modulus.begin(), modulus.end());
    out.insert(out.end(), {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                           static_cast<std::uint8_t>(s == 256 ? 0 : 1)});
    out.insert(out.end(), {0xAA, 0x02});
    // Second record length s + 16: 0x55, the hash byte, a 2-byte version, a 4-byte word, the
    // 4-byte image length, the signature and a 4-byte CRC.
    le(out, s + 16, 4);
    // content marks the first byte of the second record's body, where the CRC's coverage starts.
    const std::size_t content = out.size();
    // Hash byte: 1 for SHA-256, 2 for SHA-512.
    out.insert(out.end(), {0x55, static_cast<std::uint8_t>(sha256 ? 1 : 2)});
    // The "1234" version set by the caller, as two little-endian bytes.
    le(out, 0x1234, 2);
    le(out, 0x01000200 | 0x02000000, 4);
    le(out, data.size(), 4);
    out.insert(out.end(), signature.begin(), signature.end());
    // CRC-32/MPEG-2 over the second record from its 0x55 through the signature, excluding the
    // CRC's own 4 bytes.
    le(out, test::ReferenceCrc32Mpeg2(out.data() + content, out.size() - content), 4);
    // Third record: the image length, then the image bytes unchanged.
    out.insert(out.end(), {0xAA, 0x03});
    le(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(Signing, OutputEqualsAContainerBuiltFromOpensslsRawOperation) {
    Keys& k = Keys::Get();
    test::TempDir dir;
    DownloadLog noLog;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(3000, 8));
    // 2 keys × 2 hashes × 2 forms gives eight containers, each compared byte for byte with the
    // reference.
    for (const char* key : {"k2048", "k4096"}) {
        for (bool sha256 : {true, false}) {
            for (bool sigx : {false, true}) {
                SignRequest r;
                r.privateKeyPath = k.Private(key);
                r.publicKeyPath = k.Public(key);
                r.firmwarePath = dir.File("fw.bin");
                r.outputPath = dir.File(sigx ? "out.sigx" : "out.sig");
                r.versionText = "1234";
                r.esnText = "0";
                r.sha256 = sha256;
                r.sigxForm = sigx;
                r.options.unlockFlash = 1;
                // The second argument is the key size in bits.
                SignToFile(r, std::string(key) == "k2048" ? 2048 : 4096, noLog);
                const Bytes ours = test::ReadBytes(r.outputPath);
                EXPECT_EQ(ours, ReferenceContainer(r.privateKeyPath, r.publicKeyPath,
                                                   r.firmwarePath, sha256, sigx, dir))
                    << key << " sha256=" << sha256 << " sigx=" << sigx;
                // openssl recovers the signed block with the public key alone.
                const std::size_t s = std::string(key) == "k2048" ? 256 : 512;
                // Signature offset: the 6-byte first header, 21 bytes before the modulus, s
                // modulus bytes, 8 bytes, the 6-byte second header, then 12 bytes. For 2048 bits
                // this is 6 + 21 + 256 + 8 + 6 + 12 = 309.
                test::WriteBytes(dir.File("sig.bin"),
                                 Bytes(ours.begin() + 6 + 21 + s + 8 + 6 + 12,
                                       ours.begin() + 6 + 21 + s + 8 + 6 + 12 + s));
                // Public-key recovery without padding must give back block.raw, which
                // ReferenceContainer wrote for this same key and these options.
                ASSERT_EQ(test::RunCommand(
                              "openssl pkeyutl -verifyrecover -pubin -inkey '" + r.publicKeyPath +
                              "' -pkeyopt rsa_padding_mode:none -in '" + dir.File("sig.bin") +
                              "' -out '" + dir.File("recovered.bin") + "' 2>/dev/null"),
                          0);
                EXPECT_EQ(test::ReadBytes(dir.File("recovered.bin")),
                          test::ReadBytes(dir.File("block.raw")));
                // s * 8 turns bytes back into bits: 256 gives 2048.
                SignToFile(r, s * 8, noLog);
                EXPECT_EQ(test::ReadBytes(r.outputPath), ours);  // deterministic
                EXPECT_TRUE(VerifySignedFile(r.outputPath, r.publicKeyPath).ok);
            }
        }
    }
}

#endif

// Save dialog that records the four arguments of its latest call and returns answer. An empty
// answer plays a cancelled dialog.
class ScriptedDialog : public SaveDialog {
  public:
    std::optional<std::string> AskSavePath(const std::string& ext, const std::string& name,
                                           const std::string& directory,
                                           const std::string& filter) override {
        asked = {ext, name, directory, filter};
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<std::string> asked;
};

// The window's Sign command, on a dialog model whose settings file is in a folder of its own.
class SignCommandTest : public ::testing::Test {
  protected:
    // OV58XX_LOADER_HOME sends the settings to dir, so OVLoader.ini is read and written there. The
    // key and image fields start valid, so each test clears or changes only what it checks.
    void SetUp() override {
        test::SetEnv("LC_ALL", "C");
        test::SetEnv("OV58XX_LOADER_HOME", dir.Path());
        window.Open(dir.Path());
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(2000, 9));
        controls.SetText(ctl::kPrivateKeyStatic, Keys::Get().Private("k2048"));
        controls.SetText(ctl::kPublicKeyStatic, Keys::Get().Public("k2048"));
        controls.SetText(ctl::kSignImageStatic, dir.File("fw.bin"));
    }
    // Unsets both variables so later tests do not inherit this test's settings folder.
    void TearDown() override {
        test::UnsetEnv("OV58XX_LOADER_HOME");
        test::UnsetEnv("LC_ALL");
    }
    // The command, and the settings it saved on the disk.
    void Sign() {
        workflow.SignCommand();
        window.FlushSettings();
    }
    // Port lookup roots inside the temporary folder, so none of the host machine's ports is
    // listed.
    PortBackend NoPorts() const {
        PortBackend ports;
        ports.sysRoot = dir.File("sys");
        ports.devRoot = dir.File("dev");
        return ports;
    }

    test::TempDir dir;
    ControlsModel controls;
    test::RecordingObserver log;
    test::ManualHost host;
    SerialLinkFactory links;
    // Members are initialized in declaration order. window takes references to host, controls, log
    // and links, and workflow to window and dialog, so those members must be declared above them.
    LoaderCore window{host, controls, log, links, NoPorts()};
    ScriptedDialog dialog;
    SigningWorkflow workflow{window, dialog};
};

TEST_F(SignCommandTest, EmptyFieldsAreNamedFirmwareVersionFirst) {
    // With all five fields empty, only the firmware version is reported, then "error" and the
    // closing line, and the dialog is never opened.
    for (int id : {ctl::kVersionEdit, ctl::kSyncTimeEdit, ctl::kPrivateKeyStatic,
                   ctl::kSignImageStatic, ctl::kPublicKeyStatic})
        controls.SetText(id, "");
    Sign();
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"The firmware version cannot be empty!\r\n\r\n",
                                        "error\r\n\r\n", "Complete sign!\r\n\r\n"}));
    EXPECT_TRUE(dialog.asked.empty());
}

TEST_F(SignCommandTest, FormFollowsTheChosenExtension) {
    // An upper-case extension still selects the sigx form.
    dialog.answer = dir.File("OUT.SIGX");
    controls.Select(ctl::kHashCombo, 0);
    Sign();
    // The first call proposes no extension and the image's name without its own extension, in the
    // image's folder.
    EXPECT_EQ(dialog.asked, (std::vector<std::string>{"", "fw", dir.Path(), kSignFilter}));
    EXPECT_EQ(window.SignExtension(), ".sigx");
    EXPECT_EQ(VerifySignedFile(dir.File("OUT.SIGX"), Keys::Get().Public("k2048")).form, "sigx");
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"Signing...\r\n\r\n", "Complete sign!\r\n\r\n"}));
    EXPECT_EQ(controls.Text(ctl::kSignButton), "Sign");
    EXPECT_TRUE(controls.Enabled(ctl::kSignButton));

    dialog.answer = dir.File("plain");
    Sign();
    EXPECT_EQ(dialog.asked[0], ".sigx");  // the last choice is the default
    EXPECT_EQ(dialog.asked[1], "fw.sigx");
    // A name without an extension is stored as "." and gives the plain sig form.
    EXPECT_EQ(window.SignExtension(), ".");
    EXPECT_EQ(VerifySignedFile(dir.File("plain"), Keys::Get().Public("k2048")).form, "sig");
}

TEST_F(SignCommandTest, FieldValuesAndTheirLimits) {
    struct Case {
        std::string version, sync, esn;
        bool hex;
        std::string error;
    };
    // Version is read as hexadecimal, keeping the last four digits ("12345" gives 0x2345), and
    // text that is no number gives 0. Sync -1 gives 0xFF, 255 is accepted and 256 refused. The hex
    // check changes how the ESN is stored.
    const std::vector<Case> cases = {
        {"FFFF", "255", "", false, ""},
        {"12345", "100", "ABC", true, ""},
        {"xyz", "-1", "12", false, ""},
        {"FFFF", "256", "", false, "sync timeout cannot exceed 255!"},
    };
    for (const auto& c : cases) {
        controls.SetText(ctl::kVersionEdit, c.version);
        controls.SetText(ctl::kSyncTimeEdit, c.sync);
        controls.SetText(ctl::kEsnEdit, c.esn);
        controls.SetChecked(ctl::kHexCheck, c.hex);
        const std::string out = dir.File("case.sig");
        // Removed first, so the existence check reflects only this case's run.
        std::remove(out.c_str());
        dialog.answer = out;
        log.entries.clear();
        Sign();
        if (!c.error.empty()) {
            EXPECT_EQ(log.entries.at(1), c.error + "\r\n\r\n");
            EXPECT_FALSE(FileExists(out));  // no half-written file, not even an empty one
            continue;
        }
        const SignedFileInfo info = InspectSignedFile(out);
        EXPECT_EQ(info.version, c.version == "FFFF"    ? 0xFFFF
                                : c.version == "12345" ? 0x2345
                                                       : 0)
            << c.version;
        EXPECT_EQ(info.syncTime, c.sync == "-1" ? 0xFF : std::stoi(c.sync));
        if (c.hex) {
            EXPECT_EQ(info.esnHex, "3030303030303030303030303030ab0c");
        } else if (!c.esn.empty()) {
            // ASCII: fourteen "0" pads (0x30) followed by "1" and "2".
            EXPECT_EQ(info.esnHex, "30303030303030303030303030303132");
        }
    }
}

TEST_F(SignCommandTest, HexInputsCancelsAndFailedKeyChecks) {
    // One data record of 16 bytes and an end record, as in the guard test.
    test::WriteFile(
        dir.File("fw.HEX"),
        ":020000040100F9\r\n:10020000000102030405060708090A0B0C0D0E0F76\r\n:00000001FF\r\n");
    controls.SetText(ctl::kSignImageStatic, dir.File("fw.HEX"));
    dialog.answer = dir.File("hex.sig");
    Sign();
    // Converted into a private folder: the image of that name beside it is left as it was.
    EXPECT_EQ(test::ReadBytes(dir.File("fw.bin")), test::RandomBytes(2000, 9));
    EXPECT_EQ(InspectSignedFile(dir.File("hex.sig")).imageLength, 16u);

    // An empty image is refused with the loader's reason, and no file is made.
    test::WriteFile(dir.File("empty.bin"), "");
    controls.SetText(ctl::kSignImageStatic, dir.File("empty.bin"));
    dialog.answer = dir.File("empty.sig");
    log.entries.clear();
    Sign();
    EXPECT_EQ(log.entries.at(1),
              "The firmware file is empty: [" + dir.File("empty.bin") + "]\r\n\r\n");
    EXPECT_FALSE(FileExists(dir.File("empty.sig")));

    // An image named .txt is refused as a format error.
    test::WriteFile(dir.File("fw.txt"), "x");
    controls.SetText(ctl::kSignImageStatic, dir.File("fw.txt"));
    log.entries.clear();
    Sign();
    EXPECT_EQ(log.entries.at(1), "The firmware file format error!\r\n\r\n");

    // Cancelling logs nothing and leaves the settings file byte-for-byte unchanged, so a cancelled
    // run must not save.
    dialog.answer.reset();
    log.entries.clear();
    const std::string before = test::ReadText(dir.File("OVLoader.ini"));
    Sign();
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(test::ReadText(dir.File("OVLoader.ini")), before);

    controls.SetText(ctl::kSignImageStatic, dir.File("fw.bin"));
    // Key sizes differ, so the check's message is logged, the Sign button is enabled again and no
    // file is made.
    controls.SetText(ctl::kPublicKeyStatic, Keys::Get().Public("k4096"));
    dialog.answer = dir.File("mismatch.sig");
    Sign();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"密钥验证失败: Key size mismatch\n\r\n\r\n",
                                                     "error\r\n\r\n", "Complete sign!\r\n\r\n"}));
    EXPECT_TRUE(controls.Enabled(ctl::kSignButton));
    EXPECT_FALSE(FileExists(dir.File("mismatch.sig")));
}

#ifndef _WIN32
TEST(SignTool, SignedImageDownloadsIntoAProductStageChip) {
    Keys& k = Keys::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(9000, 10));
    const std::string sign = e2e::Bin("tools/sign/ov58xx-sign");
    std::string out;
    // From one image, makes a sigx file with full erase and, below, a plain sig file.
    ASSERT_EQ(
        test::RunCommand(sign + " --private '" + k.Private("k2048") + "' --public '" +
                         k.Public("k2048") + "' --image '" + dir.File("fw.bin") + "' --output '" +
                         dir.File("fw.sigx") + "' --hash sha256 --full-erase"),
        0);
    ASSERT_EQ(test::RunCommand(sign + " --private '" + k.Private("k2048") + "' --public '" +
                               k.Public("k2048") + "' --image '" + dir.File("fw.bin") +
                               "' --output '" + dir.File("fw.sig") + "'"),
              0);
    // --verify exits 0 on a match, 1 with the wrong key, and 2 when the file cannot be read.
    EXPECT_EQ(test::RunCommand(sign + " --verify '" + dir.File("fw.sigx") + "' --public '" +
                               k.Public("k2048") + "'"),
              0);
    EXPECT_EQ(test::RunCommand(sign + " --verify '" + dir.File("fw.sigx") + "' --public '" +
                               k.Public("other2048") + "'"),
              1);
    EXPECT_EQ(test::RunCommand(sign + " --verify '" + dir.File("none.sigx") + "' --public '" +
                               k.Public("k2048") + "' 2>/dev/null"),
              2);
    EXPECT_EQ(test::RunCommand(sign + " --inspect '" + dir.File("fw.sigx") + "' --json", &out), 0);
    EXPECT_NE(out.find("\"options\": \"full erase\""), std::string::npos) << out;
    // A command line with only --image exits 2. A 1024-bit key, which the checks refuse, exits 1.
    EXPECT_EQ(test::RunCommand(sign + " --image x 2>/dev/null"), 2);
    EXPECT_EQ(test::RunCommand(sign + " --private '" + k.Private("k1024") + "' --public '" +
                               k.Public("k1024") + "' --image '" + dir.File("fw.bin") +
                               "' --output '" + dir.File("bad.sig") + "' 2>/dev/null"),
              1);

    // The loader exits 200 in both cases, so only its text and the simulator's verdict tell
    // success from a refused plain sig file.
    for (const auto& [image, expectExit, expectText] :
         std::vector<std::tuple<std::string, int, std::string>>{
             {"fw.sigx", 200, "File downloaded successfully !"},
             {"fw.sig", 200, "The signed firmware does not match the chip"}}) {
        e2e::Simulator sim("--stage 7777 --variant 1", 3);
        ASSERT_FALSE(sim.path.empty());
        std::string log;
        EXPECT_EQ(test::RunCommand("OV58XX_LOADER_HOME='" + dir.File("home") + "' LC_ALL=C " +
                                       e2e::Bin("src/app/ov58xx-loader") + " -f '" +
                                       dir.File(image) + "' -p " + sim.path + " 2>/dev/null",
                                   &log),
                  expectExit);
        EXPECT_NE(log.find(expectText), std::string::npos) << log;
        const std::string verdict = sim.Finish();
        // Only the sigx run is expected to verify in the chip.
        if (image == "fw.sigx") {
            EXPECT_NE(verdict.find("verdict: OK"), std::string::npos) << verdict;
        }
    }
}

// ov58xx-sign signs fw.bin (65536 bytes) into fw.sigx for the tests below.
class SignedFileVerdicts : public ::testing::Test {
  protected:
    // Sign adds --public itself, so only the private key, image, output and hash are given here.
    void SetUp() override {
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(65536, 14));
        ASSERT_EQ(
            Sign("--private '" + Keys::Get().Private("k2048") + "' --image '" + dir.File("fw.bin") +
                 "' --output '" + dir.File("fw.sigx") + "' --hash sha256"),
            0);
    }
    // Every run gets the k2048 public key and merges standard error into out.
    int Sign(const std::string& args, std::string* out = nullptr) {
        return test::RunCommand(e2e::Bin("tools/sign/ov58xx-sign") + " --public '" +
                                    Keys::Get().Public("k2048") + "' " + args + " 2>&1",
                                out);
    }
    // One download into a product-stage chip that takes additional files; a hung run is cut
    // off after 20 s so that it fails the test instead of stalling it.
    int Download(const std::string& image, e2e::Simulator& sim, std::string* out) {
        // The image is taken from dir and the settings live in dir/home, so no user settings
        // affect the run.
        return test::RunCommand("OV58XX_LOADER_HOME='" + dir.File("home") +
                                    "' LC_ALL=C timeout 20 '" + e2e::Bin("src/app/ov58xx-loader") +
                                    "' -f '" + dir.File(image) + "' -p " + sim.path +
                                    " 2>/dev/null",
                                out);
    }
    test::TempDir dir;
};

TEST_F(SignedFileVerdicts, AContainerWithAdditionalFilesLoadsVerifiesAndPassesVerify) {
    // The signed container, then a table of one additional file of 5000 bytes at 0x01100000.
    Bytes file = test::ReadBytes(dir.File("fw.sigx"));
    const Bytes extra = test::RandomBytes(5000, 15);
    // 0x1392 is 5010: the 10 bytes before the data plus the 5000 data bytes.
    file.insert(file.end(), {0xAA, 0x04, 0, 0, 0, 0, 1, 0xAA, 0x05, 0x92, 0x13, 0x00,
                             0x00});  // 5010-byte record
    // 00 00 10 01 is 0x01100000 and 88 13 00 00 is 5000, both little-endian.
    file.insert(file.end(),
                {0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x88, 0x13, 0x00, 0x00});  // address, length
    file.insert(file.end(), extra.begin(), extra.end());
    test::WriteBytes(dir.File("fw.sigx_1"), file);

    e2e::Simulator sim("--stage 7777 --variant 1", 5);
    std::string out;
    EXPECT_EQ(Download("fw.sigx_1", sim, &out), 200);
    EXPECT_NE(out.find("File downloaded successfully !"), std::string::npos) << out;
    const std::string verdict = sim.Finish();
    // The verdict must begin with this text and name one additional file verified.
    EXPECT_EQ(verdict.rfind("verdict: OK image verified (65536 bytes", 0), 0u) << verdict;
    EXPECT_NE(verdict.find("signature ok (sigx form)), 1 additional files verified"),
              std::string::npos)
        << verdict;

    std::string verified, inspected;
    // Verify reports only the signature result for the file with its appended table. Inspect
    // reports the signed length 65536, a good CRC and no problems.
    EXPECT_EQ(Sign("--verify '" + dir.File("fw.sigx_1") + "'", &verified), 0);
    EXPECT_EQ(verified, dir.File("fw.sigx_1") + ": signature ok (sigx form)\n");
    EXPECT_EQ(Sign("--inspect '" + dir.File("fw.sigx_1") + "' --json", &inspected), 0);
    EXPECT_NE(inspected.find("\"image_length\": 65536, \"crc_ok\": true, \"problems\": []"),
              std::string::npos)
        << inspected;
}

TEST_F(SignedFileVerdicts, RecordsDisagreeingOnTheImageLengthAreRefusedBeforeTheLineIsOpened) {
    const Bytes signedFile = test::ReadBytes(dir.File("fw.sigx"));
    // Offset of the image record for a 2048-bit key: 6 + 285 + 6 + 272 = 569. Its length sits at
    // +2 to +5, little-endian, with 65536 stored as 00 00 01 00.
    const std::size_t imageRecord = 6 + 285 + 6 + 272;  // its header: AA 03 and the length
    ASSERT_EQ(signedFile[imageRecord], 0xAA);
    ASSERT_EQ(signedFile[imageRecord + 1], 0x03);
    // The signature record keeps 65536; the image record says 64512 and holds as many bytes.
    Bytes shorter(signedFile.begin(), signedFile.end() - 1024);
    // Bytes +3 and +4 become FC 00, giving 0x0000FC00 = 64512, and the last 1024 bytes are dropped
    // to match.
    shorter[imageRecord + 3] = 0xFC;
    shorter[imageRecord + 4] = 0x00;
    test::WriteBytes(dir.File("shorter.sigx"), shorter);
    // The image record says 66560 and holds as many bytes.
    Bytes longer = signedFile;
    // Bytes +3 and +4 become 04 01, giving 0x00010400 = 66560, and 1024 zero bytes are appended.
    longer[imageRecord + 3] = 0x04;
    longer[imageRecord + 4] = 0x01;
    longer.insert(longer.end(), 1024, 0);
    test::WriteBytes(dir.File("longer.sigx"), longer);

    for (const char* name : {"shorter.sigx", "longer.sigx"}) {
        SCOPED_TRACE(name);
        e2e::Simulator sim("--stage 7777 --variant 1", 2);
        std::string out;
        // An exit status keeps only 8 bits, so 300 arrives as 300 - 256 = 44.
        EXPECT_EQ(Download(name, sim, &out), 44);  // a failed run's 300
        EXPECT_NE(out.find("\n\nThe sig file format error 3!\n\n"), std::string::npos) << out;
        // The simulator saw no connection, so the loader refused the file before opening the
        // serial line.
        EXPECT_EQ(sim.Finish(), "verdict: FAILED no host opened the line\n");

        std::string verified;
        EXPECT_EQ(Sign("--verify '" + dir.File(name) + "'", &verified), 1);
        EXPECT_EQ(verified, dir.File(name) + ": FAILED: The sig file format error 3!\n");
        // The library verifier reports the same single problem as the command line.
        EXPECT_EQ(VerifySignedFile(dir.File(name), Keys::Get().Public("k2048")).problems,
                  std::vector<std::string>{"The sig file format error 3!"});
    }
}

#endif

}  // namespace
}  // namespace ov
