// Encrypted key files and where their pass phrases come from; outputs that would destroy an
// input; files that do not verify after writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "e2e/e2e_support.h"
#include "signing/secret_source.h"
#include "signing/sign_image.h"
#include "signing/signing_key.h"
#include "signing/verify_signed.h"
#include "support/test_files.h"

namespace ov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a shell command with its error output discarded and throws on a non-zero exit, so a missing
// or failing openssl stops key setup instead of leaving some key files unmade.
void Run(const std::string& command) {
    if (test::RunCommand(command + " 2>/dev/null") != 0)
        throw std::runtime_error("failed: " + command);
}

// Path of the built command-line signer that every run below starts.
std::string Sign() { return e2e::Bin("tools/sign/ov58xx-sign"); }

// Counts newline characters, so a check can prove that a message carrying a library's reason still
// comes out as exactly one line.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// key.pem (open), locked.pem (traditional encryption) and locked8.pem (encrypted PKCS#8), all
// under "secret phrase", with key.pub and other.pub; mode 0600 as a key file should have.
class KeyFiles {
  public:
    // Builds the keys on the first call only, through a function-local static, so every test in
    // the run shares one set of 2048-bit key generations and one folder.
    static KeyFiles& Get() {
        static KeyFiles keys;
        return keys;
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    // Holds every key file and the phrase file for as long as the singleton lives.
    test::TempDir dir;

  private:
    // Order matters: key.pub and both encrypted copies are derived from key.pem, so it must be
    // generated first. other.pem only supplies other.pub, a public key that does not pair with
    // key.pem.
    KeyFiles() {
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
            File("key.pem") + "'");
        Run("openssl pkey -in '" + File("key.pem") + "' -pubout -out '" + File("key.pub") + "'");
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
            File("other.pem") + "'");
        Run("openssl pkey -in '" + File("other.pem") + "' -pubout -out '" + File("other.pub") +
            "'");
        Run("openssl rsa -in '" + File("key.pem") + "' -aes256 -traditional -passout " +
            "'pass:secret phrase' -out '" + File("locked.pem") + "'");
        Run("openssl pkcs8 -topk8 -v2 aes-256-cbc -in '" + File("key.pem") +
            "' -passout 'pass:secret phrase' -out '" + File("locked8.pem") + "'");
        // Without mode 0600 the signer prints its group-or-others warning on standard error, which
        // the exact-message checks capture and would then fail on.
        for (const char* name : {"key.pem", "other.pem", "locked.pem", "locked8.pem"})
            ::chmod(File(name).c_str(), 0600);
        // Two lines with a CRLF ending: a file:, fd: or stdin run succeeds only if the source
        // takes the first line alone and drops its carriage return.
        test::WriteFile(File("phrase"), "secret phrase\r\nsecond line\n");
    }
};

