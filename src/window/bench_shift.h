#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/event_host.h"
#include "common/run_observer.h"
#include "control/loader_core.h"
#include "job/job_file.h"
#include "settings/bench_settings.h"
#include "ui/controls.h"
#include "ui/drop_choice.h"
#include "ui/end_signal.h"
#include "ui/language.h"
#include "ui/shift_stats.h"

namespace ov {

// The path fields that remember their files, with their "..." buttons.
struct FileField {
    int field;
    int button;
    RecentField recent;
};
// The field of a path field's or its button's number; null for any other control.
const FileField* FileFieldOf(int id);
const std::vector<FileField>& FileFields();

// What a dialog shows of the shift, in its own widgets: the Qt dialog and the Win32 one.
class ShiftFace {
  public:
    virtual ~ShiftFace() = default;
    // A line in the status bar for a while, or until the next run starts.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ClearMessage() = 0;
    // The open job's name and version in the status bar; empty: no job.
    virtual void ShowJobName(const std::string& text) = 0;
    // A line of the log view (without its line end).
    virtual void AppendLine(const std::string& line) = 0;
    virtual void ShowCounters(const std::string& text) = 0;
    virtual void ShowPace(const std::string& text) = 0;
    virtual void ShowTitle(const std::string& title) = 0;
    virtual void PlaySignal(EndSignal signal) = 0;
};

// The bench operator's shift around the template's controls, the same in every toolkit: the
// files chosen, dropped and remembered, a production job opened and left, the counters and the
// pace of the runs, and the end shown in the title and made heard.
class BenchShift {
  public:
    // After the core opened: the settings file holds the shift's own section. `controls` are
    // the core's.
    BenchShift(LoaderCore& core, const Controls& controls, EventHost& host, ShiftFace& face,
               Language language);
    ~BenchShift();

    // A path for a field that takes files (a path field's number): what its "..." button, a
    // drop and its recent files do. A job file for the download's firmware field opens the job.
    void Choose(int field, const std::string& path);
    // What a drop of these files on the control numbered `under` (0: none) does.
    void Drop(const std::vector<DroppedFile>& files, int under);
    // Opens a production job against the trusted keys of the settings' [Factory] TrustFolder;
    // a job refused leaves the window as it was and says why in the status bar and the log view.
    void OpenJobFile(const std::string& path);
    // The controls the job set are the operator's again.
    void LeaveJob();
    const job::OpenedJob* Job() const { return job_.get(); }
    // Whether a field's files cannot be chosen now (the download's while a run goes on).
    bool Locked(int field) const;
    bool CanLeaveJob() const { return job_ != nullptr && !core_.Running(); }

    void ResetCounters();
    void SetSound(bool on);
    // The shift's section to the settings file, after the saver's last write.
    void SaveBench();

    const ShiftCounters& Counters() const { return counters_; }
    const BenchSettings& Bench() const { return bench_; }
    // The signal the last run's end chose (None with the sound off).
    EndSignal LastSignal() const { return lastSignal_; }

    // The run's course as the dialog hears it.
    void RunStarts();
    void Progress(const RunProgress& progress);
    void RunEnds(RunOutcome outcome);

  private:
    void ShowCounters();

    LoaderCore& core_;
    const Controls& controls_;
    EventHost& host_;
    ShiftFace& face_;
    Language language_;
    BenchSettings bench_;
    ShiftCounters counters_;
    RunPace pace_;
    EndSignal lastSignal_ = EndSignal::None;
    bool runActive_ = false;
    std::string paceShown_;
    std::uint64_t paceShownMs_ = 0;
    std::unique_ptr<job::OpenedJob> job_;
};

}  // namespace ov
