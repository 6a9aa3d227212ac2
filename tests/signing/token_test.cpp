// Keys in a PKCS#11 token: a SoftHSM2 token made in a temporary folder holds the same keys as
// PEM files, and everything signed with either must be the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "control/loader_core.h"
#include "e2e/e2e_support.h"
#include "serial/serial_link.h"
#include "signing/signing_key.h"
#include "signing/signing_workflow.h"
#include "signing/verify_signed.h"
#include "support/manual_host.h"
#include "support/recording_sinks.h"
#include "support/softhsm_token.h"
#include "support/test_files.h"
#include "ui/controls_model.h"

namespace ov {
namespace {

using test::kSoftHsm;
using test::SoftHsm;

using Bytes = std::vector<std::uint8_t>;

// Path of the signing tool under test, resolved through e2e::Bin. The tests run it as a separate
// process, so its exit status and output are checked as a user would see them.
std::string Sign() { return e2e::Bin("tools/sign/ov58xx-sign"); }

// The module of p11-kit's own trust store: a real token ("System Trust") that offers no
// mechanism at all.
std::string TrustModule() {
    std::string dir;
    // pkg-config prints the module directory followed by a newline, which the loop below strips so
    // the file name can be appended to it directly.
    test::RunCommand("pkg-config --variable=p11_module_path p11-kit-1", &dir);
    while (!dir.empty() && dir.back() == '\n') dir.pop_back();
    return dir + "/p11-kit-trust.so";
}

// Counts newline characters only, so "a\n" and "a\nb" both give 1. The error tests use it to
// require that a failing run prints exactly one terminated line.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// For each key size the tool signs the same image four times: once from the PEM files and three
// times from the token, each with a different way of giving the PIN and of finding the module.
// Every run gets the same image, hash and esn arguments, so the outputs can differ only through
// the key source. The PEM and token outputs can be compared byte for byte only if the signing
// yields the same bytes for the same key and image.
TEST(TokenSigning, TokenKeysSignTheSameBytesAsTheirPemFilesAndTheChipTakesThem) {
    SoftHsm& hsm = SoftHsm::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(9000, 31));
    // SCOPED_TRACE tags every failure inside the loop with the key size that produced it.
    for (int bits : {2048, 4096}) {
        SCOPED_TRACE(bits);
        // Paths are wrapped in single quotes because the whole command goes through a shell.
        const std::string common = " --image '" + dir.File("fw.bin") + "' --hash sha256 --esn 42";
        std::string out;
        // This is the reference run from PEM files. 2>&1 folds stderr into out, so a failed
        // assertion prints the tool's own diagnostics.
        ASSERT_EQ(test::RunCommand(Sign() + " --private '" + hsm.Private(bits) + "' --public '" +
                                       hsm.Public(bits) + "' --output '" + dir.File("pem.sigx") +
                                       "'" + common + " 2>&1",
                                   &out),
                  0)
            << out;
        // The PIN from the environment, the module named on the command line.
        ::setenv("OV_TEST_PIN", "1234", 1);
        // The variable is set in this process, so the shell started by RunCommand, and the tool
        // under it, inherit it.
        ASSERT_EQ(
            test::RunCommand(Sign() + " --private '" + hsm.Uri(bits) + "' --module " + kSoftHsm +
                                 " --pin-source env:OV_TEST_PIN --public '" + hsm.Public(bits) +
                                 "' --output '" + dir.File("token.sigx") + "'" + common + " 2>&1",
                             &out),
            0)
            << out;
        // The PIN from a file, the module in the URI, the public key from the token.
        ASSERT_EQ(
            test::RunCommand(Sign() + " --private '" + hsm.Uri(bits) + "?module-path=" + kSoftHsm +
                                 "' --pin-source file:" + hsm.dir.File("pin") + " --output '" +
                                 dir.File("token2.sigx") + "'" + common + " 2>&1",
                             &out),
            0)
            << out;
        // The PIN from a descriptor, the module among p11-kit's configured ones.
        ASSERT_EQ(test::RunCommand(Sign() + " --private '" + hsm.Uri(bits) +
                                       "' --pin-source fd:3 --output '" + dir.File("token3.sig") +
                                       "'" + common + " 3<'" + hsm.dir.File("pin") + "' 2>&1",
                                   &out),
                  0)
            << out;
        // The empty check comes first so that two missing or empty files cannot pass as equal. The
        // fd:3 run gets its PIN through the shell's 3< redirection and picks its module among
        // p11-kit's configured ones. That run wrote a .sig output, so it is checked by key size,
        // form and verification instead of by bytes against pem.sigx.
        const Bytes pem = test::ReadBytes(dir.File("pem.sigx"));
        ASSERT_FALSE(pem.empty());
        EXPECT_EQ(test::ReadBytes(dir.File("token.sigx")), pem);
        EXPECT_EQ(test::ReadBytes(dir.File("token2.sigx")), pem);
        EXPECT_EQ(InspectSignedFile(dir.File("token3.sig")).keyBits, bits);
        EXPECT_EQ(VerifySignedFile(dir.File("token3.sig"), hsm.Public(bits)).form, "sig");

        std::string verified;
        // Only stdout is captured here, so the exact "signature ok" line can be compared in full.
        EXPECT_EQ(test::RunCommand(Sign() + " --verify '" + dir.File("token.sigx") +
                                       "' --public '" + hsm.Public(bits) + "'",
                                   &verified),
                  0);
        EXPECT_EQ(verified, dir.File("token.sigx") + ": signature ok (sigx form)\n");

        // A simulated device reached through sim.path. If the path is empty the simulator did not
        // start, and the download step below is not run.
        e2e::Simulator sim("--stage 7777 --variant 1", 5);
        ASSERT_FALSE(sim.path.empty());
        std::string log;
        // The loader keeps its home inside the temp folder and runs under the C locale, so its
        // English success text can be matched. timeout bounds a hang. The test expects status 200
        // from RunCommand.
        EXPECT_EQ(
            test::RunCommand("OV58XX_LOADER_HOME='" + dir.File("home") + "' LC_ALL=C timeout 60 '" +
                                 e2e::Bin("src/app/ov58xx-loader") + "' -f '" +
                                 dir.File("token2.sigx") + "' -p " + sim.path + " 2>/dev/null",
                             &log),
            200)
            << log;
        EXPECT_NE(log.find("File downloaded successfully !"), std::string::npos) << log;
        // The simulator's own report must carry the OK verdict. This shows the signed image passed
        // the device side as well as the loader.
        EXPECT_NE(sim.Finish().find("verdict: OK"), std::string::npos);
    }
}

// The same 2048-bit key is loaded once through a PKCS#11 URI and once from its PEM file. Their
// public keys, raw private operation and PSS signatures are then held to the same results, checked
// against openssl.
TEST(TokenSigning, TheKeyInTheTokenGivesRawPssAndThePublicKeyOfItsPemTwin) {
    SoftHsm& hsm = SoftHsm::Get();
    test::TempDir dir;
    // The PIN comes from the token's PIN file and the module is SoftHSM. Both are given here, so
    // constructing the token key needs no prompt.
    KeySources sources;
    sources.pinSource = "file:" + hsm.dir.File("pin");
    sources.modulePath = kSoftHsm;
    SigningKey token(hsm.Uri(2048), sources);
    SigningKey pem(hsm.Private(2048));
    EXPECT_TRUE(token.InToken());
    EXPECT_FALSE(pem.InToken());
    EXPECT_EQ(token.Bits(), 2048);
    EXPECT_EQ(token.PublicKeyPem(), test::ReadText(hsm.Public(2048)));
    EXPECT_EQ(pem.PublicKeyPem(), test::ReadText(hsm.Public(2048)));

    // The raw operation against openssl's on the PEM file.
    Bytes block = test::RandomBytes(256, 32);
    // The block is 256 bytes, the modulus length of a 2048-bit key. A zero top byte keeps its
    // value below the modulus, which the raw RSA operation requires.
    block[0] = 0;  // below the modulus
    test::WriteBytes(dir.File("block"), block);
    // pkeyutl -decrypt with no padding is the bare private-key exponentiation, the same operation
    // RawPrivate performs. Its output is the expected result for both keys.
    ASSERT_EQ(test::RunCommand("openssl pkeyutl -decrypt -inkey '" + hsm.Private(2048) +
                               "' -pkeyopt rsa_padding_mode:none -in '" + dir.File("block") +
                               "' -out '" + dir.File("raw") + "' 2>/dev/null"),
              0);
    EXPECT_EQ(token.RawPrivate(block), test::ReadBytes(dir.File("raw")));
    EXPECT_EQ(pem.RawPrivate(block), test::ReadBytes(dir.File("raw")));
    // A 255-byte input is one byte short of the modulus length and must be refused with
    // LoaderError.
    EXPECT_THROW(token.RawPrivate(Bytes(255, 1)), LoaderError);

    // RSA-PSS (random salt, so each is checked by openssl, not compared).
    const Bytes message = test::RandomBytes(1000, 33);
    test::WriteBytes(dir.File("message"), message);
    // PSS draws a random salt, so the two keys' signatures differ from run to run. Instead,
    // openssl verifies each one with a 32-byte salt and MGF1 over SHA-256.
    for (SigningKey* key : {&token, &pem}) {
        test::WriteBytes(dir.File("pss"), key->SignPssSha256(message));
        std::string out;
        EXPECT_EQ(test::RunCommand("openssl dgst -sha256 -sigopt rsa_padding_mode:pss "
                                   "-sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256 "
                                   "-verify '" +
                                       hsm.Public(2048) + "' -signature '" + dir.File("pss") +
                                       "' '" + dir.File("message") + "'",
                                   &out),
                  0)
            << key->Name() << ": " << out;
    }
    // CheckKeyPair holds the token key against public key parts read from a PEM file. The 4096-bit
    // public key must fail on size, with that exact message.
    const KeyPairResult pair = CheckKeyPair(token, PublicKeyParts(hsm.Public(2048)));
    EXPECT_TRUE(pair.valid);
    EXPECT_EQ(CheckKeyPair(token, PublicKeyParts(hsm.Public(4096))).message, "Key size mismatch");
}

// Every failing case must exit with 1, print a single line that starts with the expected text, and
// leave no output file behind.
TEST(TokenSigning, WrongPinMissingKeyAndATokenWithoutTheMechanismEachSayOneLine) {
    SoftHsm& hsm = SoftHsm::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(3000, 34));
    // setsid -w runs the tool in a new session with no controlling terminal and waits, so the
    // tool's exit status is returned. <&- closes stdin, so neither a terminal nor standard input
    // could supply a PIN.
    const auto sign = [&](const std::string& key, const std::string& more, std::string& out) {
        out.clear();
        // No controlling terminal and stdin closed: nothing may wait for a PIN; a wait is cut
        // off far above any real run and shows as 124.
        return test::RunCommand("timeout 60 setsid -w " + Sign() + " --private '" + key +
                                    "' --image '" + dir.File("fw.bin") + "' --output '" +
                                    dir.File("out.sig") + "' " + more + " <&- 2>&1",
                                &out);
    };
    // The leading space lets this be appended to other arguments as it stands.
    const std::string pin = " --pin-source file:" + hsm.dir.File("pin");
    struct Case {
        std::string key, more, line;
    };
    // Expected lines without a trailing newline are matched only as prefixes. There the rest of
    // the line carries the token's or loader's own detail, which the test does not pin down.
    const std::vector<Case> cases = {
        {hsm.Uri(2048), "--pin-source file:" + hsm.dir.File("wrong-pin"),
         "ov58xx-sign: wrong PIN for token 'T' (C_Login: "},
        {"pkcs11:token=T;object=none", pin,
         "ov58xx-sign: no RSA private key in token 'T' matches pkcs11:token=T;object=none\n"},
        {"pkcs11:token=T;id=%07", pin,
         "ov58xx-sign: no RSA private key in token 'T' matches pkcs11:token=T;id=%07\n"},
        {"pkcs11:token=T", pin,
         "ov58xx-sign: more than one RSA private key in token 'T' matches pkcs11:token=T: name "
         "one with object= or id=\n"},
        {"pkcs11:token=Nowhere;object=k2048", pin,
         "ov58xx-sign: no PKCS#11 token matches pkcs11:token=Nowhere;object=k2048\n"},
        // Refused before any PIN is wanted: there is none to be had here.
        {"pkcs11:token=System%20Trust;object=k2048", "--module " + TrustModule(),
         "ov58xx-sign: token 'System Trust' does not offer CKM_RSA_X_509 (the raw RSA operation "
         "signed images need)\n"},
        {hsm.Uri(2048), "",
         "ov58xx-sign: the PIN of token 'T' is needed and there is no terminal to ask on: give "
         "--pin-source env:VAR, file:PATH or fd:N\n"},
        {hsm.Uri(2048) + "?pin-value=1234", "",
         "ov58xx-sign: the URI carries the PIN (pin-value), where others can read it: give it "
         "through --pin-source or the terminal instead: pkcs11:token=T;object=k2048?pin-value="
         "***\n"},
        {hsm.Uri(2048), "--pin-source pass:1234",
         "ov58xx-sign: --pin-source: pass: puts the secret where every user sees it (the process "
         "list); give env:VAR, file:PATH or fd:N\n"},
        {hsm.Uri(2048) + "?module-path=" + dir.File("none.so"), pin,
         "ov58xx-sign: cannot load the PKCS#11 module " + dir.File("none.so")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.more);
        std::string out;
        // Only the trust-store case names its own module. Every other case gets SoftHSM's module
        // appended, so a URI's module-path is tested alongside --module.
        const bool ownModule = c.more.find("--module") != std::string::npos;
        EXPECT_EQ(sign(c.key, ownModule ? c.more : c.more + " --module " + kSoftHsm, out), 1)
            << out;
        // rfind with position 0 can only find a match that starts at 0, so this is a prefix test.
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
        EXPECT_EQ(Lines(out), 1) << out;
        // A failed run must not leave a partial or stale signed file behind.
        EXPECT_FALSE(FileExists(dir.File("out.sig")));
    }
    // The PIN the URI's pin-source names, as a file.
    std::string out;
    // The URI's own pin-source attribute is accepted in place of the --pin-source option.
    EXPECT_EQ(sign(hsm.Uri(2048) + "?pin-source=file:" + hsm.dir.File("pin"),
                   std::string("--module ") + kSoftHsm, out),
              0)
        << out;
    // module-name picks among p11-kit's configured modules.
    EXPECT_EQ(sign(hsm.Uri(2048) + "?module-name=softhsm2", pin, out), 0) << out;
    // An unknown module name must fail with this exact single line.
    EXPECT_EQ(sign(hsm.Uri(2048) + "?module-name=none", pin, out), 1) << out;
    EXPECT_EQ(out,
              "ov58xx-sign: no PKCS#11 module named 'none' among p11-kit's configured modules\n");
}

