/*
 * Ties the operator's shift to the loader core and a toolkit-neutral face: choosing, dropping and
 * remembering files, opening and leaving signed jobs, and following each run. Choices go through
 * Choose, which enforces the running lock, adds the path to the field's recent files and saves the
 * shift's settings. RunStarts, Progress and RunEnds are expected in that order, and runActive_
 * makes Progress and RunEnds ignore calls outside a run. RunEnds updates the counters, the pace
 * line, the title and the end signal.
 */
#include "window/bench_shift.h"

#include "common/loader_error.h"
#include "ui/bench_texts.h"
#include "ui/dialog_template.h"

namespace ov {

namespace {

constexpr int kPaceEveryMs = 250;  // the pace is redrawn at most this often

}  // namespace

// Built once on first use, and FileFieldOf searches it.
const std::vector<FileField>& FileFields() {
    static const std::vector<FileField> fields = {
        {ctl::kDownloadImageStatic, ctl::kBrowseDownloadImage, RecentField::DownloadImage},
        {ctl::kSignImageStatic, ctl::kBrowseSignImage, RecentField::SignImage},
        {ctl::kPrivateKeyStatic, ctl::kBrowsePrivateKey, RecentField::PrivateKey},
        {ctl::kPublicKeyStatic, ctl::kBrowsePublicKey, RecentField::PublicKey},
    };
    return fields;
}

const FileField* FileFieldOf(int id) {
    for (const FileField& f : FileFields())
        if (f.field == id || f.button == id) return &f;
    return nullptr;
}

BenchShift::BenchShift(LoaderCore& core, const Controls& controls, EventHost& host, ShiftFace& face,
                       Language language)
    : core_(core),
      controls_(controls),
      host_(host),
      face_(face),
      language_(language),
      bench_(ReadBenchSettings(core.SettingsPath())) {
    ShowCounters();
}

BenchShift::~BenchShift() = default;

void BenchShift::Choose(int field, const std::string& path) {
    const FileField* f = FileFieldOf(field);
    // Unknown controls and empty paths are ignored without any message.
    if (f == nullptr || path.empty()) return;
    switch (f->field) {
        case ctl::kDownloadImageStatic:
            // The download field cannot change during a run. A job file chosen here opens the job
            // instead, and any other image first leaves an open job.
            if (core_.Running()) return;
            if (IsJobFile(path)) {
                OpenJobFile(path);
                return;
            }
            LeaveJob();
            core_.ChooseDownloadImage(path);
            break;
        case ctl::kSignImageStatic:
            core_.ChooseSignImage(path);
            break;
        case ctl::kPrivateKeyStatic:
            core_.ChoosePrivateKey(path);
            break;
        case ctl::kPublicKeyStatic:
            core_.ChoosePublicKey(path);
            // A key that does not open is not shown, and not remembered.
            if (controls_.Text(ctl::kPublicKeyStatic) != path) return;
            break;
    }
    // Each choice that reaches this point joins the field's recent files, and the settings are
    // written at once.
    AddRecentFile(bench_.Recent(f->recent), path);
    SaveBench();
}

void BenchShift::Drop(const std::vector<DroppedFile>& files, int under) {
    const DropChoice choice = ChooseDrop(files, under, core_.Running());
    switch (choice.kind) {
        case DropKind::Firmware:
        case DropKind::Key:
            // Firmware and keys go through Choose, so its lock and recent-file handling apply to
            // drops too.
            Choose(choice.field, files.front().path);
            break;
        case DropKind::Job:
            OpenJobFile(files.front().path);
            break;
        case DropKind::Refused:
            face_.ShowMessage(choice.reason.In(language_));
            break;
    }
}

void BenchShift::OpenJobFile(const std::string& path) {
    // During a run nothing happens, not even a message.
    if (core_.Running()) return;
    try {
        std::unique_ptr<job::OpenedJob> opened;
        try {
            opened = job::OpenTrustedJob(path, {}, core_.SettingsPath());
        } catch (const job::NoTrustedKey&) {
            throw LoaderError(path + ": " + bench::kNoTrustedKeys.In(language_));
        }
        // A job that carries an identity is refused here.
        if (opened->Manifest().identity)
            throw LoaderError(path + ": " + bench::kJobHasIdentity.In(language_));
        // The lambdas capture a raw pointer. Ownership moves into job_ just after, and moving a
        // unique_ptr keeps the object at the same address, so the pointer stays valid while job_
        // holds it.
        const job::OpenedJob* shown = opened.get();
        core_.ShowJob({path, shown->Manifest().options,
                       [shown] { return job::RequestForJob(*shown); },
                       [shown](const ChipReport& chip, std::function<void(ChipVerdict)> answer) {
                           answer(job::ChipRefusal(shown->Manifest(), chip));
                       }});
        // job_ is assigned only after ShowJob returns, so an earlier refusal leaves the previous
        // job in place.
        job_ = std::move(opened);
        const job::JobManifest& manifest = job_->Manifest();
        face_.ShowJobName(std::string(bench::kJob.In(language_)) + ": " + manifest.name + " " +
                          manifest.version);
        const std::string line = std::string(bench::kJobOpened.In(language_)) + ": " + path + " (" +
                                 manifest.name + " " + manifest.version + ")";
        face_.ShowMessage(line);
        face_.AppendLine(line);
        core_.Record(line + "\n");
        // A job is remembered among the download field's recent files, like an image.
        AddRecentFile(bench_.Recent(RecentField::DownloadImage), path);
        SaveBench();
    } catch (const LoaderError& e) {
        // The job that was open, if any, stays open.
        const std::string line = std::string(bench::kJobRefused.In(language_)) + ": " + e.what();
        face_.ShowMessage(line);
        face_.AppendLine(line);
        core_.Record(WithCause(line, e.Cause()) + "\n");
    }
}

void BenchShift::LeaveJob() {
    // The job stays open during a run, and the core is told to leave it before job_ frees the
    // object that the core's callbacks point to.
    if (!job_ || core_.Running()) return;
    core_.LeaveJob();
    job_.reset();
    face_.ShowJobName({});
    face_.ShowMessage(bench::kJobLeft.In(language_));
}

bool BenchShift::Locked(int field) const {
    const FileField* f = FileFieldOf(field);
    // Only the download field is locked, and only while a run goes on.
    return f != nullptr && f->field == ctl::kDownloadImageStatic && core_.Running();
}

void BenchShift::ResetCounters() {
    counters_.Reset();
    ShowCounters();
}

void BenchShift::SetSound(bool on) {
    bench_.sound = on;
    SaveBench();
}

void BenchShift::SaveBench() {
    // After the saver's last write: each write replaces the whole file, so two at once could
    // lose one's keys.
    core_.FlushSettings();
    try {
        WriteBenchSettings(core_.SettingsPath(), bench_);
    } catch (const LoaderError& e) {
        core_.Record(WithCause(e.what(), e.Cause()) + "\n");
        face_.ShowMessage(e.what());
    }
}

void BenchShift::ShowCounters() { face_.ShowCounters(CountersText(counters_, language_)); }

void BenchShift::RunStarts() {
    runActive_ = true;
    pace_.Start(host_.TickCount());
    // A zero time and an empty shown text let the first progress redraw at once.
    paceShownMs_ = 0;
    paceShown_.clear();
    face_.ShowPace({});
    face_.ClearMessage();
    face_.ShowTitle(kWindowTitle);
}

void BenchShift::Progress(const RunProgress& progress) {
    if (!runActive_) return;
    const std::uint64_t now = host_.TickCount();
    pace_.Sample(now, progress.imageBytesSent, progress.imageBytes);
    // After the first text, redraws come at most once per kPaceEveryMs, and an unchanged text is
    // not redrawn either.
    if (!paceShown_.empty() && now - paceShownMs_ < kPaceEveryMs) return;
    paceShownMs_ = now;
    const std::string text = PaceText(pace_, language_);
    if (text == paceShown_) return;
    paceShown_ = text;
    face_.ShowPace(text);
}

void BenchShift::RunEnds(RunOutcome outcome) {
    // An end without a run (no image chosen, a key that does not open) is no chip's.
    if (!runActive_) return;
    runActive_ = false;
    pace_.End(host_.TickCount());
    // A failure is recognised by the failed counter moving, so None and Stopped end with no title
    // change and no signal.
    const int failedBefore = counters_.failed;
    counters_.Count(outcome);
    ShowCounters();
    // The last run's summary replaces the pace and stays shown until the next run clears it.
    paceShown_ = LastRunText(pace_, language_);
    face_.ShowPace(paceShown_);
    EndSignal signal = EndSignal::None;
    if (outcome == RunOutcome::Verified) {
        signal = EndSignal::Success;
        face_.ShowTitle(std::string(kWindowTitle) + " - " + bench::kTitleVerified.In(language_));
    } else if (counters_.failed != failedBefore) {
        signal = EndSignal::Failure;
        face_.ShowTitle(std::string(kWindowTitle) + " - " + bench::kTitleFailed.In(language_));
    }
    // With the sound off, the title still shows the outcome, but None is stored and nothing plays.
    lastSignal_ = bench_.sound ? signal : EndSignal::None;
    if (lastSignal_ != EndSignal::None) face_.PlaySignal(lastSignal_);
}

}  // namespace ov
