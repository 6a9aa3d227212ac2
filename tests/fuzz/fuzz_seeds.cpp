// Writes a starting corpus for each fuzzer: well-formed inputs the mutations start from, so
// they reach past the first checks (tags, lengths, CRCs, the handshake) at once.
//   fuzz_seeds DIRECTORY
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "fuzz_support.h"
#include "job/job_file.h"
#include "ledger/attempt.h"
#include "log/json.h"
#include "protocol/frame.h"
#include "support/session_driver.h"
#include "support/test_keys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the value's low `bytes` bytes, lowest first (little-endian), so `Put(out, 0x02000000,
// 4)` adds 00 00 00 02.
void Put(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Puts the kind byte in front of a whole file; `main` uses 0 for HEX text, 1 for a ".sig", 2 for a
// ".sigx", 3 for a ".sigx" with the extra table and 4 for raw bytes.
Bytes Tagged(std::uint8_t kindByte, const Bytes& file) {
    Bytes out{kindByte};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// A ".sigx" followed by a table of two additional files: one with data, one erase-only.
Bytes WithExtraTable(Bytes sigx) {
    Bytes table = {0xAA, 0x04, 0, 0, 0, 0, 2};
    // The first record carries data: two leading bytes, address 0x02000000, length 20, then
    // exactly those 20 bytes (0 to 19), so its length field matches what follows.
    Bytes first = {0, 0};
    Put(first, 0x02000000, 4);
    Put(first, 20, 4);
    for (int i = 0; i < 20; ++i) first.push_back(static_cast<std::uint8_t>(i));
    // The second record names address 0x03000000 and 4096 bytes but no data bytes follow it, as
    // the erase-only entry.
    Bytes second = {1, 0};
    Put(second, 0x03000000, 4);
    Put(second, 4096, 4);
    sigx.insert(sigx.end(), table.begin(), table.end());
    // Each record goes out as its tag high byte first, then its size in four little-endian bytes,
    // then the record; the first is 2+4+4+20 = 30 bytes, the second 10.
    for (const auto& [tag, record] : {std::pair{0xAA05u, first}, std::pair{0xAA06u, second}}) {
        sigx.push_back(static_cast<std::uint8_t>(tag >> 8));
        sigx.push_back(static_cast<std::uint8_t>(tag));
        Put(sigx, record.size(), 4);
        sigx.insert(sigx.end(), record.begin(), record.end());
    }
    return sigx;
}

// The chip's replies of one whole download, in the chip-replies fuzzer's form.
Bytes RecordedReplies(const std::string& image) {
    // The engine is set up exactly as the chip-replies fuzzer sets it up, so the recorded replies
    // drive the same path when fed back.
    ov::fuzz::NullObserver quiet;
    ov::ProgressView view(&quiet);
    ov::DownloadLog noLog;
    ov::ProtocolEngine engine;
    engine.Init(image, "", &view, noLog, ov::DownloadOptions{});
    ov::sim::BootLoaderSim chip{ov::sim::SimConfig{}};
    // Replies are queued in the order the chip sends them; garbage sends are left out, since the
    // fuzzer builds whole frames itself.
    std::deque<Bytes> replies;
    auto take = [&](const std::vector<ov::sim::SimAction>& actions) {
        for (const auto& a : actions)
            if (a.kind == ov::sim::SimAction::Send && !a.garbage) replies.push_back(a.bytes);
    };
    // The engine's sync pattern opens the exchange; the chip's answer to it seeds the queue.
    take(chip.Receive(engine.SyncPattern().data(), engine.SyncPattern().size()));
    Bytes out;
    while (!replies.empty()) {
        const Bytes reply = replies.front();
        replies.pop_front();
        // The fuzzer makes the step from `1 + flags % 7`, so `reply[1] - 1` gives it back (step 3
        // gives flags 2, and 1 + 2 % 7 is 3); flag 0x08 stays clear. The two length bytes, the
        // body and the reply's own CRC are copied after it.
        out.push_back(static_cast<std::uint8_t>(reply[1] - 1));
        out.insert(out.end(), reply.begin() + 2, reply.end());
        const ov::EngineResult r = engine.OnFrame(reply);
        // Stops where the fuzzer stops, once the engine leaves Continue and Wait; the reply that
        // ended it is already recorded.
        if (r.outcome != ov::Outcome::Continue && r.outcome != ov::Outcome::Wait) break;
        // Only a frame the engine produced goes to the chip, and each reply it answers with
        // becomes the next input.
        if (r.frame) take(chip.Receive(r.frame, r.frameSize));
    }
    return out;
}

// A whole download as the line brings it: each reply whole after a short silence, or, noisy,
// behind a false header and in two pieces.
Bytes ReceivedLine(const std::string& image, bool noisy) {
    // The driver runs one whole download against a default simulator; `driver.received` then holds
    // the chip's replies in order.
    ov::test::SessionDriver driver{ov::sim::SimConfig{}};
    ov::DownloadRequest request;
    request.imagePath = image;
    driver.Run(request, 60000);
    Bytes out;
    for (const Bytes& reply : driver.received) {
        if (noisy) {
            // Each record is a lead byte, a count that fits one byte, then that many bytes; here
            // the noise goes first as its own record with lead byte 1.
            const Bytes noise = {0xAA, 0x05, 0x40, 0x00};
            out.insert(out.end(), {1, static_cast<std::uint8_t>(noise.size())});
            out.insert(out.end(), noise.begin(), noise.end());
        }
        // Noisy, a reply is cut at its half (11 bytes give 5 then 6); otherwise it stays whole.
        // Either way a piece is capped at 255, so 600 bytes become 255, 255, 90.
        const std::size_t half = noisy ? reply.size() / 2 : reply.size();
        for (std::size_t at = 0; at < reply.size();) {
            const std::size_t n = std::min<std::size_t>(at == 0 ? half : reply.size() - at, 255);
            // Lead byte 150 marks only the later pieces of a noisy reply; every other piece gets
            // 2.
            out.push_back(static_cast<std::uint8_t>(noisy && at > 0 ? 150 : 2));
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(at),
                       reply.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
    }
    return out;
}

// Jobs as ov58xx-job create makes them (an image with an additional HEX file and an erase-only
// range, every member of the manifest set), signed by the key kept beside the corpus.
void JobSeeds(const std::string& root, const ov::test::TempDir& work) {
    ::setenv("OV_FUZZ_CORPUS", root.c_str(), 1);
    // The key pair is kept beside the corpus through the variable set above. It is made only when
    // either file can't be read, so reruns reuse it and jobs signed earlier stay valid under it.
    const std::string privateKey = ov::fuzz::JobSeedKey(true);
    const std::string publicKey = ov::fuzz::JobSeedKey(false);
    if (::access(privateKey.c_str(), R_OK) != 0 || ::access(publicKey.c_str(), R_OK) != 0)
        ov::test::TestKey(2048).WritePem(privateKey, publicKey);
    ov::test::WriteBytes(work.File("a.hex"),
                         Text(":020000040100F9\r\n:04000000DEADBEEFC4\r\n:00000001FF\r\n"));
    ov::test::WriteBytes(
        work.File("job.ini"),
        Text("[MainConfig Setting]\r\nExtraDownloadFile1Info=" + work.File("a.hex") +
             "|0|0|1000000|0\r\nExtraDownloadFile2Info=|1|0|1010000|10000\r\n"));
    // The image `fw.bin` must already be in `work`; `main` writes it before calling this.
    ov::job::JobInputs in;
    in.imagePath = work.File("fw.bin");
    in.settingsPath = work.File("job.ini");
    in.privateKeyPath = privateKey;
    in.publicKeyPath = publicKey;
    in.stages = {0x0000, 0x7777};
    in.variant = 1;
    in.quota = 10;
    in.acceptance = ov::job::JobAcceptance{115200, "^app v[0-9]+", 3000};
    ov::job::CreateJob(in, root + "/job_files/whole.ovjob");
    // The second job uses bare settings and drops the acceptance block, so both shapes of a job
    // are seeded.
    ov::test::WriteBytes(work.File("plain.ini"), Text("[MainConfig Setting]\r\n"));
    in.settingsPath = work.File("plain.ini");
    in.acceptance.reset();
    ov::job::CreateJob(in, root + "/job_files/plain.ovjob");
}

}  // namespace

int main(int argc, char** argv) {
    // Any count other than one directory argument prints the usage and returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string root = argv[1];
    // The empty entry creates the root first, then each sub-folder; results are ignored, so
    // folders that already exist are fine, but the root's parent must exist.
    for (const char* sub : {"", "/image_files", "/settings", "/chip_replies", "/signed_inspect",
                            "/received_bytes", "/ledger", "/job_files"})
        ::mkdir((root + sub).c_str(), 0755);
    ov::test::TempDir work;
    const std::string image = work.File("fw.bin");
    ov::test::WriteBytes(image, ov::test::RandomBytes(3000, 7));
    // One key signs both images: a ".sig" without the extra form, and a ".sigx" with SHA-512.
    const ov::test::TestKey key(2048);
    ov::test::MakeSignedImage(key, image, work.File("fw.sig"), false);
    ov::test::MakeSignedImage(key, image, work.File("fw.sigx"), true, ov::kDigestSha512);
    const Bytes sig = ov::test::ReadBytes(work.File("fw.sig"));
    const Bytes sigx = ov::test::ReadBytes(work.File("fw.sigx"));
    const Bytes hex = Text(
        ":10000000000102030405060708090A0B0C0D0E0F78\n:020000040100F9\n:0402000011223344FA\n:"
        "00000001FF\n");

    const std::string files = root + "/image_files/";
    ov::test::WriteBytes(files + "hex", Tagged(0, hex));
    ov::test::WriteBytes(files + "sig", Tagged(1, sig));
    ov::test::WriteBytes(files + "sigx", Tagged(2, sigx));
    ov::test::WriteBytes(files + "sigx_1", Tagged(3, WithExtraTable(sigx)));
    ov::test::WriteBytes(files + "bin", Tagged(4, ov::test::RandomBytes(1500, 8)));

    ov::test::WriteBytes(root + "/settings/extras.ini",
                         Text("[MainConfig Setting]\r\nCom=USB\r\n"
                              "ExtraDownloadFile1Info=@/a.hex|0|0|1000000|0\r\n"
                              "ExtraDownloadFile2Info=|1|0|1010000|10000\r\n"
                              "ExtraDownloadFile3Info=@/a.bin|0|1|2000000|0\r\n"));

    ov::test::WriteBytes(root + "/chip_replies/download", RecordedReplies(image));
    ov::test::WriteBytes(root + "/received_bytes/download", ReceivedLine(image, false));
    ov::test::WriteBytes(root + "/received_bytes/noisy", ReceivedLine(image, true));
    ov::test::WriteBytes(root + "/signed_inspect/sig", sig);
    ov::test::WriteBytes(root + "/signed_inspect/sigx", sigx);

    // The ledger's fuzzer: a byte for what follows (0 a URL, 1 report rows, 2 a chip's history,
    // 3 an end as ov58xx-job load reads it), then the input.
    const std::string ledger = root + "/ledger/";
    // Each URL seed starts with selector byte 0, followed by the text as given.
    ov::test::WriteBytes(ledger + "url",
                         Text(std::string(1, '\0') + "postgresql://line:s3cretPW@db:5432/ledger"));
    ov::test::WriteBytes(ledger + "url-broken",
                         Text(std::string(1, '\0') + "postgresql://line:s3cretPW@[::1:1/ledger"));
    ov::test::WriteBytes(
        ledger + "url-parameter",
        Text(std::string(1, '\0') + "postgres:///ledger?host=/run/db&user=line&password=s3cret"));
    ov::ledger::Attempt a;
    a.uid = "0123456789abcdef0123456789abcdef";
    a.time = "2027-01-15T08:00:01.125Z";
    a.station = "station-a";
    a.slot = "usb-1.2:1.0";
    a.port = "/dev/ttyACM0";
    a.run = 1;
    a.attempt = 1;
    a.csn = "0000000000c1";
    a.esn = std::string(32, 'f');
    a.stage = "1111";
    a.imageSha256 = std::string(64, 'e');
    a.jobName = "widget-fw";
    a.jobVersion = "1.4.2";
    a.jobSha256 = std::string(64, 'a');
    a.outcome = ov::RunOutcome::Verified;
    a.code = 200;
    a.message = "File downloaded successfully !";
    a.bytes = 65536;
    a.seconds = 1.5;
    a.bytesPerSecond = 43690.7;
    std::string rows;
    // The three rows differ only in the outcome column; each has twenty tab-separated fields, with
    // the message shortened to "m".
    for (const char* outcome : {"ok", "failed", "refused"})
        rows += a.uid + "\t" + a.time + "\t" + a.station + "\t" + a.slot + "\t" + a.port +
                "\t1\t1\t" + a.csn + "\t" + a.esn + "\t" + a.stage + "\t" + a.imageSha256 + "\t" +
                a.jobName + "\t" + a.jobVersion + "\t" + a.jobSha256 + "\t" + outcome +
                "\t200\tm\t65536\t1.5\t43690.7\n";
    ov::test::WriteBytes(ledger + "rows", Text("\1" + rows));
    ov::test::WriteBytes(ledger + "history", Text("\2" + rows));
    // The end seed is the attempt rendered as JSON, behind selector byte 3.
    ov::test::WriteBytes(ledger + "end", Text("\3" + ov::DumpJson(ov::ledger::AttemptRecord(a))));
    // Job seeds come last, since they sign the `fw.bin` already written into `work`.
    JobSeeds(root, work);
    return 0;
}