// What the terminal shows until `until` appears or the other side closes; a bound far above
// any real run ends a wait that would never end.
std::string ReadTerminal(int master, const std::string& until) {
    // Polls in 100 ms steps. Only idle polls count toward the 60000 ms bound, so a steady stream
    // of output never runs into it. An empty `until` reads until the other side closes.
    std::string seen;
    for (int waited = 0;
         waited < 60000 && (until.empty() || seen.find(until) == std::string::npos);) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) {
            waited += 100;
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof(buffer));
        // On Linux, reading a pty master after every holder of the slave has closed fails with
        // EIO. That ends the loop just as a zero-byte read does.
        if (n <= 0) break;  // EIO: the terminal's last holder has gone
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// Two runs on a pseudo-terminal. The first answers the PIN prompt and checks that the PIN never
// appears in the output. The second interrupts at the prompt and checks that echo is restored.
TEST(TokenSigning, ThePinTypedOnTheTerminalIsNotShown) {
    SoftHsm& hsm = SoftHsm::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(3000, 36));
    const std::string sign = Sign(), uri = hsm.Uri(2048), image = dir.File("fw.bin"),
                      output = dir.File("fw.sigx");
    int master = -1;
    // The child's own session with the pseudo-terminal as its controlling terminal.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // _exit(127) runs only if execl fails. It leaves the child without running the forked copy of
    // the test's exit handlers.
    if (child == 0) {
        ::execl(sign.c_str(), sign.c_str(), "--private", uri.c_str(), "--module", kSoftHsm,
                "--image", image.c_str(), "--output", output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The read stops as soon as the prompt's closing "': " appears, before anything has been
    // typed.
    const std::string prompt = ReadTerminal(master, "': ");
    EXPECT_EQ(prompt, "Enter the PIN of token 'T': ");
    // The PIN is written with a newline, as if typed and entered.
    ASSERT_EQ(::write(master, "1234\n", 5), 5);
    // Everything after the PIN until the child closes the terminal. Because echo is off, the PIN
    // must not be in it.
    const std::string rest = ReadTerminal(master, "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    master = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
    EXPECT_EQ(rest.find("1234"), std::string::npos) << rest;
    EXPECT_NE(rest.find("signed " + image + " -> " + output), std::string::npos) << rest;
    EXPECT_TRUE(VerifySignedFile(output, hsm.Public(2048)).ok);

    // Ctrl-C at the prompt ends the signing with the terminal's echo back on.
    const pid_t second = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(second, 0);
    if (second == 0) {
        ::execl(sign.c_str(), sign.c_str(), "--private", uri.c_str(), "--module", kSoftHsm,
                "--image", image.c_str(), "--output", (output + "2").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_EQ(ReadTerminal(master, "': "), "Enter the PIN of token 'T': ");
    // The slave side is opened by name only to read its modes. O_NOCTTY keeps it from becoming
    // this process's controlling terminal.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios modes{};
    ASSERT_EQ(::tcgetattr(slave, &modes), 0);
    // While the prompt waits, echo must be off.
    EXPECT_FALSE(modes.c_lflag & ECHO);
    // The line discipline turns this character into SIGINT for the child's foreground process
    // group.
    ASSERT_EQ(::write(master, "\x03", 1), 1);  // the terminal's interrupt character
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    // The child must die from SIGINT itself, not exit normally after catching it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    ASSERT_EQ(::tcgetattr(slave, &modes), 0);
    // Echo is on again after the child has died, so the tool restored the terminal before the
    // signal ended it.
    EXPECT_TRUE(modes.c_lflag & ECHO);
    ::close(slave);
    ::close(master);
    EXPECT_FALSE(FileExists(output + "2"));
}

// Stands in for both dialogs. The save dialog returns whatever savePath holds. The secret prompt
// records each question's English text, then answers with `pin`, or reports a cancel when `pin` is
// empty.
class ScriptedDialogs : public SaveDialog, public SecretPrompt {
  public:
    std::optional<std::string> AskSavePath(const std::string&, const std::string&,
                                           const std::string&, const std::string&) override {
        return savePath;
    }
    bool AskSecret(const SecretQuestion& question, Secret& answer) override {
        questions.push_back(question.Asked(Language::English));
        if (!pin) return false;
        answer = Secret(*pin);
        return true;
    }
    std::optional<std::string> savePath;
    std::optional<std::string> pin;
    std::vector<std::string> questions;
};

// The window's Sign command with the key in the token: the PIN asked through the dialog.
class TokenSignCommandTest : public ::testing::Test {
  protected:
    // The loader's home and its log go to the temp folder. The private key field holds the token
    // URI with its module path. The public key field is left blank, so the public key must come
    // from the token.
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        setenv("OV58XX_LOADER_HOME", dir.Path().c_str(), 1);
        window.Open(dir.Path());
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(2000, 35));
        controls.SetText(ctl::kPrivateKeyStatic,
                         SoftHsm::Get().Uri(2048) + "?module-path=" + kSoftHsm);
        controls.SetText(ctl::kPublicKeyStatic, "");
        controls.SetText(ctl::kSignImageStatic, dir.File("fw.bin"));
    }
    // Undoes the environment set in SetUp, so later tests in this process do not inherit it.
    void TearDown() override {
        unsetenv("OV58XX_LOADER_HOME");
        unsetenv("LC_ALL");
    }
    void SignCommand() {
        workflow.SignCommand();
        window.FlushSettings();
    }
    // Port discovery is pointed at paths in the temp folder that nothing creates.
    PortBackend NoPorts() const {
        PortBackend ports;
        ports.sysRoot = dir.File("sys");
        ports.devRoot = dir.File("dev");
        return ports;
    }

    // Members are built in declaration order. dir, controls, log, host and links must come before
    // window, which is constructed from them and from NoPorts(), which reads dir. workflow must
    // follow window and dialogs.
    test::TempDir dir;
    ControlsModel controls;
    test::RecordingObserver log;
    test::ManualHost host;
    SerialLinkFactory links;
    LoaderCore window{host, controls, log, links, NoPorts()};
    ScriptedDialogs dialogs;
    // dialogs serves both as the save dialog and as the secret prompt, which is passed by pointer.
    SigningWorkflow workflow{window, dialogs, &dialogs};
};

TEST_F(TokenSignCommandTest, ThePinIsAskedAndThePublicKeyComesFromTheToken) {
    dialogs.savePath = dir.File("fw.sigx");
    dialogs.pin = "1234";
    SignCommand();
    // The dialog's question lacks the trailing space that the terminal prompt has.
    EXPECT_EQ(dialogs.questions, std::vector<std::string>{"Enter the PIN of token 'T':"});
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"Signing...\r\n\r\n", "Complete sign!\r\n\r\n"}));
    EXPECT_TRUE(VerifySignedFile(dir.File("fw.sigx"), SoftHsm::Get().Public(2048)).ok);

    // Cancelled: nothing signed, the reason shown.
    ::unlink(dir.File("fw.sigx").c_str());
    // With no PIN, AskSecret returns false, which the workflow reports as a cancel.
    dialogs.pin.reset();
    log.entries.clear();
    SignCommand();
    // Failures in the key step are shown after the window's fixed key-failure label, followed by
    // the reason.
    EXPECT_EQ(log.entries.at(0),
              "密钥验证失败: signing cancelled: no PIN of token 'T' given\n\r\n\r\n");
    EXPECT_FALSE(FileExists(dir.File("fw.sigx")));

    // Wrong: the token's word for it.
    dialogs.pin = "9999";
    log.entries.clear();
    SignCommand();
    EXPECT_EQ(log.entries.at(0), "密钥验证失败: wrong PIN for token 'T'\n\r\n\r\n");
    EXPECT_FALSE(FileExists(dir.File("fw.sigx")));

    // The image chosen as the output: refused before the PIN is asked, the image kept.
    const Bytes image = test::ReadBytes(dir.File("fw.bin"));
    // The image itself is chosen as the output. The refusal comes before any PIN question, and the
    // image bytes stay unchanged.
    dialogs.savePath = dir.File("fw.bin");
    dialogs.questions.clear();
    log.entries.clear();
    SignCommand();
    EXPECT_EQ(log.entries.at(0),
              "The output " + dir.File("fw.bin") + " is the image " + dir.File("fw.bin") +
                  ": signing would replace it; choose another output file\r\n\r\n");
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_EQ(test::ReadBytes(dir.File("fw.bin")), image);
}

// A world-readable PEM key still signs and asks for no PIN. A warning naming the file and its mode
// is written to the log under the loader's home.
TEST_F(TokenSignCommandTest, AKeyFileOthersMayReadIsNamedInTheLogFile) {
    const std::string key = dir.File("open.pem");
    test::WriteBytes(key, test::ReadBytes(SoftHsm::Get().Private(2048)));
    // chmod sets the mode to exactly 0644, whatever mode the file was created with.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    controls.SetText(ctl::kPrivateKeyStatic, key);
    controls.SetText(ctl::kPublicKeyStatic, SoftHsm::Get().Public(2048));
    dialogs.savePath = dir.File("fw.sig");
    SignCommand();
    EXPECT_TRUE(VerifySignedFile(dir.File("fw.sig"), SoftHsm::Get().Public(2048)).ok);
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_NE(test::ReadText(dir.File("log/download.log"))
                  .find("warning: the private key file " + key +
                        " may be read by others (mode 0644): chmod 600 it"),
              std::string::npos);
}

}  // namespace
}  // namespace ov