TEST(PassPhrase, EachSourceOpensAnEncryptedKeyThatSignsAsTheOpenOne) {
    KeyFiles& k = KeyFiles::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(4000, 41));
    // Signs fw.bin with the given private key and always key.pub, appending the shell text in
    // more. setsid -w detaches the signer from any controlling terminal so it cannot prompt on
    // one, timeout 60 turns a hang into exit 124, and 2>&1 puts its messages into out, which is
    // emptied first.
    const auto sign = [&](const std::string& key, const std::string& output,
                          const std::string& more, std::string* out = nullptr) {
        if (out != nullptr) out->clear();
        return test::RunCommand("timeout 60 setsid -w " + Sign() + " --private '" + key +
                                    "' --public '" + k.File("key.pub") + "' --image '" +
                                    dir.File("fw.bin") + "' --output '" + dir.File(output) + "' " +
                                    more + " 2>&1",
                                out);
    };
    // The open key's output is the reference. Signing is expected to be byte-for-byte repeatable,
    // so each encrypted copy must give this same file.
    ASSERT_EQ(sign(k.File("key.pem"), "open.sigx", ""), 0);
    const Bytes open = test::ReadBytes(dir.File("open.sigx"));
    ASSERT_FALSE(open.empty());
    ::setenv("OV_TEST_PHRASE", "secret phrase", 1);
    // Both encryption formats hold the same key under the same phrase, so each pass of the loop
    // runs identical checks.
    for (const char* key : {"locked.pem", "locked8.pem"}) {
        SCOPED_TRACE(key);
        std::string out;
        // "<&-" closes standard input, so the env: source cannot fall back to reading it.
        EXPECT_EQ(sign(k.File(key), "env.sigx", "--pass env:OV_TEST_PHRASE <&-", &out), 0) << out;
        EXPECT_EQ(sign(k.File(key), "file.sigx", "--pass file:" + k.File("phrase") + " <&-", &out),
                  0)
            << out;
        // The shell opens the phrase file as descriptor 3 before the signer starts, and standard
        // input stays closed.
        EXPECT_EQ(
            sign(k.File(key), "fd.sigx", "--pass fd:3 3<'" + k.File("phrase") + "' <&-", &out), 0)
            << out;
        // fd:0 names standard input explicitly, here redirected from the phrase file.
        EXPECT_EQ(sign(k.File(key), "stdin.sigx", "--pass fd:0 <'" + k.File("phrase") + "'", &out),
                  0)
            << out;
        // Every successful source must have produced exactly the open key's bytes.
        for (const char* output : {"env.sigx", "file.sigx", "fd.sigx", "stdin.sigx"})
            EXPECT_EQ(test::ReadBytes(dir.File(output)), open) << output;

        // Stdin closed and no terminal: an error at once (a wait would end in timeout's 124).
        EXPECT_EQ(sign(k.File(key), "none.sigx", "<&-", &out), 1);
        // The exact message names the key and the three accepted source forms.
        EXPECT_EQ(out, "ov58xx-sign: the pass phrase of " + k.File(key) +
                           " is needed and there is no terminal to ask on: give --pass env:VAR, "
                           "file:PATH or fd:N\n");
        // /dev/null gives an empty phrase, so decryption fails. Only the start of the message is
        // fixed, because the part in parentheses carries the crypto library's own reason.
        EXPECT_EQ(sign(k.File(key), "none.sigx", "--pass fd:0 </dev/null", &out), 1);
        EXPECT_EQ(
            out.rfind("ov58xx-sign: wrong pass phrase for the private key " + k.File(key) + " (",
                      0),
            0u)
            << out;
        // The library's reason must not add lines of its own.
        EXPECT_EQ(Lines(out), 1);
        // A literal pass: source is refused before use, even though this phrase is the right one.
        EXPECT_EQ(sign(k.File(key), "none.sigx", "--pass 'pass:secret phrase'", &out), 1);
        EXPECT_EQ(out,
                  "ov58xx-sign: --pass: pass: puts the secret where every user sees it (the "
                  "process list); give env:VAR, file:PATH or fd:N\n");
        // An env: source naming an unset variable is an error, not an empty phrase.
        EXPECT_EQ(sign(k.File(key), "none.sigx", "--pass env:OV_TEST_UNSET_PHRASE", &out), 1);
        EXPECT_EQ(
            out, "ov58xx-sign: --pass: the environment variable OV_TEST_UNSET_PHRASE is not set\n");
        // None of the failing runs above may leave an output file behind.
        EXPECT_FALSE(FileExists(dir.File("none.sigx")));
    }
    // A key file that is a FIFO no one writes to: refused at once, never a silent wait.
    ASSERT_EQ(::mkfifo(dir.File("key.fifo").c_str(), 0600), 0);
    std::string out;
    // Opening a FIFO for reading blocks until a writer appears, so the signer must check the file
    // type before opening. timeout 20 makes a blocked open fail the test instead of hanging it.
    EXPECT_EQ(test::RunCommand("timeout 20 " + Sign() + " --private '" + dir.File("key.fifo") +
                                   "' --public '" + k.File("key.pub") + "' --image '" +
                                   dir.File("fw.bin") + "' --output '" + dir.File("fifo.sigx") +
                                   "' <&- 2>&1",
                               &out),
              1);
    // The open error names the path, then repeats it with the reason in parentheses.
    EXPECT_EQ(out, "ov58xx-sign: Failed to open private key file: " + dir.File("key.fifo") + " (" +
                       dir.File("key.fifo") + ": not a regular file)\n");
}

