// The bench operator's shift in the Qt dialog: what BenchShift shows, in the status bar, the
// log view and the title; drops, the context menus, the keyboard and screen readers.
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

#include "ui/bench_texts.h"
#include "ui/dialog_template.h"
#include "window/file_drop.h"
#include "window/loader_dialog.h"
#include "window/log_view_keeper.h"

namespace ov {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr int kMessageMs = 15000;  // a status message stays this long, or until a run starts

}  // namespace

void LoaderDialog::Drop(const std::vector<DroppedFile>& files, QPoint at) {
    // The point becomes a control number, or 0 when the drop is over no numbered control; the
    // shift decides what the drop does there.
    shift_->Drop(files, ControlAt(at));
}

void LoaderDialog::ConnectContextMenu(QWidget* widget) {
    // With CustomContextMenu, the widget emits customContextMenuRequested in its own coordinates
    // instead of showing its default menu. A widget for which ContextMenuFor gives nullptr shows
    // nothing.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& at) {
        if (std::unique_ptr<QMenu> menu = ContextMenuFor(widget))
            menu->exec(widget->mapToGlobal(at));
    });
}

void LoaderDialog::AddRecentMenu(QMenu& menu, int field) {
    // Recent paths come from the shift's bench settings. While the field is locked they are listed
    // but disabled.
    const FileField* f = FileFieldOf(field);
    const std::vector<std::string>& recent = shift_->Bench().Recent(f->recent);
    const bool locked = shift_->Locked(f->field);
    if (recent.empty())
        menu.addAction(QString::fromUtf8(bench::kNoRecentFiles.In(language_)))->setEnabled(false);
    for (const std::string& path : recent) {
        QAction* action =
            menu.addAction(Q(path), this, [this, id = f->field, path] { Choose(id, path); });
        action->setEnabled(!locked);
    }
    // Leaving a job is offered only on the firmware field, and only while a job is open.
    if (f->field == ctl::kDownloadImageStatic && shift_->Job()) {
        menu.addSeparator();
        menu.addAction(QString::fromUtf8(bench::kLeaveJob.In(language_)), this,
                       &LoaderDialog::LeaveJob)
            ->setEnabled(!locked);
    }
}

std::unique_ptr<QMenu> LoaderDialog::ContextMenuFor(QWidget* widget) {
    // The menu is parented to the dialog but owned by the returned pointer.
    auto menu = std::make_unique<QMenu>(this);
    auto text = [this](const Bilingual& t) { return QString::fromUtf8(t.In(language_)); };
    // A right click inside the text area may come from the view or its viewport, so both are
    // matched.
    if (widget == logView_ || widget == logView_->viewport()) {
        menu->addAction(text(bench::kCopy), logView_, &QPlainTextEdit::copy)
            ->setEnabled(logView_->textCursor().hasSelection());
        menu->addAction(text(bench::kCopyAll), this,
                        [this] { QApplication::clipboard()->setText(logView_->toPlainText()); });
        menu->addAction(text(bench::kSaveAs), this, &LoaderDialog::SaveLogAs);
        return menu;
    }
    // The status bar's own labels and the bar are its direct children and get the same menu.
    if (widget == statusBar_ || (widget != nullptr && widget->parentWidget() == statusBar_)) {
        menu->addAction(text(bench::kResetCounters), this, &LoaderDialog::ResetCounters);
        QAction* sound = menu->addAction(text(bench::kSoundAtEnd));
        sound->setCheckable(true);
        // The check shows the current sound setting; toggling it goes straight to SetSound.
        sound->setChecked(shift_->Bench().sound);
        connect(sound, &QAction::toggled, this, &LoaderDialog::SetSound);
        if (shift_->Job())
            menu->addAction(text(bench::kLeaveJob), this, &LoaderDialog::LeaveJob)
                ->setEnabled(shift_->CanLeaveJob());
        return menu;
    }
    // The first file field whose path widget or "..." button is the clicked widget builds the
    // menu; any other widget gets none.
    for (const FileField& f : FileFields())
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
    // An empty error string means the file was written. On failure, the message shows the error
    // and the core's log records it too.
    const std::string error = SaveViewText(*logView_, *path);
    ShowMessage(error.empty() ? std::string(bench::kLogSaved.In(language_)) + " " + *path
                              : std::string(bench::kLogNotSaved.In(language_)) + " " + error);
    if (!error.empty()) core_->Record(error + "\n");
}

// Empty once the message has timed out or been cleared.
QString LoaderDialog::StatusMessage() const { return statusBar_->currentMessage(); }

void LoaderDialog::ShowMessage(const std::string& text) {
    // The timeout makes a message vanish after kMessageMs unless something clears or replaces it
    // sooner.
    statusBar_->showMessage(Q(text), kMessageMs);
}

void LoaderDialog::ClearMessage() { statusBar_->clearMessage(); }

void LoaderDialog::ShowJobName(const std::string& text) {
    jobLabel_->setText(Q(text));
    // An empty name hides the label rather than leaving a blank gap in the status bar.
    jobLabel_->setVisible(!text.empty());
}

void LoaderDialog::AppendLine(const std::string& line) {
    // Each line gets its own line end and counts against the same logLines_ bound as run entries.
    AppendBounded(*logView_, Q(line) + "\n", logLines_, language_);
}

void LoaderDialog::ShowCounters(const std::string& text) { countersLabel_->setText(Q(text)); }

void LoaderDialog::ShowPace(const std::string& text) {
    // Called for every progress update, so the label is set only when the text changes.
    if (Q(text) != paceLabel_->text()) paceLabel_->setText(Q(text));
}

void LoaderDialog::ShowTitle(const std::string& title) { setWindowTitle(Q(title)); }

void LoaderDialog::PlaySignal(EndSignal signal) {
    // An empty playSignal makes the end silent.
    if (playSignal) playSignal(signal);
}

int LoaderDialog::ControlAt(QPoint at) const {
    // The walk goes from the deepest widget up to the dialog, so inner parts such as a combo box's
    // editor resolve to their control. mid(7) skips "control", so "control42" gives 42, and a name
    // that does not parse gives 0.
    for (QWidget* w = childAt(at); w != nullptr && w != this; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.startsWith("control")) return name.mid(7).toInt();
    }
    return 0;
}

void LoaderDialog::SetUpAccessibility() {
    QWidget* previous = nullptr;
    for (const ControlTemplate& c : DialogTemplate(language_)) {
        QWidget* widget = widgets_.Widget(c.id);
        // Numbered controls get accessible names. Controls without tab focus, such as labels and
        // group boxes, are left out of the chain.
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
    // Only drags carrying URLs are accepted; anything else shows as refused and never reaches
    // dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LoaderDialog::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LoaderDialog::dropEvent(QDropEvent* event) {
    // The event arrives on the dialog, so the position is already in dialog coordinates. The drop
    // is accepted whatever the shift then does with it.
    Drop(DroppedFiles(*event->mimeData()), event->position().toPoint());
    event->acceptProposedAction();
}

}  // namespace ov
