// Any file handed to "ov58xx-job inspect" or "verify" (and so to a station's --job): the ZIP
// read entry by entry, the manifest parsed, the signature checked and the files unpacked.
// The key that signed the seeds (fuzz_seeds keeps it beside the corpus) is trusted, so inputs
// mutated past the signature (an unsigned manifest for inspect) reach the whole reader.
#include <unistd.h>

#include "fuzz_support.h"
#include "job/job_file.h"
#include "support/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = ov::fuzz::WorkDirectory();
    static const std::string trusted = [&] {
        const std::string seeds = ov::fuzz::JobSeedKey(false);
        if (::access(seeds.c_str(), R_OK) == 0) return seeds;
        ov::test::TestKey(2048).WritePem(dir + "private.pem", dir + "public.pem");
        return dir + "public.pem";
    }();
    const std::string path = dir + "input.ovjob";
    ov::fuzz::WriteInput(path, data, size);
    try {
        (void)ov::job::InspectJob(path);
    } catch (const ov::LoaderError&) {
    }
    try {
        (void)ov::job::OpenJob(path, {trusted});
    } catch (const ov::LoaderError&) {
    }
    return 0;
}
