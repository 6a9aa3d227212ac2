/*
 * Builds the operator's dialog from the dialog template, sizes and places every control by
 * converting dialog units to pixels, and connects their commands to LoaderCore, SigningWorkflow
 * and BenchShift. The constructor works in the order these parts lean on: widgets_ is filled
 * before the core is made from it, and the shift and signing objects are then made from the core.
 * Run events arrive through the RunObserver methods, which update the log view, progress bar and
 * percent label, pass the run's course to the shift, and echo each event to alsoTell_ when one is
 * given. File choices go through the replaceable openFile and saveFile members, so the signing's
 * save question and the log's Save as share one path. However the window is closed, the core is
 * closed only once.
 */
#include "window/loader_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "log/text.h"
#include "ui/bench_texts.h"
#include "ui/dialog_template.h"
#include "ui/file_filters.h"
#include "ui/language.h"
#include "ui/ui_texts.h"
#include "window/about_box.h"
#include "window/log_view_keeper.h"
#include "window/path_field.h"

// The dialog's icon lives in the window library's resources.
static void InitWindowResources() { Q_INIT_RESOURCE(window); }

namespace ov {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The port list is rebuilt each time it drops down: devices come and go.
class PortComboBox : public QComboBox {
  public:
    PortComboBox(QWidget* parent, std::function<void()> beforePopup)
        : QComboBox(parent), beforePopup_(std::move(beforePopup)) {}
    void showPopup() override {
        // Refreshing before the base class opens the popup means the list shown, and the widths
        // measured below, are the fresh ones.
        if (beforePopup_) beforePopup_();
        // The list as wide as its longest device path, whatever the box's own width.
        int widest = 0;
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
        // The minimum is the widest text plus four frame widths and a scroll bar. For example, 300
        // px of text, a frame of 1 and a scroll bar of 17 give 321 px. Because it is only a
        // minimum, a box wider than that keeps its own width for the list.
        view()->setMinimumWidth(widest + 4 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                                style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        QComboBox::showPopup();
    }

  private:
    // Run on each drop-down; when it is empty, the list is shown as it stands.
    std::function<void()> beforePopup_;
};

// Left, and any value the switch does not name, comes out left and top.
Qt::Alignment AlignmentOf(LabelAlign align) {
    switch (align) {
        case LabelAlign::Centre:
            return Qt::AlignHCenter | Qt::AlignTop;
        case LabelAlign::CentreBoth:
            return Qt::AlignCenter;
        case LabelAlign::Left:
            break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

// The bar's colours while running, after success and after failure.
QString BarStyle(BarState state) {
    // Running, and any state other than Success and Failure, gets the blue.
    const char* colour = state == BarState::Success   ? "rgb(0,205,0)"
                         : state == BarState::Failure ? "rgb(255,0,0)"
                                                      : "rgb(0,120,215)";
    // Only the chunk colour changes with the state; the gray border and white trough stay the
    // same.
    return QString(
               "QProgressBar { border: 1px solid gray; background: white; } QProgressBar::chunk { "
               "background-color: %1; }")
        .arg(colour);
}

}  // namespace

LoaderDialog::LoaderDialog(EventHost& host, PortLinkFactory& links, RunObserver* alsoTell,
                           PortBackend ports)
    : language_(SystemLanguage()), logLines_(kLogViewLines), alsoTell_(alsoTell) {
    // Registers the compiled-in resources, so the icon path below can load.
    InitWindowResources();
    setWindowTitle(kWindowTitle);
    // With CustomizeWindowHint, only the listed title-bar parts appear: title, system menu,
    // minimise and close, with no maximise button to go with the fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(":/ov58xx/icon.svg"));
    // The template's dialog size goes through the same unit conversion as its controls, so the
    // window fits them under the current font.
    setFixedSize(Pixels(0, 0, kDialogWidthUnits, kDialogHeightUnits).size());
    // Both builders run before the core is made: the core is handed widgets_, and the observer
    // methods it drives write to the log view, bar and labels made here.
    BuildControls();
    BuildStatusBar();
    core_ = std::make_unique<LoaderCore>(host, widgets_, *this, links, std::move(ports));
    core_->Open();
    // The shift and the signing workflow both take the opened core; the port combo's refresh and
    // every command handler reach these objects only at click time, after this point.
    shift_ = std::make_unique<BenchShift>(*core_, widgets_, host, *this, language_);
    signing_ = std::make_unique<SigningWorkflow>(*core_, *this, this);
    openFile = [this](const std::string& filter) -> std::optional<std::string> {
        // getOpenFileName returns an empty string on cancel, which becomes nullopt here. The
        // filter is already in Qt's form.
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), Q(filter));
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    saveFile = [this](const std::string& defaultExtension, const std::string& fileName,
                      const std::string& directory,
                      const std::string& filter) -> std::optional<std::string> {
        // The dialog starts at directory/fileName, or at the bare file name when no directory is
        // given; for example "out" and "a.bin" give "out/a.bin". The filter arrives in the '|'
        // form and is converted to Qt's form first.
        QFileDialog dialog(this, QString(),
                           Q(directory.empty() ? fileName : directory + "/" + fileName),
                           Q(QtFileFilter(filter)));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        std::string suffix = defaultExtension;
        // A leading dot is dropped, so ".txt" becomes "txt"; the suffix is added when the operator
        // types a name without one.
        if (!suffix.empty() && suffix[0] == '.') suffix.erase(0, 1);
        dialog.setDefaultSuffix(Q(suffix));
        // Cancelling, or accepting with nothing selected, gives nullopt; otherwise the first
        // selected file is returned.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    };
    // The handlers connected here call into core_, signing_ and shift_, and Browse reads buttons
    // out of widgets_.
    ConnectCommands();
    // Needs both the template's widgets and the status bar's labels, so it runs after both
    // builders.
    SetUpAccessibility();
    // A file dropped anywhere comes to the dialog: no control takes a drop of its own.
    setAcceptDrops(true);
    // QLineEdit and other editors take drops by default. Turning drops off on every descendant,
    // the status bar's parts included, sends each drag to the dialog's own handlers.
    for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
    // The shortcut is a child of the dialog, so Qt deletes it with the dialog.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, &LoaderDialog::ShowAbout);
}

LoaderDialog::~LoaderDialog() {
    // The signing workflow was made from the core, so it is released before the core.
    signing_.reset();
    core_.reset();
}

QRect LoaderDialog::Pixels(int x, int y, int width, int height) const {
    // A horizontal dialog unit is a quarter of the font's average character width (the mean
    // advance of the 52 Latin letters, as dialog templates measure it), a vertical one an
    // eighth of its height.
    const QFontMetrics metrics(font());
    const double average =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    const double h = average / 4.0, v = metrics.height() / 8.0;
    // Each edge is rounded on its own, and the size is the rounded far edge minus the rounded near
    // edge, so controls sharing an edge in units meet exactly in pixels. For example, with an
    // average width of 7 px, h is 1.75: x=10 and width=50 give left=lround(17.5)=18,
    // right=lround(105)=105, width 87.
    const int left = static_cast<int>(std::lround(x * h)),
              top = static_cast<int>(std::lround(y * v));
    return QRect(left, top, static_cast<int>(std::lround((x + width) * h)) - left,
                 static_cast<int>(std::lround((y + height) * v)) - top);
}

void LoaderDialog::BuildControls() {
    const Language language = SystemLanguage();
    // The template is built in the system language, the same one language_ holds.
    for (const ControlTemplate& c : DialogTemplate(language)) {
        const QString caption = QString::fromUtf8(c.text.In(language));
        const QRect place = Pixels(c.place.x, c.place.y, c.place.width, c.place.height);
        QWidget* widget = nullptr;
        switch (c.kind) {
            case ControlKind::GroupBox: {
                auto* group = new QGroupBox(caption, this);
                // Lowering puts the group box beneath its siblings, so controls inside its frame
                // draw above it even when the template lists them first.
                group->lower();
                widget = group;
                break;
            }
            case ControlKind::Label: {
                auto* label = new QLabel(caption, this);
                label->setAlignment(AlignmentOf(c.align));
                widget = label;
                break;
            }
            case ControlKind::Edit:
                widget = new QLineEdit(this);
                break;
            case ControlKind::ComboBox:
            case ControlKind::ListOnlyComboBox: {
                // Only the port combo refreshes on drop-down. Its lambda uses core_ only when the
                // popup opens, by which time the constructor has made it.
                QComboBox* combo =
                    c.id == ctl::kPortCombo
                        ? new PortComboBox(this, [this] { core_->RefreshPortList(); })
                        : new QComboBox(this);
                // The option lists become list-only when they are filled; the baud list keeps
                // its editable text as the template has it.
                combo->setEditable(c.kind == ControlKind::ComboBox && c.id == ctl::kBaudCombo);
                combo->setInsertPolicy(QComboBox::NoInsert);
                widget = combo;
                break;
            }
            case ControlKind::CheckBox:
                widget = new QCheckBox(caption, this);
                break;
            case ControlKind::Button:
                widget = new QPushButton(caption, this);
                break;
            case ControlKind::PathField:
                widget = new PathField(this);
                break;
            case ControlKind::LogView: {
                logView_ = new QPlainTextEdit(this);
                logView_->setReadOnly(true);
                logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
                logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                logView_->setMaximumBlockCount(0);
                widget = logView_;
                break;
            }
        }
        // A closed combo box takes its own height; the template's height is its drop-down's.
        widget->setGeometry(
            c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListOnlyComboBox
                ? QRect(place.topLeft(), QSize(place.width(), widget->sizeHint().height()))
                : place);
        // Controls numbered 0 get no name and are not registered. For the others, the name
        // "control<id>" is what ControlAt reads back to find a control's number.
        if (c.id != 0) {
            widget->setObjectName(QString("control%1").arg(c.id));
            widgets_.Add(c.id, widget);
        }
    }
}

void LoaderDialog::BuildStatusBar() {
    // The dialog has no layout, so the status bar is made and placed by hand.
    statusBar_ = new QStatusBar(this);
    statusBar_->setSizeGripEnabled(false);
    percent_ = new QLabel(statusBar_);
    // The fixed width keeps the bar from shifting as the text grows from "9%" to "100%".
    percent_->setFixedWidth(50);
    bar_ = new QProgressBar(statusBar_);
    bar_->setTextVisible(false);
    // The range starts at 0 to 100 until OnProgress sets the run's own range.
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setStyleSheet(BarStyle(BarState::Running));
    statusBar_->addWidget(percent_);
    // With a stretch of 1, the bar takes whatever width the percent label and the permanent labels
    // on the right leave over.
    statusBar_->addWidget(bar_, 1);
    jobLabel_ = new QLabel(statusBar_);
    // Stays hidden until ShowJobName gets a non-empty name.
    jobLabel_->hide();
    paceLabel_ = new QLabel(statusBar_);
    countersLabel_ = new QLabel(statusBar_);
    statusBar_->addPermanentWidget(jobLabel_);
    statusBar_->addPermanentWidget(paceLabel_);
    statusBar_->addPermanentWidget(countersLabel_);
    // The counters keep off the window's edge.
    statusBar_->setContentsMargins(0, 0, 6, 0);
    const int height = statusBar_->sizeHint().height();
    // Laid along the bottom edge at full width; this relies on the fixed size already set, since
    // height() is read here.
    statusBar_->setGeometry(0, this->height() - height, width(), height);
}

void LoaderDialog::Browse(int button, int field, const std::string& filter) {
    auto* widget = qobject_cast<QPushButton*>(widgets_.Widget(button));
    // The field and filter are captured by value, so each button keeps its own. A cancelled dialog
    // chooses nothing, and a chosen path goes through Choose to the shift.
    connect(widget, &QPushButton::clicked, this, [this, field, filter] {
        const std::optional<std::string> path = openFile(QtFileFilter(filter));
        if (path) Choose(field, *path);
    });
}

void LoaderDialog::ConnectCommands() {
    Browse(ctl::kBrowseSignImage, ctl::kSignImageStatic, FileFilter(kSignImagePatterns));
    Browse(ctl::kBrowsePublicKey, ctl::kPublicKeyStatic, FileFilter(kKeyFilePatterns));
    Browse(ctl::kBrowsePrivateKey, ctl::kPrivateKeyStatic, FileFilter(kKeyFilePatterns));
    // A production job opens where the firmware is chosen.
    Browse(ctl::kBrowseDownloadImage, ctl::kDownloadImageStatic,
           FileFilter(kDownloadImagePatterns, bench::kJobFileFilter.In(language_), "*.ovjob"));
    // These fields and their "..." buttons get the recent-files menu built in ContextMenuFor.
    for (int id : {ctl::kSignImageStatic, ctl::kBrowseSignImage, ctl::kPrivateKeyStatic,
                   ctl::kBrowsePrivateKey, ctl::kPublicKeyStatic, ctl::kBrowsePublicKey,
                   ctl::kDownloadImageStatic, ctl::kBrowseDownloadImage})
        ConnectContextMenu(widgets_.Widget(id));
    ConnectContextMenu(logView_);
    ConnectContextMenu(statusBar_);
    // The operator's click converts the field; a check set from the settings does not.
    connect(qobject_cast<QCheckBox*>(widgets_.Widget(ctl::kHexCheck)), &QCheckBox::clicked, this,
            [this] { core_->ToggleHexBox(); });
    connect(qobject_cast<QPushButton*>(widgets_.Widget(ctl::kClearLogButton)),
            &QPushButton::clicked, this, [this] {
                // The view is cleared first, then the core's own copy of the log.
                logView_->clear();
                core_->ClearLog();
            });
    connect(qobject_cast<QPushButton*>(widgets_.Widget(ctl::kDownloadButton)),
            &QPushButton::clicked, this, [this] { core_->PressDownload(); });
    connect(qobject_cast<QPushButton*>(widgets_.Widget(ctl::kSignButton)), &QPushButton::clicked,
            this, [this] { signing_->SignCommand(); });
}

void LoaderDialog::OnLogEntry(const std::string& entry) {
    // The entry's line ends pass through LfLineEnds, and the view keeps within the logLines_
    // bound. alsoTell_ below still receives the entry as given.
    AppendBounded(*logView_, Q(LfLineEnds(entry)), logLines_, language_);
    // The newest line stays in view.
    logView_->verticalScrollBar()->setValue(logView_->verticalScrollBar()->maximum());
    if (alsoTell_ != nullptr) alsoTell_->OnLogEntry(entry);
}

void LoaderDialog::OnProgress(const RunProgress& progress) {
    // The bar is redrawn when it moves by a thousandth, not for every frame of a large image.
    const int range = std::max(progress.range, 0);
    const int position = std::min(progress.position, range);
    if (range != bar_->maximum() || position == range || position == 0 ||
        (position - bar_->value()) * 1000LL >= range) {
        bar_->setRange(0, range);
        bar_->setValue(position);
    }
    // setStyleSheet re-polishes the widget, so it is called only when the state changes.
    if (progress.state != barState_) bar_->setStyleSheet(BarStyle(progress.state));
    barState_ = progress.state;
    const QString percent = QString("%1%").arg(progress.percent);
    // The label is set only when the text differs, which avoids repainting it on every frame.
    if (percent != percent_->text()) percent_->setText(percent);
    // shift_ stays null until the constructor makes it after opening the core, so events arriving
    // before then skip it.
    if (shift_) shift_->Progress(progress);
    if (alsoTell_ != nullptr) alsoTell_->OnProgress(progress);
}

void LoaderDialog::OnPhase(RunPhase phase) {
    // Only the Starting phase concerns the shift; every phase goes to alsoTell_.
    if (phase == RunPhase::Starting && shift_) shift_->RunStarts();
    if (alsoTell_ != nullptr) alsoTell_->OnPhase(phase);
}

void LoaderDialog::OnRunEnd(const RunResult& report) {
    if (shift_) shift_->RunEnds(report.outcome);
    if (alsoTell_ != nullptr) alsoTell_->OnRunEnd(report);
}

std::optional<std::string> LoaderDialog::AskSavePath(const std::string& defaultExtension,
                                                     const std::string& fileName,
                                                     const std::string& directory,
                                                     const std::string& filter) {
    // Going through saveFile means a test's replacement also answers the signing's save question.
    return saveFile(defaultExtension, fileName, directory, filter);
}

bool LoaderDialog::AskSecret(const SecretQuestion& question, Secret& answer) {
    bool ok = false;
    // The input echoes as a password. On cancel the function returns false and leaves answer
    // untouched.
    QString text = QInputDialog::getText(this, Q(Texts().sign), Q(question.Asked(SystemLanguage())),
                                         QLineEdit::Password, QString(), &ok);
    if (!ok) return false;
    answer = Secret(text.toStdString());
    // The local text is overwritten once it has been turned into a Secret.
    text.fill(QChar(0));
    return true;
}

void LoaderDialog::ShowAbout() {
    AboutBox box(this);
    box.exec();
}

void LoaderDialog::closeEvent(QCloseEvent* event) {
    // closing_ makes sure the core is closed once, even if close events arrive more than once. The
    // event is accepted in every case.
    if (!closing_) {
        closing_ = true;
        core_->Close();
    }
    event->accept();
}

// QDialog::reject would only hide the dialog, and hiding sends no close event; close() makes Esc
// go through closeEvent and the core's Close.
void LoaderDialog::reject() { close(); }

void LoaderDialog::contextMenuEvent(QContextMenuEvent* event) {
    // Right click on an empty part of the window: the About entry a system menu would hold.
    if (childAt(event->pos()) != nullptr &&
        qobject_cast<QGroupBox*>(childAt(event->pos())) == nullptr)
        return;
    QMenu menu(this);
    // The action is a child of the menu and goes when the menu leaves scope after exec.
    menu.addAction(QString::fromUtf8(kAboutMenuText), this, &LoaderDialog::ShowAbout);
    menu.exec(event->globalPos());
}

}  // namespace ov
