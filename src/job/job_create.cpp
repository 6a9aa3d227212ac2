// Making a job: the image and additional files checked as the loader would use them, the
// settings' download choices, a signed manifest pinning every file, all in one ZIP.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>

#include "common/file_util.h"
#include "common/loader_error.h"
#include "image/download_file.h"
#include "image/file_digest.h"
#include "job/acceptance_pattern.h"
#include "job/job_file.h"
#include "job/job_signature.h"
#include "job/job_zip.h"
#include "log/log_system.h"
#include "log/text.h"
#include "session/download_request.h"
#include "settings/main_config.h"
#include "settings/settings.h"
#include "signing/output_guard.h"
#include "signing/pkcs11_token.h"
#include "signing/rsa_keys.h"
#include "signing/signing_key.h"

namespace ov::job {

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = LastPathSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const auto slash = LastPathSeparator(path);
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NowRfc3339() {
    const std::time_t now = std::time(nullptr);
    const std::tm tm = UtcCalendar(now);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The file's size and SHA-256 as they are now; create checks them once more in what it wrote.
void Pin(const std::string& path, std::string& sha256, std::uint64_t& size) {
    const auto measured = FileSize(path);
    if (!measured) throw LoaderError(ErrorKind::Image, "cannot read " + path, SystemCause(path));
    std::uint8_t digest[32];
    Sha256OfFile(path, digest);
    sha256 = HexBytesLower(digest, sizeof(digest));
    size = *measured;
}

// A pattern may name the identity's pools ("SN={serials}"): each chip's value takes its place.
void CheckAcceptance(const JobAcceptance& acceptance, const std::vector<std::string>& pools) {
    try {
        std::regex pattern(PatternForCheck(acceptance.pattern, pools), std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw LoaderError(
            ErrorKind::Run,
            "the acceptance pattern is not a regular expression: " + acceptance.pattern, e.what());
    }
    if (acceptance.baud <= 0 || acceptance.timeoutMs <= 0)
        throw LoaderError(ErrorKind::Run, "the acceptance baud rate and time must be above 0");
}

// The settings' download choices, time-outs and additional files.
void TakeSettings(const std::string& settingsPath, BaseDownloadFile& reader, JobManifest& m,
                  std::vector<std::string>& extraSources) {
    MainConfig config(settingsPath);
    if (!config.LoadWarning().empty()) throw LoaderError(ErrorKind::Settings, config.LoadWarning());
    const Settings settings = SettingsFrom(config);
    m.options = OptionsOf(settings);
    m.dataTimeoutMs = settings.dataTimeoutMs;
    m.handshakeTimeoutMs = settings.handshakeTimeoutMs;
    m.continuousDownload = settings.continuousDownload;
    // The loader's own reading of the entries, so a job holds what a run would send.
    reader.ParseExtraDownloadFiles(settingsPath);
    int n = 0;
    for (const auto& entry : reader.configuredExtras) {
        reader.CheckDownloadFileEntry(*entry);
        ++n;
        JobExtraFile extra;
        extra.eraseOnly = entry->eraseOnly != 0;
        extra.encrypted = entry->encrypted != 0;
        extra.address = entry->startAddress;
        extra.length = entry->length;
        if (!extra.eraseOnly) {
            // A HEX file goes in as written: the station converts it as the loader does.
            extra.file = "files/" + std::to_string(n) + "-" + BaseName(entry->sourcePath);
            Pin(entry->sourcePath, extra.sha256, extra.size);
        }
        extraSources.push_back(extra.eraseOnly ? "" : entry->sourcePath);
        m.extraFiles.push_back(extra);
    }
}

// A name beside the output no other writer uses; libzip creates the file only when it closes.
std::string TemporaryName(const std::string& output) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = output + ".tmp-";
        for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof(letters) - 1)];
        if (!FileExists(name)) return name;
    }
    throw LoaderError(ErrorKind::Run, "cannot find a temporary name beside " + output);
}

// The temporary job goes when create fails anywhere.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!kept_) RemoveFile(path_);
    }
    void Keep() { kept_ = true; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    bool kept_ = false;
};

// The identity record goes as the last additional file: its name must fit its fields, and its
// bytes must not fall on another additional file's.
void CheckIdentity(const IdentityLayout& layout, const std::string& layoutPath,
                   const JobManifest& m, const std::string& settingsPath) {
    if (const auto misfit = JobNameMisfit(layout, m.name))
        throw LoaderError(ErrorKind::Settings, layoutPath.empty()
                                                   ? "the identity layout's " + *misfit
                                                   : layoutPath + ": " + *misfit);
    const std::uint64_t start = layout.address, end = start + layout.size;
    for (std::size_t i = 0; i < m.extraFiles.size(); ++i) {
        const JobExtraFile& e = m.extraFiles[i];
        const std::uint64_t length = e.eraseOnly ? e.length : e.size;
        if (e.address < end && start < e.address + length) {
            char range[64];
            std::snprintf(range, sizeof(range), "0x%X to 0x%llX", static_cast<unsigned>(start),
                          static_cast<unsigned long long>(end - 1));
            throw LoaderError(ErrorKind::Settings, std::string("the identity record (") + range +
                                                       ") falls on additional file " +
                                                       std::to_string(i + 1) + " of the settings " +
                                                       settingsPath);
        }
    }
}

