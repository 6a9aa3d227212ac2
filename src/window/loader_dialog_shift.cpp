// The bench operator's shift around the template's controls: drops, recent files, the
// counters and the pace in the status bar, the end made heard and shown in the title, the log
// view's menu, a production job, the keyboard and screen readers.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>

#include "common/loader_error.h"
#include "ui/bench_texts.h"
#include "window/dialog_template.h"
#include "window/file_drop.h"
#include "window/loader_dialog.h"
#include "window/log_view_keeper.h"

namespace ov {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The path fields that remember their files, with their "..." buttons.
struct FileField {
    int field;
    int button;
    RecentField recent;
};
constexpr FileField kFileFields[] = {
    {ctl::kDownloadImageStatic, ctl::kBrowseDownloadImage, RecentField::DownloadImage},
    {ctl::kSignImageStatic, ctl::kBrowseSignImage, RecentField::SignImage},
    {ctl::kPrivateKeyStatic, ctl::kBrowsePrivateKey, RecentField::PrivateKey},
    {ctl::kPublicKeyStatic, ctl::kBrowsePublicKey, RecentField::PublicKey},
};

const FileField* FileFieldOf(int id) {
    for (const FileField& f : kFileFields)
        if (f.field == id || f.button == id) return &f;
    return nullptr;
}

constexpr int kMessageMs = 15000;  // a status message stays this long, or until a run starts
constexpr int kPaceEveryMs = 250;  // the pace is redrawn at most this often

}  // namespace

void LoaderDialog::Choose(int field, const std::string& path) {
    const FileField* f = FileFieldOf(field);
    if (f == nullptr || path.empty()) return;
    switch (f->field) {
        case ctl::kDownloadImageStatic:
            if (core_->Running()) return;
            if (IsJobFile(path)) {
                OpenJobFile(path);
                return;
            }
            LeaveJob();
            core_->ChooseDownloadImage(path);
            break;
        case ctl::kSignImageStatic:
            core_->ChooseSignImage(path);
            break;
        case ctl::kPrivateKeyStatic:
            core_->ChoosePrivateKey(path);
            break;
        case ctl::kPublicKeyStatic:
            core_->ChoosePublicKey(path);
            // A key that does not open is not shown, and not remembered.
            if (widgets_.Text(ctl::kPublicKeyStatic) != path) return;
            break;
    }
    AddRecentFile(bench_.Recent(f->recent), path);
    SaveBench();
}

void LoaderDialog::Drop(const std::vector<DroppedFile>& files, QPoint at) {
    const DropChoice choice = ChooseDrop(files, ControlAt(at), core_->Running());
    switch (choice.kind) {
        case DropKind::Firmware:
        case DropKind::Key:
            Choose(choice.field, files.front().path);
            break;
        case DropKind::Job:
            OpenJobFile(files.front().path);
            break;
        case DropKind::Refused:
            ShowMessage(choice.reason.In(language_));
            break;
    }
}

void LoaderDialog::OpenJobFile(const std::string& path) {
    if (core_->Running()) return;
    try {
        std::unique_ptr<job::OpenedJob> opened;
        try {
            opened = job::OpenTrustedJob(path, {}, core_->SettingsPath());
        } catch (const job::NoTrustedKey&) {
            throw LoaderError(path + ": " + bench::kNoTrustedKeys.In(language_));
        }
        const job::OpenedJob* shown = opened.get();
        core_->ShowJob({path, shown->Manifest().options,
                        [shown] { return job::RequestForJob(*shown); },
                        [shown](const ChipReport& chip, std::function<void(ChipVerdict)> answer) {
                            answer(job::ChipRefusal(shown->Manifest(), chip));
                        }});
        job_ = std::move(opened);
        const job::JobManifest& manifest = job_->Manifest();
        jobLabel_->setText(Q(std::string(bench::kJob.In(language_)) + ": " + manifest.name + " " +
                             manifest.version));
        jobLabel_->show();
        const std::string line = std::string(bench::kJobOpened.In(language_)) + ": " + path + " (" +
                                 manifest.name + " " + manifest.version + ")";
        ShowMessage(line);
        AppendBounded(*logView_, Q(line) + "\n", logLines_, language_);
        core_->Record(line + "\n");
        AddRecentFile(bench_.Recent(RecentField::DownloadImage), path);
        SaveBench();
    } catch (const LoaderError& e) {
        // The job that was open, if any, stays open.
        const std::string line = std::string(bench::kJobRefused.In(language_)) + ": " + e.what();
        ShowMessage(line);
        AppendBounded(*logView_, Q(line) + "\n", logLines_, language_);
        core_->Record(WithCause(line, e.Cause()) + "\n");
    }
}