// Prompt that records the text of each question it is asked and answers with reply. An empty reply
// plays a cancelled dialog by returning false.
class Answers : public SecretPrompt {
  public:
    bool AskSecret(const SecretQuestion& question, Secret& answer) override {
        asked.push_back(question.What());
        if (reply.empty()) return false;
        answer = Secret(reply);
        return true;
    }
    std::string reply;
    std::vector<std::string> asked;
};

TEST(SecretSource, EachFormReadsOneLineAndTheCommandLineIsRefused) {
    test::TempDir dir;
    const SecretQuestion pin{SecretQuestion::Kind::Pin, "T"};
    ::setenv("OV_TEST_SECRET", "from env", 1);
    // The second argument is the option name used in messages. With a null prompt, no dialog can
    // be asked.
    EXPECT_EQ(ReadSecret("env:OV_TEST_SECRET", "--pin-source", pin, nullptr).Text(), "from env");
    test::WriteFile(dir.File("s"), "first\r\nsecond\n");
    // Only the first line is taken, with its CRLF ending dropped.
    EXPECT_EQ(ReadSecret("file:" + dir.File("s"), "--pin-source", pin, nullptr).Text(), "first");
    // A file with no line ending at all still yields its whole text.
    test::WriteFile(dir.File("bare"), "no line end");
    EXPECT_EQ(ReadSecret("file:" + dir.File("bare"), "--pin-source", pin, nullptr).Text(),
              "no line end");

    // A descriptor gives its first line and leaves the rest for whoever reads next.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writes 9 bytes: "4321", a newline and "rest". The write end is then closed, so the reader
    // sees end of file instead of waiting.
    ASSERT_EQ(::write(fds[1], "4321\nrest", 9), 9);
    ::close(fds[1]);
    // ReadSecret must stop at the newline and read no further, or the descriptor's next reader
    // would lose data.
    EXPECT_EQ(ReadSecret("fd:" + std::to_string(fds[0]), "--pin-source", pin, nullptr).Text(),
              "4321");
    // Zero-filled, so the 4 bytes read remain a terminated string.
    char rest[8] = {0};
    EXPECT_EQ(::read(fds[0], rest, sizeof(rest)), 4);
    EXPECT_STREQ(rest, "rest");
    ::close(fds[0]);

    // The dialog is asked only when no source is given.
    Answers answers;
    answers.reply = "typed";
    // With an empty source, the prompt is the only way to get the secret.
    EXPECT_EQ(ReadSecret("", "--pin-source", pin, &answers).Text(), "typed");
    EXPECT_EQ(ReadSecret("env:OV_TEST_SECRET", "--pin-source", pin, &answers).Text(), "from env");
    // Exactly one question is recorded, from the first call: the env: source bypassed the dialog.
    EXPECT_EQ(answers.asked, std::vector<std::string>{"PIN of token 'T'"});

    // Returns the thrown message after checking that it is a key error, or "no error" when
    // ReadSecret returns normally.
    const auto message = [&](const std::string& source, SecretPrompt* prompt) {
        try {
            ReadSecret(source, "--pass", {SecretQuestion::Kind::PassPhrase, "k.pem"}, prompt);
        } catch (const LoaderError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Key);
            return std::string(e.what());
        }
        return std::string("no error");
    };
    answers.reply.clear();
    // The cleared reply makes the dialog cancel, and the cancellation is reported naming the key.
    EXPECT_EQ(message("", &answers), "signing cancelled: no pass phrase of k.pem given");
    EXPECT_EQ(message("pass:x", nullptr),
              "--pass: pass: puts the secret where every user sees it (the process list); give "
              "env:VAR, file:PATH or fd:N");
    // A bare value may be the pass phrase itself: it is never repeated.
    EXPECT_EQ(message("hunter2", nullptr),
              "--pass: the value given is none of env:VAR, file:PATH, fd:N");
    // A descriptor that is not a number is refused before any read.
    EXPECT_EQ(message("fd:x", nullptr), "--pass: fd:x is no descriptor number");
    // Descriptor 987 is expected to be closed in this process, giving the system's EBADF text.
    EXPECT_EQ(message("fd:987", nullptr),
              "--pass: cannot read descriptor 987: Bad file descriptor");
    EXPECT_EQ(message("file:" + dir.File("none"), nullptr),
              "--pass: cannot read " + dir.File("none") + ": No such file or directory");

    // Asked gives the full prompt in the chosen language, while What gives the short text the
    // dialog records.
    EXPECT_EQ(pin.Asked(Language::Chinese), "请输入令牌“T”的PIN：");
    EXPECT_EQ(SecretQuestion({SecretQuestion::Kind::PassPhrase, "k.pem"}).Asked(Language::English),
              "Enter the pass phrase of the private key k.pem:");
}