void SyncFile(const std::string& path, bool directory) {
    if (!SyncToDisk(path, directory))
        throw LoaderError(ErrorKind::Run, "cannot write " + path, SystemCause(path));
}

}  // namespace

void CreateJob(const JobInputs& in, const std::string& outputPath) {
    if (in.acceptance)
        CheckAcceptance(*in.acceptance,
                        in.identity ? in.identity->Pools() : std::vector<std::string>{});
    if (in.quota && *in.quota <= 0) throw LoaderError(ErrorKind::Run, "the quota must be above 0");
    if (!FileExists(in.imagePath))
        throw LoaderError(ErrorKind::Image, "the image does not exist: " + in.imagePath);
    const std::string settingsPath = in.settingsPath.empty() ? ConfigFilePath() : in.settingsPath;
    if (!in.settingsPath.empty() && !FileExists(settingsPath))
        throw LoaderError(ErrorKind::Settings, "the settings file does not exist: " + settingsPath);
    // The job replaces its output: an output that is one of its inputs would destroy it.
    std::vector<SigningInput> inputs = {{"the image", in.imagePath},
                                        {"the settings", settingsPath},
                                        {"the public key", in.publicKeyPath}};
    if (!IsPkcs11Uri(in.privateKeyPath)) inputs.push_back({"the private key", in.privateKeyPath});
    RefuseOutputAmongInputs(outputPath, inputs);
    SigningKey key(in.privateKeyPath, in.keySources);
    const PublicKey publicKey =
        in.publicKeyPath.empty() ? key.PublicKeyParts() : PublicKeyParts(in.publicKeyPath);
    const KeyPairResult keys = CheckKeyPair(key, publicKey);
    if (!keys.valid)
        throw LoaderError(ErrorKind::Key, "the keys " + in.privateKeyPath + " and " +
                                              (in.publicKeyPath.empty() ? "its token's public key"
                                                                        : in.publicKeyPath) +
                                              " are not one pair: " + keys.message);

    // The job packs a private copy, prepared as a run prepares it: an image the loader would
    // refuse makes no job, what is packed is what was checked, and a HEX image's conversion
    // writes nothing beside the operator's file.
    const PrivateFolder work("ov58xx-job");
    const std::string imageName = BaseName(in.imagePath);
    const std::string imageCopy = work.Path() + "/" + imageName;
    std::error_code copyError;
    if (!std::filesystem::copy_file(PathOf(in.imagePath), PathOf(imageCopy), copyError))
        throw LoaderError(ErrorKind::Image, "cannot read the image " + in.imagePath,
                          copyError.message());
    const auto image = CreateDownloadFile(imageCopy);
    if (image->ImageLength() == 0)
        throw LoaderError(ErrorKind::Image, EmptyImageText(in.imagePath));
    JobManifest m;
    m.name = in.name.empty() ? imageName.substr(0, imageName.rfind('.')) : in.name;
    m.version = in.version.empty() ? "1" : in.version;
    m.tool = OV_VERSION;
    m.created = NowRfc3339();
    // The public half the job is checked with before it is kept: the file given, or the token's.
    std::string publicPath = in.publicKeyPath;
    if (publicPath.empty()) {
        publicPath = work.Path() + "/signer.pub.pem";
        const std::string pem = key.PublicKeyPem();
        std::FILE* file = OpenFile(publicPath, "wb");
        const bool written = file && std::fwrite(pem.data(), 1, pem.size(), file) == pem.size();
        if (file) std::fclose(file);
        if (!written)
            throw LoaderError(ErrorKind::Run, "cannot write " + publicPath,
                              SystemCause(publicPath));
    }
    m.signerKey = PublicKeySha256(publicPath);
    m.image.file = "image/" + imageName;
    Pin(imageCopy, m.image.sha256, m.image.size);
    std::vector<std::string> extraSources;
    TakeSettings(settingsPath, *image, m, extraSources);
    m.stages = in.stages;
    m.variant = in.variant;
    m.quota = in.quota;
    m.acceptance = in.acceptance;
    if (in.identity) CheckIdentity(*in.identity, in.identityPath, m, settingsPath);
    m.identity = in.identity;
    m.schema = in.identity ? kIdentitySchema : 1;

    const std::string manifest = ManifestJson(m);
    const auto signature =
        key.SignPssSha256(std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    TemporaryFile temp(TemporaryName(outputPath));
    ZipWriter zip(temp.Path());
    zip.AddBytes("manifest.json", manifest);
    zip.AddBytes("manifest.sig", std::string(signature.begin(), signature.end()));
    zip.AddFile(m.image.file, imageCopy);
    for (std::size_t i = 0; i < m.extraFiles.size(); ++i)
        if (!m.extraFiles[i].file.empty()) zip.AddFile(m.extraFiles[i].file, extraSources[i]);
    zip.Close();

    // Opened as a station opens it: a file that changed while it was packed is caught here.
    try {
        OpenJob(temp.Path(), {publicPath});
    } catch (const LoaderError& e) {
        throw LoaderError(e.Kind(), outputPath + ": the job written does not check: " + e.what(),
                          e.Cause());
    }
    SyncFile(temp.Path(), false);
    if (!RenameOver(temp.Path(), outputPath))
        throw LoaderError(ErrorKind::Run, "cannot write " + outputPath, SystemCause(outputPath));
    temp.Keep();
    SyncFile(FolderOf(outputPath), true);
}

}  // namespace ov::job
