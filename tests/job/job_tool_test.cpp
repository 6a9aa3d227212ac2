/*
 * Runs the built ov58xx-job binary through a shell line and checks its exit status, stdout and
 * stderr for create, verify, inspect, pool and report. Each test gets a fresh temporary folder
 * holding a 4096-byte image and a settings file, which serves as the tool's home. Run fills out
 * and err for every call, and Create builds a create line signed with the suite's key pair "a".
 * Jobs are altered with libzip alone and checked with openssl, and pools are filled straight
 * through the ledger library. Bad arguments exit 2, unusable inputs exit 1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "job/job_test_support.h"
#include "ledger/database.h"
#include "ledger/pools.h"
#include "support/softhsm_token.h"

namespace ov {
namespace {

// ov58xx-job run as a script runs it: exit status, stdout and stderr apart.
class JobTool : public ::testing::Test {
  protected:
    // The home folder must exist before the settings file is written into it. The settings file
    // holds only its main section, so no trust folder is set.
    void SetUp() override {
        std::filesystem::create_directory(dir.File("home"));
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(4096, 7));
        test::WriteFile(dir.File("home/OVLoader.ini"), "[MainConfig Setting]\n");
    }

    // Stdout is cleared and stderr goes to a file that is read back, so out and err hold only this
    // call's output. LC_ALL=C fixes the wording of messages, and TMPDIR keeps the tool's temporary
    // files inside the test folder. args is pasted unquoted, so callers quote paths themselves.
    int Run(const std::string& args) {
        out.clear();
        const int status = test::RunCommand(
            "OV58XX_LOADER_HOME='" + dir.File("home") + "' TMPDIR='" + dir.Path() + "' LC_ALL=C '" +
                e2e::Bin("tools/job/ov58xx-job") + "' " + args + " 2>'" + dir.File("stderr") + "'",
            &out);
        err = test::ReadText(dir.File("stderr"));
        return status;
    }

    // extra comes after -o, so a test can add options or override the output with a later -o.
    std::string Create(const std::string& extra = "") {
        return "create -f '" + dir.File("fw.bin") + "' --private '" + keys.Private("a") +
               "' --public '" + keys.Public("a") + "' -o '" + job + "' " + extra;
    }

    test::TempDir dir;
    // Shared by every test, so the 2048-bit keys are made once per run.
    test::JobKeys& keys = test::JobKeys::Get();
    // The space in the name makes every test depend on quoting, both in the shell line and in the
    // tool's messages.
    const std::string job = dir.File("line 4.ovjob");
    std::string out, err;
};

TEST_F(JobTool, CreateVerifyInspectExitCodesAndLines) {
    // The acceptance baud rate is not given here; the 115200 that inspect reports later is the
    // value create chose.
    ASSERT_EQ(Run(Create("--name door --job-version 3.1 --quota 20 --stages 0000,7777 --variant 1 "
                         "--accept-pattern 'ready' --accept-ms 800")),
              0)
        << err;
    // The SHA-256 printed is that of the whole job file, as sha256sum prints it.
    EXPECT_EQ(out, job + ": created, signed with " + keys.Private("a") + " (SHA-256 " +
                       test::Sha256Sum(job) + ")\n");
    EXPECT_EQ(err, "");

    // The stranger's key comes first, so a trusted key that does not match must not end the
    // search; the output names the key that matched.
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("b") + "' --trust '" +
                  keys.Public("a") + "'"),
              0)
        << err;
    EXPECT_EQ(out, job + ": whole and signed by " + keys.Public("a") + " (door 3.1)\n");

    // A refusal prints nothing on stdout and exactly one line on stderr, starting with the tool's
    // name and the job path.
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("b") + "'"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("ov58xx-job: " + job + ": signed by a key that is not trusted", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // Without --trust, inspect reads the job but says the signature was not checked.
    EXPECT_EQ(Run("inspect '" + job + "'"), 0) << err;
    EXPECT_NE(out.find("not checked"), std::string::npos) << out;
    EXPECT_NE(out.find("chip stages:      0000, 7777"), std::string::npos) << out;
    EXPECT_NE(out.find("quota:            20 chips"), std::string::npos) << out;
    EXPECT_NE(out.find("a line matching /ready/ at 115200 baud within 800 ms"), std::string::npos)
        << out;

    EXPECT_EQ(Run("inspect --json '" + job + "'"), 0) << err;
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["sha256"], test::Sha256Sum(job));
    EXPECT_EQ(j["signature_checked"], false);
    EXPECT_EQ(j["manifest"]["name"], "door");
    EXPECT_EQ(j["manifest"]["image"]["sha256"], test::Sha256Sum(dir.File("fw.bin")));
    EXPECT_EQ(j["manifest"]["chip"]["variant"], 1);

    // A changed job: refused by verify, and inspect still shows it.
    auto entries = test::ReadZip(job);
    // Flipping bit 0x20 of byte 5 changes the image's SHA-256, so verify names that entry. inspect
    // still exits 0, because it does not judge the job.
    test::EntryNamed(entries, "image/fw.bin").data[5] ^= 0x20;
    test::WriteZip(job, entries);
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("a") + "'"), 1);
    EXPECT_EQ(err,
              "ov58xx-job: " + job + ": the SHA-256 of image/fw.bin differs from the manifest's\n");
    EXPECT_EQ(Run("inspect '" + job + "'"), 0);

    // Forged texts never reach the terminal raw: a name with an escape sequence and a line of
    // its own (inspect), an entry's name in a refusal (verify).
    const auto made = test::ReadZip(job);
    auto forged = made;
    std::string& manifest = test::EntryNamed(forged, "manifest.json").data;
    // Replaces "door", six characters with its quotes, by a JSON string holding an escape sequence
    // and a newline. inspect must print them as the literal \x1b and \n, and no raw ESC byte may
    // appear anywhere.
    manifest.replace(manifest.find("\"door\""), 6, "\"door\\u001b[2J\\nsigned: yes\"");
    test::WriteZip(job, forged);
    EXPECT_EQ(Run("inspect '" + job + "'"), 0) << err;
    EXPECT_NE(out.find("name:             door\\x1b[2J\\nsigned: yes\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // made was read after the image was altered, so every forged copy below also carries the
    // changed image.
    forged = made;
    // An entry name with CR LF must show escaped in verify's refusal, which stays a single line.
    forged.push_back({"files/9-x\r\nforged: yes", "x"});
    test::WriteZip(job, forged);
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("a") + "'"), 1);
    EXPECT_NE(err.find("files/9-x\\r\\nforged: yes"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // A manifest nesting 100,000 arrays in a few kilobytes: refused by name, no crash.
    forged = made;
    // Inserted right after the manifest's opening brace: a key "x" holding 100,000 nested arrays,
    // against a limit of 100 levels.
    test::EntryNamed(forged, "manifest.json")
        .data.insert(1, "\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ",");
    test::WriteZip(job, forged);
    EXPECT_EQ(Run("inspect '" + job + "'"), 1);
    EXPECT_EQ(err, "ov58xx-job: " + job +
                       ": manifest.json nests arrays and objects deeper than 100 levels\n");
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("a") + "'"), 1);
    // verify also refuses the changed manifest, and its message only has to start with the given
    // text.
    EXPECT_EQ(err.rfind("ov58xx-job: " + job + ": manifest.json does not verify", 0), 0u) << err;
}

// With no --trust and no trust folder in the settings, verify exits 2 as for a bad argument.
// TrustFolder=trusted is resolved under the loader home. "fw 1" is the name and version create
// chose without --name and --job-version.
TEST_F(JobTool, TrustFolderOfTheSettingsWhenNoKeyIsGiven) {
    ASSERT_EQ(Run(Create()), 0) << err;
    EXPECT_EQ(Run("verify '" + job + "'"), 2);
    EXPECT_NE(err.find("no key is trusted: give --trust KEY.pem"), std::string::npos) << err;
    std::filesystem::create_directory(dir.File("home/trusted"));
    std::filesystem::copy_file(keys.Public("a"), dir.File("home/trusted/line.pem"));
    test::WriteFile(dir.File("home/OVLoader.ini"),
                    "[MainConfig Setting]\n[Factory]\nTrustFolder=trusted\n");
    EXPECT_EQ(Run("verify '" + job + "'"), 0) << err;
    EXPECT_EQ(out,
              job + ": whole and signed by " + dir.File("home/trusted/line.pem") + " (fw 1)\n");
}

// Every line below exits 2, including create options out of range, and none of them may leave a
// job behind.
TEST_F(JobTool, RefusedInputsAndArguments) {
    // Arguments: 2, with the usage.
    EXPECT_EQ(Run(""), 2);
    EXPECT_EQ(Run("publish x.ovjob"), 2);
    EXPECT_NE(err.find("unknown subcommand: publish"), std::string::npos);
    EXPECT_EQ(Run("report x.ovjob"), 2);
    EXPECT_NE(err.find("report takes no file name: x.ovjob"), std::string::npos) << err;
    EXPECT_EQ(Run("verify"), 2);
    EXPECT_EQ(Run("verify a.ovjob b.ovjob --trust k.pem"), 2);
    EXPECT_EQ(Run("inspect a.ovjob --frobnicate"), 2);
    EXPECT_EQ(Run(Create("--stages 0000,777")), 2);
    EXPECT_EQ(Run(Create("--quota 0")), 2);
    EXPECT_EQ(Run(Create("--accept-ms 100")), 2);
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "'"), 2);
    // --help is no error: it exits 0 with the usage on stdout.
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(out.find("ov58xx-job verify JOB.ovjob --trust PUB.pem"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(job));

    // Inputs the tool cannot use: 1, one line, nothing written.
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + keys.Private("a") +
                  "' --public '" + keys.Public("b") + "' -o '" + job + "'"),
              1);
    // Private key "a" with public key "b" is refused as a mismatched pair before anything is
    // written.
    EXPECT_NE(err.find("are not one pair"), std::string::npos) << err;
    // An unbalanced pattern is an unusable input (exit 1), not an argument error.
    EXPECT_EQ(Run(Create("--accept-pattern '(('")), 1);
    EXPECT_NE(err.find("the acceptance pattern is not a regular expression"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(job));
    // A raw firmware file handed to verify is reported as not a job file.
    EXPECT_EQ(Run("verify '" + dir.File("fw.bin") + "' --trust '" + keys.Public("a") + "'"), 1);
    EXPECT_NE(err.find("not a job file"), std::string::npos) << err;
    EXPECT_EQ(Run("inspect '" + dir.File("none.ovjob") + "'"), 1);
    // An empty image makes no job (no station would take it), with the loader's reason.
    test::WriteFile(dir.File("empty.bin"), "");
    EXPECT_EQ(Run("create -f '" + dir.File("empty.bin") + "' --private '" + keys.Private("a") +
                  "' --public '" + keys.Public("a") + "' -o '" + job + "'"),
              1);
    // The whole stderr is this one line, with the path in brackets.
    EXPECT_EQ(err, "ov58xx-job: The firmware file is empty: [" + dir.File("empty.bin") + "]\n");
    EXPECT_FALSE(std::filesystem::exists(job));
}

// The ledger's pools made, shown and retired from the command line, and a job asking for an
// identity checked against them.
TEST_F(JobTool, PoolsAndAJobAskingForAnIdentity) {
    // A SQLite ledger file in the test folder; on carries it to every pool command.
    const std::string url = "sqlite:" + dir.File("ledger.db");
    const std::string on = " --ledger '" + url + "'";
    // The format pads the number to 8 digits, so the sequence 1-20 gives OV58-00000001 to
    // OV58-00000020, 20 values.
    ASSERT_EQ(Run("pool add serials --sequence 1-20 --format 'OV58-{:08}'" + on), 0) << err;
    EXPECT_EQ(out, "pool serials added to the ledger " + url +
                       ": sequence 1-20, OV58-{:08} (OV58-00000001 to OV58-00000020), 20 values\n");
    // 70:B3:D5:12:30:00 to 70:B3:D5:12:3F:FF spans 0x1000 = 4096 addresses. At 2 per chip that
    // gives 2048 values, as pool list shows later.
    ASSERT_EQ(Run("pool add macs --mac 70:B3:D5:12:30:00-70:B3:D5:12:3F:FF --per-chip 2" + on), 0)
        << err;
    test::WriteFile(dir.File("keys.txt"), "K-1\nK-2\nK-1\n");
    // The import fails at the first repeat and names both lines; no keys pool is made.
    EXPECT_EQ(Run("pool add keys --import '" + dir.File("keys.txt") + "'" + on), 1);
    EXPECT_EQ(err, "ov58xx-job: " + dir.File("keys.txt") +
                       ", line 3: repeats the value of line 1 (K-1)\n");
    // A second pool with an existing name is refused as an input (exit 1).
    EXPECT_EQ(Run("pool add serials --sequence 1-5 --format '{}'" + on), 1);
    EXPECT_EQ(err, "ov58xx-job: The ledger " + url + ": it has a pool serials already\n");
    // These two are argument errors (exit 2): this format, and a sequence given together with a
    // MAC range.
    EXPECT_EQ(Run("pool add sn --sequence 1-5 --format 'SN{:x}'" + on), 2);
    EXPECT_EQ(Run("pool add sn --sequence 1-5 --mac 70:B3:D5:12:30:00-70:B3:D5:12:3F:FF" + on), 2);
    EXPECT_EQ(Run("pool show nothing" + on), 1);
    EXPECT_EQ(err, "ov58xx-job: The ledger " + url + ": it has no pool nothing\n");

    // Writes a 64-byte identity layout at 0x1FF0000 and returns the --identity option for it.
    // Field 1 takes a value of the given pool, in the given width at byte 0. The macs value sits
    // at byte 20, the CSN at 32, the time at 38 and the CRC-32 at 60.
    const auto layout = [&](const std::string& name, int width, const std::string& pool) {
        test::WriteFile(
            dir.File(name),
            R"({"address": "0x1FF0000", "size": 64, "fields": [{"at": 0, "kind": "value", "pool": ")" +
                pool + R"(", "width": )" + std::to_string(width) +
                R"(}, {"at": 20, "kind": "value", "pool": "macs"}, {"at": 32, "kind": "csn"},
                            {"at": 38, "kind": "time"}, {"at": 60, "kind": "crc32"}]})");
        return " --identity '" + dir.File(name) + "'";
    };
    // Width 13 fits exactly: "OV58-" plus 8 digits is 13 bytes.
    ASSERT_EQ(Run(Create(layout("fits.json", 13, "serials") + on)), 0) << err;
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + keys.Public("a") + "'"), 0) << err;
    EXPECT_EQ(Run("inspect '" + job + "'"), 0);
    // inspect pads the address to eight hex digits.
    EXPECT_NE(out.find("identity:         64 bytes at 0x01FF0000, the last additional file\n"
                       "    at 0     13 bytes: value of pool serials\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Run("inspect --json '" + job + "'"), 0);
    const auto manifest = nlohmann::json::parse(out)["manifest"];
    EXPECT_EQ(manifest["schema"], 2);  // a station that cannot write it refuses the job
    // The macs field was given no width and keeps none in the manifest; the station fills it in.
    EXPECT_EQ(manifest["identity"]["fields"][1],
              nlohmann::json::parse(R"({"at": 20, "kind": "value", "pool": "macs"})"));
    // Without the ledger the widths wait for the station; with it a value too long is refused.
    const std::string other = " -o '" + dir.File("other.ovjob") + "'";
    EXPECT_EQ(Run(Create(layout("narrow.json", 12, "serials")) + other), 0) << err;
    // With the ledger given, 12 bytes are checked against the longest serial, 13 bytes, and
    // refused.
    EXPECT_EQ(Run(Create(layout("narrow.json", 12, "serials") + on) + other), 1);
    EXPECT_EQ(err, "ov58xx-job: " + dir.File("narrow.json") +
                       ": field 1 (value of pool serials at 0, 12 bytes) cannot hold the values of "
                       "pool serials: its longest value takes 13 bytes\n");
    EXPECT_EQ(Run(Create(layout("nothing.json", 13, "nothing") + on) + other), 1);
    EXPECT_EQ(err, "ov58xx-job: The ledger " + url + ": it has no pool nothing\n");
    // A width of 21 at byte 0 runs to byte 21 and overlaps the macs field at 20. Fields are
    // numbered from 1, and the macs field is reported as 12 bytes.
    EXPECT_EQ(Run(Create(layout("overlap.json", 21, "serials")) + other), 1);
    EXPECT_NE(err.find("field 2 (value of pool macs at 20, 12 bytes) overlaps field 1"),
              std::string::npos)
        << err;
    // --ledger without --identity is an argument error.
    EXPECT_EQ(Run(Create(on)), 2);  // --ledger goes with --identity

    // 19 of 20 serials bound to chips: shown per station, with the warning.
    {
        // Takes values straight through the ledger library, bypassing the tool, in one
        // transaction. Chip n gets CSN 0000000000 followed by 10+n, so chip 3 is 000000000013,
        // with run n and attempt 1. The report below expects that chip to hold OV58-00000003, the
        // third value.
        const auto db = ledger::OpenDatabase(url);
        ledger::Transaction transaction(*db, 1);
        for (int chip = 1; chip <= 19; ++chip)
            ledger::TakeValue(*db, "serials",
                              {"0000000000" + std::to_string(10 + chip), "station-a",
                               std::string(64, 'a'), chip, 1, "2027-01-15T08:00:00.000Z"});
        transaction.Commit();
    }
    EXPECT_EQ(Run("pool show serials" + on), 0) << err;
    EXPECT_NE(out.find("  size 20, used 19 (reserved 19), free 1, leased 0\n"
                       "  station station-a: used 19, leased 0\n"),
              std::string::npos)
        << out;
    // One value left of 20 is 5 %, under the 10 % threshold, so show warns on stderr and still
    // exits 0.
    EXPECT_EQ(err, "ov58xx-job: warning: pool serials has under 10 % left (1 of 20 left)\n");
    EXPECT_EQ(Run("pool list" + on), 0) << err;
    // Columns: size, used, free, leased. The macs pool has 2048 free values and none used.
    EXPECT_NE(out.find("macs     mac             2048         0      2048       0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("serials  sequence          20        19         1       0  under 10 % "
                       "left\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Run("report --value OV58-00000003" + on), 0) << err;
    EXPECT_NE(out.find("reserved by chip 000000000013 at station-a (run 3, attempt 1)"),
              std::string::npos)
        << out;
    // --value and --csn together are an argument error.
    EXPECT_EQ(Run("report --value OV58-00000003 --csn 000000000013" + on), 2);
    EXPECT_EQ(Run("pool retire serials" + on), 0) << err;
    EXPECT_EQ(Run("pool list" + on), 0);
    // After retiring, the serials row reports its 20 values as retired.
    EXPECT_NE(out.find("       1       0  retired 20"), std::string::npos) << out;
}

// The release key in a token, or in an encrypted file: the job is signed there, the PIN and the
// pass phrase come from their sources, and a station trusting the key's public half takes it.
TEST_F(JobTool, JobsSignedWithATokenOrAnEncryptedKeyVerify) {
    // One SoftHSM token for the whole suite. Only the token URI and a PIN file are given, with no
    // --public.
    test::SoftHsm& hsm = test::SoftHsm::Get();
    ASSERT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + hsm.Uri(2048) +
                  "?module-path=" + test::kSoftHsm + "' --pin-source file:" + hsm.dir.File("pin") +
                  " -o '" + job + "'"),
              0)
        << err;
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + hsm.Public(2048) + "'"), 0) << err;
    // The signature checked with openssl alone, over the manifest's bytes.
    const auto entries = test::ReadZip(job);
    std::string check;
    for (const auto& e : entries)
        if (e.name == "manifest.json")
            test::WriteFile(dir.File("m.json"), e.data);
        else if (e.name == "manifest.sig")
            test::WriteFile(dir.File("m.sig"), e.data);
    // openssl alone checks manifest.sig over the manifest.json bytes with RSA-PSS, SHA-256 and a
    // 32-byte salt, so the signature covers that entry only.
    EXPECT_EQ(test::RunCommand("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt "
                               "rsa_pss_saltlen:32 -verify '" +
                                   hsm.Public(2048) + "' -signature '" + dir.File("m.sig") + "' '" +
                                   dir.File("m.json") + "' 2>&1",
                               &check),
              0)
        << check;

    // A wrong PIN: one line, nothing written.
    std::filesystem::remove(job);
    // The job was removed just before, so the existence check below shows that the failed run
    // wrote nothing.
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + hsm.Uri(2048) +
                  "?module-path=" + test::kSoftHsm +
                  "' --pin-source file:" + hsm.dir.File("wrong-pin") + " -o '" + job + "'"),
              1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(job));

    // An encrypted key file, its pass phrase from the environment.
    test::RunCommand("openssl pkey -in '" + hsm.Private(2048) +
                     "' -aes256 -passout pass:s3cret -out '" + dir.File("enc.pem") + "'");
    ::chmod(dir.File("enc.pem").c_str(), 0600);
    // The variable is unset, and the refusal names it.
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + dir.File("enc.pem") +
                  "' --public '" + hsm.Public(2048) + "' --pass env:JOB_PASS -o '" + job + "'"),
              1);  // the variable is not set
    EXPECT_NE(err.find("JOB_PASS"), std::string::npos) << err;
    ::setenv("JOB_PASS", "s3cret", 1);
    // setenv changes this test process, and the tool inherits it through the shell. It is unset
    // afterwards so later tests do not see it.
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + dir.File("enc.pem") +
                  "' --public '" + hsm.Public(2048) + "' --pass env:JOB_PASS -o '" + job + "'"),
              0)
        << err;
    ::unsetenv("JOB_PASS");
    EXPECT_EQ(Run("verify '" + job + "' --trust '" + hsm.Public(2048) + "'"), 0) << err;

    // The output is never one of the inputs.
    const auto image = test::ReadBytes(dir.File("fw.bin"));
    // Using the image as the output is refused before writing, and the image stays byte for byte
    // the same.
    EXPECT_EQ(Run("create -f '" + dir.File("fw.bin") + "' --private '" + keys.Private("a") +
                  "' --public '" + keys.Public("a") + "' -o '" + dir.File("fw.bin") + "'"),
              1);
    EXPECT_NE(err.find("the image"), std::string::npos) << err;
    EXPECT_EQ(test::ReadBytes(dir.File("fw.bin")), image);
}

}  // namespace
}  // namespace ov
