#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/event_host.h"
#include "common/run_observer.h"
#include "control/loader_core.h"
#include "serial/port_discovery.h"
#include "serial/port_link.h"
#include "signing/signing_workflow.h"
#include "ui/language.h"
#include "window/bench_shift.h"
#include "window/end_signal.h"
#include "window/widget_controls.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;

namespace ov {

// The operator's dialog: the widgets of the template, and nothing else of its own. The
// settings, the downloads, signing and the run end are the core's (LoaderCore); the dialog
// is their controls, the observer of their runs and the signing's save dialog and its question
// for a PIN or pass phrase.
class LoaderDialog : public QDialog,
                     public RunObserver,
                     public SaveDialog,
                     public SecretPrompt,
                     public ShiftFace {
  public:
    // `alsoTell` hears every run too (the terminal, when the command line shows the window).
    LoaderDialog(EventHost& host, PortLinkFactory& links, RunObserver* alsoTell = nullptr,
                 PortBackend ports = {});
    ~LoaderDialog() override;

    LoaderCore& Core() { return *core_; }
    WidgetControls& Widgets() { return widgets_; }
    QPlainTextEdit* LogView() const { return logView_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* Percent() const { return percent_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    // What the bar shows: the running, success or failure colour.
    BarState BarShows() const { return barState_; }
    // The pixels of a place in dialog units, by the dialog font's metrics.
    QRect Pixels(int x, int y, int width, int height) const;

    // The file dialogs, replaceable where no operator is at hand. openFile gets the filter
    // in Qt's form; both return nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& filter)> openFile;
    std::function<std::optional<std::string>(
        const std::string& defaultExtension, const std::string& fileName,
        const std::string& directory, const std::string& filter)>
        saveFile;

    void OnLogEntry(const std::string& entry) override;
    void OnProgress(const RunProgress& progress) override;
    void OnPhase(RunPhase phase) override;
    void OnRunEnd(const RunResult& report) override;

    std::optional<std::string> AskSavePath(const std::string& defaultExtension,
                                           const std::string& fileName,
                                           const std::string& directory,
                                           const std::string& filter) override;
    bool AskSecret(const SecretQuestion& question, Secret& answer) override;

    void ShowAbout();

    // --- The bench operator's shift, around the template's controls (BenchShift's).

    void Choose(int field, const std::string& path) { shift_->Choose(field, path); }
    // What a drop of these files at `at` (dialog coordinates) does.
    void Drop(const std::vector<DroppedFile>& files, QPoint at);
    void OpenJobFile(const std::string& path) { shift_->OpenJobFile(path); }
    void LeaveJob() { shift_->LeaveJob(); }
    const job::OpenedJob* Job() const { return shift_->Job(); }

    // The context menu of a widget of the dialog: a path field or its "..." button (recent
    // files), the log view (copy, save as), the status bar (counters, sound, the job).
    std::unique_ptr<QMenu> ContextMenuFor(QWidget* widget);
    void SaveLogAs();
    void ResetCounters() { shift_->ResetCounters(); }
    void SetSound(bool on) { shift_->SetSound(on); }

    const ShiftCounters& Counters() const { return shift_->Counters(); }
    const BenchSettings& Bench() const { return shift_->Bench(); }
    EndSignal LastSignal() const { return shift_->LastSignal(); }
    // The status bar's parts: a message (a refused drop or job, a saved log), the counters,
    // the pace of a run or the last run, the open job.
    QString StatusMessage() const;
    QLabel* CountersLabel() const { return countersLabel_; }
    QLabel* PaceLabel() const { return paceLabel_; }
    QLabel* JobLabel() const { return jobLabel_; }
    // The log view's bound in lines (kLogViewLines unless a test sets a smaller one).
    void SetLogViewLines(int lines) { logLines_ = lines; }
    // How the end is made heard; tests replace it.
    std::function<void(EndSignal)> playSignal = PlayEndSignal;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;  // Esc closes as the close box does, settings saved
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildControls();
    void BuildStatusBar();
    void ConnectCommands();
    void Browse(int button, int field, const std::string& filter);
    void SetUpAccessibility();
    // The number of the control at a point of the dialog, 0 when none.
    int ControlAt(QPoint at) const;
    void AddRecentMenu(QMenu& menu, int field);
    void ConnectContextMenu(QWidget* widget);

    // What the shift shows, in the dialog's widgets.
    void ShowMessage(const std::string& text) override;
    void ClearMessage() override;
    void ShowJobName(const std::string& text) override;
    void AppendLine(const std::string& line) override;
    void ShowCounters(const std::string& text) override;
    void ShowPace(const std::string& text) override;
    void ShowTitle(const std::string& title) override;
    void PlaySignal(EndSignal signal) override;

    Language language_;
    int logLines_;
    QLabel* countersLabel_ = nullptr;
    QLabel* paceLabel_ = nullptr;
    QLabel* jobLabel_ = nullptr;

    RunObserver* alsoTell_;
    WidgetControls widgets_;
    QPlainTextEdit* logView_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* percent_ = nullptr;
    QProgressBar* bar_ = nullptr;
    std::unique_ptr<LoaderCore> core_;
    std::unique_ptr<SigningWorkflow> signing_;
    std::unique_ptr<BenchShift> shift_;
    BarState barState_ = BarState::Running;
    bool closing_ = false;
};

}  // namespace ov