void LoaderDialog::LeaveJob() {
    if (!job_ || core_->Running()) return;
    core_->LeaveJob();
    job_.reset();
    jobLabel_->clear();
    jobLabel_->hide();
    ShowMessage(bench::kJobLeft.In(language_));
}

void LoaderDialog::ConnectContextMenu(QWidget* widget) {
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& at) {
        if (std::unique_ptr<QMenu> menu = ContextMenuFor(widget))
            menu->exec(widget->mapToGlobal(at));
    });
}

void LoaderDialog::AddRecentMenu(QMenu& menu, int field) {
    const FileField* f = FileFieldOf(field);
    const std::vector<std::string>& recent = bench_.Recent(f->recent);
    const bool locked = f->field == ctl::kDownloadImageStatic && core_->Running();
    if (recent.empty())
        menu.addAction(QString::fromUtf8(bench::kNoRecentFiles.In(language_)))->setEnabled(false);
    for (const std::string& path : recent) {
        QAction* action =
            menu.addAction(Q(path), this, [this, id = f->field, path] { Choose(id, path); });
        action->setEnabled(!locked);
    }
    if (f->field == ctl::kDownloadImageStatic && job_) {
        menu.addSeparator();
        menu.addAction(QString::fromUtf8(bench::kLeaveJob.In(language_)), this,
                       &LoaderDialog::LeaveJob)
            ->setEnabled(!locked);
    }
}

std::unique_ptr<QMenu> LoaderDialog::ContextMenuFor(QWidget* widget) {
    auto menu = std::make_unique<QMenu>(this);
    auto text = [this](const Bilingual& t) { return QString::fromUtf8(t.In(language_)); };
    if (widget == logView_ || widget == logView_->viewport()) {
        menu->addAction(text(bench::kCopy), logView_, &QPlainTextEdit::copy)
            ->setEnabled(logView_->textCursor().hasSelection());
        menu->addAction(text(bench::kCopyAll), this,
                        [this] { QApplication::clipboard()->setText(logView_->toPlainText()); });
        menu->addAction(text(bench::kSaveAs), this, &LoaderDialog::SaveLogAs);
        return menu;
    }
    if (widget == statusBar_ || (widget != nullptr && widget->parentWidget() == statusBar_)) {
        menu->addAction(text(bench::kResetCounters), this, &LoaderDialog::ResetCounters);
        QAction* sound = menu->addAction(text(bench::kSoundAtEnd));
        sound->setCheckable(true);
        sound->setChecked(bench_.sound);
        connect(sound, &QAction::toggled, this, &LoaderDialog::SetSound);
        if (job_)
            menu->addAction(text(bench::kLeaveJob), this, &LoaderDialog::LeaveJob)
                ->setEnabled(!core_->Running());
        return menu;
    }
    for (const FileField& f : kFileFields)
        if (widget == widgets_.Widget(f.field) || widget == widgets_.Widget(f.button)) {
            AddRecentMenu(*menu, f.field);
            return menu;
        }
    return nullptr;
}

void LoaderDialog::SaveLogAs() {
    const std::optional<std::string> path =
        saveFile(".txt", "download-log.txt", {}, "Log Files(*.txt)|*.txt|All Files(*.*)|*.*||");
    if (!path) return;
    const std::string error = SaveViewText(*logView_, *path);
    ShowMessage(error.empty() ? std::string(bench::kLogSaved.In(language_)) + " " + *path
                              : std::string(bench::kLogNotSaved.In(language_)) + " " + error);
    if (!error.empty()) core_->Record(error + "\n");
}