TEST(OutputGuard, AnOutputThatIsAnInputIsRefusedAndTheInputsStayAsTheyWere) {
    KeyFiles& k = KeyFiles::Get();
    test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(3000, 42));
    test::WriteFile(dir.File("app.hex"),
                    ":020000040100F9\r\n:10020000000102030405060708090A0B0C0D0E0F76\r\n"
                    ":00000001FF\r\n");
    // Private copies of the keys, so the hard link and symlinks below resolve to files inside this
    // folder.
    test::WriteBytes(dir.File("key.pem"), test::ReadBytes(k.File("key.pem")));
    ::chmod(dir.File("key.pem").c_str(), 0600);
    test::WriteBytes(dir.File("key.pub"), test::ReadBytes(k.File("key.pub")));
    // hard.sig shares fw.bin's inode, so a comparison of names alone would miss it.
    ASSERT_EQ(::link(dir.File("fw.bin").c_str(), dir.File("hard.sig").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("fw.bin").c_str(), dir.File("soft.sig").c_str()), 0);
    // The relative target is resolved from sub/, so this link reaches dir/key.pem only through the
    // link's own folder.
    ASSERT_EQ(::symlink("../key.pem", dir.File("sub/key-link.sigx").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("key.pub").c_str(), dir.File("pub-link").c_str()), 0);
    const std::vector<std::string> inputs = {"fw.bin", "app.hex", "key.pem", "key.pub"};
    std::vector<Bytes> before;
    // Snapshots of every input, compared after each refused run.
    for (const auto& name : inputs) before.push_back(test::ReadBytes(dir.File(name)));

    struct Case {
        std::string image, output, role, rolePath;
    };
    // Each output names an input through a plain name, a ".." path, a hard link, a symlink or
    // "./". role and rolePath are what the message must say, with rolePath as given to the signer.
    const std::vector<Case> cases = {
        {"fw.bin", "fw.bin", "the image", "fw.bin"},
        {"fw.bin", "sub/../fw.bin", "the image", "fw.bin"},
        {"fw.bin", "hard.sig", "the image", "fw.bin"},
        {"fw.bin", "soft.sig", "the image", "fw.bin"},
        {"fw.bin", "key.pem", "the private key", "key.pem"},
        {"fw.bin", "sub/key-link.sigx", "the private key", "key.pem"},
        {"fw.bin", "./key.pub", "the public key", "key.pub"},
        {"fw.bin", "pub-link", "the public key", "key.pub"},
        {"app.hex", "app.hex", "the image", "app.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::string out;
        // Runs from inside dir, so the relative names in each case reach the signer unchanged.
        // Exit status 2 marks the refusal.
        EXPECT_EQ(test::RunCommand("cd '" + dir.Path() + "' && " + Sign() +
                                       " --private key.pem --public key.pub --image " + c.image +
                                       " --output " + c.output + " 2>&1",
                                   &out),
                  2);
        EXPECT_EQ(out, "ov58xx-sign: The output " + c.output + " is " + c.role + " " + c.rolePath +
                           ": signing would replace it; choose another output file\n");
        for (std::size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(test::ReadBytes(dir.File(inputs[i])), before[i]) << inputs[i];
        EXPECT_FALSE(FileExists(dir.File("app.bin")));  // not even the conversion ran
    }
    // Nothing was left beside them (no temporary files, no conversion).
    std::string listing;
    // ls -A prints each folder as a heading with its sorted entries and a blank line between
    // folders, so any temporary or converted file left behind would appear.
    test::RunCommand("ls -A '" + dir.Path() + "' '" + dir.File("sub") + "'", &listing);
    EXPECT_EQ(listing, dir.Path() +
                           ":\napp.hex\nfw.bin\nhard.sig\nkey.pem\nkey.pub\npub-link\n"
                           "soft.sig\nsub\n\n" +
                           dir.File("sub") + ":\nkey-link.sigx\n");

    // The in-process signing refuses as well, whoever calls it.
    SignRequest request;
    request.privateKeyPath = dir.File("key.pem");
    request.publicKeyPath = dir.File("key.pub");
    request.firmwarePath = dir.File("fw.bin");
    request.outputPath = dir.File("hard.sig");
    DownloadLog noLog;
    // The library call applies the same check: hard.sig is fw.bin, so it throws and fw.bin keeps
    // its bytes.
    EXPECT_THROW(SignToFile(request, 2048, noLog), LoaderError);
    EXPECT_EQ(test::ReadBytes(dir.File("fw.bin")), before[0]);

    // A file of the same bytes elsewhere is no input.
    test::WriteBytes(dir.File("copy.bin"), before[0]);
    // copy.bin has the same bytes but its own inode, so the guard must let the signed output
    // overwrite it.
    EXPECT_EQ(test::RunCommand("cd '" + dir.Path() + "' && " + Sign() +
                               " --private key.pem --public key.pub --image fw.bin --output "
                               "copy.bin >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(VerifySignedFile(dir.File("copy.bin"), dir.File("key.pub")).ok);

    // A HEX image is converted into a private folder: another image beside it, named as the
    // conversion would be, is never replaced, and the output may even be that file.
    const Bytes other = test::RandomBytes(65536, 43);
    test::WriteBytes(dir.File("app.bin"), other);
    const std::string tmp = dir.File("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // TMPDIR points at a fresh folder, so the check at the end can see that the conversion left
    // nothing there.
    const std::string hexSign = "cd '" + dir.Path() + "' && TMPDIR='" + tmp + "' " + Sign() +
                                " --private key.pem --public key.pub --image app.hex --output ";
    EXPECT_EQ(test::RunCommand(hexSign + "app.sigx >/dev/null 2>&1"), 0);
    EXPECT_EQ(test::ReadBytes(dir.File("app.bin")), other);
    // 16 is the HEX file's data, not the 65536 bytes of app.bin, so the conversion neither read
    // nor wrote the file beside it.
    EXPECT_EQ(InspectSignedFile(dir.File("app.sigx")).imageLength, 16u);
    // Here app.bin is only the output. The image is app.hex, so app.bin is no input and replacing
    // it is allowed.
    EXPECT_EQ(test::RunCommand(hexSign + "app.bin >/dev/null 2>&1"), 0);
    EXPECT_TRUE(VerifySignedFile(dir.File("app.bin"), dir.File("key.pub")).ok);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the conversion's folder is gone

    // An empty image, or a HEX file whose records all lie below the image's base, makes a file
    // no chip takes: refused with the loader's reason, nothing written.
    test::WriteFile(dir.File("empty.bin"), "");
    test::WriteFile(dir.File("low.hex"),
                    ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
    // Both images must give exit 1, the same empty-file message and no output file.
    for (const char* image : {"empty.bin", "low.hex"}) {
        std::string out;
        EXPECT_EQ(test::RunCommand("cd '" + dir.Path() + "' && " + Sign() +
                                       " --private key.pem --public key.pub --image " + image +
                                       " --output empty.sigx 2>&1",
                                   &out),
                  1);
        EXPECT_EQ(out, "ov58xx-sign: The firmware file is empty: [" + std::string(image) + "]\n");
        EXPECT_FALSE(FileExists(dir.File("empty.sigx")));
    }
}

TEST(KeyFileMode, AKeyFileGroupOrOthersMayReadIsNamedWithItsMode) {
    KeyFiles& k = KeyFiles::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(1000, 43));
    test::WriteBytes(dir.File("key.pem"), test::ReadBytes(k.File("key.pem")));
    // Modes readable by the group or by others each give one warning naming the mode in octal.
    // 0600 and 0400 give none, and signing succeeds in all four cases.
    for (const auto& [mode, warning] : std::vector<std::pair<mode_t, std::string>>{
             {0644, "ov58xx-sign: warning: the private key file " + dir.File("key.pem") +
                        " may be read by others (mode 0644): chmod 600 it\n"},
             {0640, "ov58xx-sign: warning: the private key file " + dir.File("key.pem") +
                        " may be read by its group (mode 0640): chmod 600 it\n"},
             {0600, ""},
             {0400, ""}}) {
        ASSERT_EQ(::chmod(dir.File("key.pem").c_str(), mode), 0);
        std::string err;
        // Redirection order matters. 2>&1 first sends standard error to the captured pipe, then
        // >/dev/null drops standard output, so err holds only the warnings.
        EXPECT_EQ(test::RunCommand(Sign() + " --private '" + dir.File("key.pem") + "' --public '" +
                                       k.File("key.pub") + "' --image '" + dir.File("fw.bin") +
                                       "' --output '" + dir.File("fw.sig") + "' 2>&1 >/dev/null",
                                   &err),
                  0);
        // std::oct shows a failing mode in octal in the failure message.
        EXPECT_EQ(err, warning) << std::oct << mode;
    }
}

TEST(VerifyAfterWrite, AFileThatDoesNotVerifyIsRemovedAndSaysSo) {
    KeyFiles& k = KeyFiles::Get();
    test::TempDir dir;
    test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(2000, 44));
    SignRequest request;
    request.privateKeyPath = k.File("key.pem");
    // other.pub is the public key written into the file, while key.pem makes the signature.
    request.publicKeyPath = k.File("other.pub");
    request.firmwarePath = dir.File("fw.bin");
    request.outputPath = dir.File("fw.sigx");
    // sigx form, confirmed at the end by the form the verifier reports.
    request.sigxForm = true;
    // Signed with one key, the other's public key written and checked: the chip would refuse it.
    SigningKey key(k.File("key.pem"));
    DownloadLog noLog;
    try {
        // SignToFile must write the file, verify it, find the mismatch, delete it and throw.
        // Returning normally is itself a failure.
        SignToFile(request, key, PublicKeyParts(k.File("other.pub")), noLog);
        ADD_FAILURE() << "a file that does not verify was kept";
    } catch (const LoaderError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The signed file does not verify and was removed: the signature does not match "
                  "the image [" +
                      dir.File("fw.sigx") + "]");
    }
    EXPECT_FALSE(FileExists(dir.File("fw.sigx")));
    // With its own public key the same signing is kept.
    SignToFile(request, key, key.PublicKeyParts(), noLog);
    EXPECT_EQ(VerifySignedFile(dir.File("fw.sigx"), k.File("key.pub")).form, "sigx");
}

}  // namespace
}  // namespace ov