void LoaderDialog::ResetCounters() {
    counters_.Reset();
    ShowCounters();
}

void LoaderDialog::SetSound(bool on) {
    bench_.sound = on;
    SaveBench();
}

QString LoaderDialog::StatusMessage() const { return statusBar_->currentMessage(); }

void LoaderDialog::ShowMessage(const std::string& text) {
    statusBar_->showMessage(Q(text), kMessageMs);
}

void LoaderDialog::ShowCounters() {
    countersLabel_->setText(Q(CountersText(counters_, language_)));
}

void LoaderDialog::SaveBench() {
    // After the saver's last write: each write replaces the whole file, so two at once could
    // lose one's keys.
    core_->FlushSettings();
    try {
        WriteBenchSettings(core_->SettingsPath(), bench_);
    } catch (const LoaderError& e) {
        core_->Record(WithCause(e.what(), e.Cause()) + "\n");
        ShowMessage(e.what());
    }
}

int LoaderDialog::ControlAt(QPoint at) const {
    for (QWidget* w = childAt(at); w != nullptr && w != this; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.startsWith("control")) return name.mid(7).toInt();
    }
    return 0;
}

void LoaderDialog::RunStarts() {
    runActive_ = true;
    pace_.Start(host_.TickCount());
    paceShownMs_ = 0;
    paceLabel_->clear();
    statusBar_->clearMessage();
    setWindowTitle(kWindowTitle);
}

void LoaderDialog::ShowPace(const RunProgress& progress) {
    if (!runActive_) return;
    const std::uint64_t now = host_.TickCount();
    pace_.Sample(now, progress.imageBytesSent, progress.imageBytes);
    if (!paceLabel_->text().isEmpty() && now - paceShownMs_ < kPaceEveryMs) return;
    paceShownMs_ = now;
    const QString text = Q(PaceText(pace_, language_));
    if (text != paceLabel_->text()) paceLabel_->setText(text);
}

void LoaderDialog::RunEnds(RunOutcome outcome) {
    // An end without a run (no image chosen, a key that does not open) is no chip's.
    if (!runActive_) return;
    runActive_ = false;
    pace_.End(host_.TickCount());
    const int failedBefore = counters_.failed;
    counters_.Count(outcome);
    ShowCounters();
    paceLabel_->setText(Q(LastRunText(pace_, language_)));
    EndSignal signal = EndSignal::None;
    if (outcome == RunOutcome::Verified) {
        signal = EndSignal::Success;
        setWindowTitle(QString("%1 - %2").arg(kWindowTitle, bench::kTitleVerified.In(language_)));
    } else if (counters_.failed != failedBefore) {
        signal = EndSignal::Failure;
        setWindowTitle(QString("%1 - %2").arg(kWindowTitle, bench::kTitleFailed.In(language_)));
    }
    lastSignal_ = bench_.sound ? signal : EndSignal::None;
    if (lastSignal_ != EndSignal::None && playSignal) playSignal(lastSignal_);
}

void LoaderDialog::SetUpAccessibility() {
    QWidget* previous = nullptr;
    for (const ControlTemplate& c : DialogTemplate(language_)) {
        QWidget* widget = widgets_.Widget(c.id);
        if (c.id == 0 || widget == nullptr) continue;
        widget->setAccessibleName(QString::fromUtf8(AccessibleName(c.id, language_)));
        // The template's order is the layout's, row by row: it is the tab order.
        if ((widget->focusPolicy() & Qt::TabFocus) == 0) continue;
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }
    bar_->setAccessibleName(QString::fromUtf8(bench::kProgress.In(language_)));
    countersLabel_->setAccessibleName(QString::fromUtf8(bench::kShiftCounters.In(language_)));
    paceLabel_->setAccessibleName(QString::fromUtf8(bench::kRunPace.In(language_)));
    jobLabel_->setAccessibleName(QString::fromUtf8(bench::kJob.In(language_)));
}

void LoaderDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LoaderDialog::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LoaderDialog::dropEvent(QDropEvent* event) {
    Drop(DroppedFiles(*event->mimeData()), event->position().toPoint());
    event->acceptProposedAction();
}

}  // namespace ov
