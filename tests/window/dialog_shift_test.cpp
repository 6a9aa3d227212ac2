// The bench operator's shift in the dialog, on Qt's offscreen platform: drops, recent files,
// the counters, the end, the log view's menu and bound, a production job, the keyboard, screen
// readers and 200 % scale, in English here and in Chinese in a process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job/job_file.h"
#include "settings/bench_settings.h"
#include "support/manual_host.h"
#include "support/sim_link.h"
#include "support/test_files.h"
#include "support/test_keys.h"
#include "ui/bench_texts.h"
#include "ui/shift_stats.h"
#include "window/loader_dialog.h"
#include "window/log_view_keeper.h"
#include "window/test_application.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

// Set in the child processes this file starts: the language (and scale) of a process are
// fixed when it first uses them.
constexpr const char* kChildVariable = "OV_DIALOG_SHIFT_CHILD";

// Runs one test of this binary in a child process with `environment` in front.
void RunChild(const std::string& environment, const std::string& test, int tests = 1) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string output;
    const int status = test::RunCommand(std::string(kChildVariable) + "=1 " + environment + " '" +
                                            self + "' --gtest_filter=" + test + " 2>&1",
                                        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(tests) + " test"), std::string::npos)
        << output;
}

std::string Ini(const std::string& path) { return test::ReadText(path); }
// The file without the named section (its header and lines up to the next section).
std::string Without(const std::string& text, const std::string& section) {
    std::string out;
    bool skipping = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] == '[') skipping = line.rfind("[" + section + "]", 0) == 0;
        if (!skipping) out += line;
        start = end;
    }
    return out;
}

bool InChild() { return std::getenv(kChildVariable) != nullptr; }

// A line of chips: each run gets the next chip of the list, good or failing; past its end,
// good ones.
class ChipLine : public PortLinkFactory {
  public:
    ChipLine(test::ManualHost& host, std::vector<bool> good)
        : good_(std::move(good)), ok_(host, GoodChip()), bad_(host, BadChip()) {}
    std::unique_ptr<PortLink> Create(const LinkContext& context) override {
        const bool good = next_ >= good_.size() || good_[next_];
        ++next_;
        return good ? ok_.Create(context) : bad_.Create(context);
    }
    std::size_t Runs() const { return next_; }

  private:
    static sim::SimConfig GoodChip() {
        sim::SimConfig chip;
        chip.delayMs = 20;  // the run takes time on the virtual clock, so it has a pace
        return chip;
    }
    static sim::SimConfig BadChip() {
        sim::SimConfig chip = GoodChip();
        chip.statusAt[{5, 1}] = 1;  // the chip's own check of the image fails
        return chip;
    }
    std::vector<bool> good_;
    std::size_t next_ = 0;
    test::SimLinkFactory ok_, bad_;
};

class DialogShift : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::EnsureApplication(); }
    void SetUp() override {
        setenv("OV58XX_LOADER_HOME", dir.Path().c_str(), 1);
        if (!InChild()) setenv("LC_ALL", "C", 1);
        // Unpacked jobs go here, so that nothing is left in the system's folder.
        fs::create_directory(dir.File("tmp"));
        setenv("TMPDIR", dir.File("tmp").c_str(), 1);
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(30000, 1));
        chinese = SystemLanguage() == Language::Chinese;
    }
    void TearDown() override {
        unsetenv("OV58XX_LOADER_HOME");
        unsetenv("TMPDIR");
        if (!InChild()) unsetenv("LC_ALL");
    }

    std::string T(const Bilingual& text) const {
        return text.In(chinese ? Language::Chinese : Language::English);
    }
    static QPushButton* Button(LoaderDialog& dialog, int id) {
        return qobject_cast<QPushButton*>(dialog.Widgets().Widget(id));
    }
    static std::string View(LoaderDialog& dialog) {
        return dialog.LogView()->toPlainText().toStdString();
    }
    static std::string Message(LoaderDialog& dialog) {
        return dialog.StatusMessage().toStdString();
    }
    void Script(LoaderDialog& dialog) {
        dialog.openFile = [this](const std::string& filter) -> std::optional<std::string> {
            filters.push_back(filter);
            if (answers.empty()) return std::nullopt;
            std::string path = answers.front();
            answers.pop_front();
            return path;
        };
        dialog.playSignal = [this](EndSignal signal) { heard.push_back(signal); };
    }
    static void ChoosePort(LoaderDialog& dialog) {
        dialog.Widgets().SetItems(ctl::kPortCombo, {"USB", "COM3"});
        dialog.Widgets().Select(ctl::kPortCombo, 1);
    }
    // Drops `urls` on the middle of control `id` (0: the dialog's top left corner).
    static void DropOn(LoaderDialog& dialog, int id, const QList<QUrl>& urls) {
        QPoint at(2, 2);
        if (id != 0) {
            QWidget* w = dialog.Widgets().Widget(id);
            at = w->mapTo(&dialog, w->rect().center());
        }
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &drop);
    }
    static QUrl File(const std::string& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path));
    }
    // The texts of a context menu's entries.
    static std::vector<std::string> Entries(QMenu& menu) {
        std::vector<std::string> texts;
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) texts.push_back(action->text().toStdString());
        return texts;
    }
    static QAction* Entry(QMenu& menu, const std::string& text) {
        for (QAction* action : menu.actions())
            if (action->text().toStdString() == text) return action;
        ADD_FAILURE() << "no entry " << text;
        return nullptr;
    }
    test::TempDir dir;
    test::ManualHost host;
    std::deque<std::string> answers;
    std::vector<std::string> filters;
    std::vector<EndSignal> heard;
    bool chinese = false;
};

// ---------------------------------------------------------------------------------------
// What the status bar computes, apart from the widgets.

TEST(ShiftFigures, CountersPaceAndTheirTexts) {
    ShiftCounters counters;
    for (RunOutcome o :
         {RunOutcome::Verified, RunOutcome::Failed, RunOutcome::Timeout, RunOutcome::PortError,
          RunOutcome::Refused, RunOutcome::Error, RunOutcome::NotAccepted, RunOutcome::Stopped,
          RunOutcome::None, RunOutcome::Verified})
        counters.Count(o);
    EXPECT_EQ(counters.verified, 2);
    EXPECT_EQ(counters.failed, 6);  // a stop and a refused command line are no chip's result
    EXPECT_EQ(CountersText(counters, Language::English), "Verified: 2  Failed: 6");
    EXPECT_EQ(CountersText(counters, Language::Chinese), "成功: 2  失败: 6");

    // 100 000 bytes at 10 000 bytes a second, after a handshake of 3 s that must not count.
    RunPace pace;
    pace.Start(1000);
    pace.Sample(3500, 0, 100000);
    EXPECT_FALSE(pace.Measured());
    EXPECT_EQ(PaceText(pace, Language::English), "");
    pace.Sample(4000, 1000, 100000);
    for (std::uint64_t ms = 4100; ms <= 5500; ms += 100)
        pace.Sample(ms, (ms - 4000) * 10 + 1000, 100000);
    EXPECT_TRUE(pace.Measured());
    EXPECT_DOUBLE_EQ(pace.BytesPerSecond(), 10000.0);
    EXPECT_FALSE(pace.Steady());  // 1.5 s of data: too early to say
    EXPECT_EQ(PaceText(pace, Language::English), "9.8 KB/s, measuring...");
    for (std::uint64_t ms = 5600; ms <= 8000; ms += 100)
        pace.Sample(ms, (ms - 4000) * 10 + 1000, 100000);
    ASSERT_TRUE(pace.Steady());
    ASSERT_TRUE(pace.MsLeft().has_value());
    EXPECT_EQ(*pace.MsLeft(), 5900u);  // 59 000 bytes left at 10 000 a second
    EXPECT_EQ(PaceText(pace, Language::English), "9.8 KB/s, 5.9 s left");
    EXPECT_EQ(PaceText(pace, Language::Chinese), "9.8 KB/s, 5.9 秒 剩余");
    // The line stalls: the last seconds no longer agree with the whole, no time left is given.
    for (std::uint64_t ms = 8100; ms <= 11000; ms += 100) pace.Sample(ms, 41000, 100000);
    EXPECT_FALSE(pace.Steady());
    EXPECT_FALSE(pace.MsLeft().has_value());
    pace.End(13000);
    EXPECT_EQ(pace.RunMs(), 12000u);
    EXPECT_EQ(LastRunText(pace, Language::English).rfind("Last run 12.0 s, ", 0), 0u);

    EXPECT_EQ(DurationText(59949, Language::English), "59.9 s");
    EXPECT_EQ(DurationText(61000, Language::English), "1:01");
    EXPECT_EQ(DurationText(3600000 + 62000, Language::Chinese), "1:01:02");
    EXPECT_EQ(RateText(1024 * 85 + 51), "85.0 KB/s");
}

TEST(ShiftFigures, BenchSectionAloneIsWrittenAndTheRestKeptByteForByte) {
    test::TempDir dir;
    const std::string ini = dir.File("OVLoader.ini");
    // CRLF lines, comments, blanks and odd spacing, a section of another name that starts alike.
    const std::string before =
        "; the line's settings\r\n[MainConfig Setting]\r\nCom = /dev/ttyUSB0 \r\nESN=\r\n\r\n"
        "[Factory]\r\nTrustFolder=trusted-keys\r\n; keep me\r\n[Benchmark]\r\nx=1\r\n";
    test::WriteFile(ini, before);
    BenchSettings bench = ReadBenchSettings(ini);
    EXPECT_TRUE(bench.sound);
    EXPECT_TRUE(bench.Recent(RecentField::DownloadImage).empty());
    for (int i = 0; i < 10; ++i)
        AddRecentFile(bench.Recent(RecentField::DownloadImage),
                      "/fw/" + std::to_string(i) + ".bin");
    AddRecentFile(bench.Recent(RecentField::DownloadImage), "/fw/5.bin");  // again: to the front
    AddRecentFile(bench.Recent(RecentField::PublicKey), "/k/pub.pem");
    bench.sound = false;
    WriteBenchSettings(ini, bench);

    const std::string after = Ini(ini);
    EXPECT_EQ(Without(after, "Bench"), before);
    const BenchSettings again = ReadBenchSettings(ini);
    EXPECT_FALSE(again.sound);
    const std::vector<std::string> expected = {"/fw/5.bin", "/fw/9.bin", "/fw/8.bin", "/fw/7.bin",
                                               "/fw/6.bin", "/fw/4.bin", "/fw/3.bin", "/fw/2.bin"};
    EXPECT_EQ(again.Recent(RecentField::DownloadImage), expected);
    EXPECT_EQ(again.Recent(RecentField::PublicKey), std::vector<std::string>{"/k/pub.pem"});
    EXPECT_TRUE(again.Recent(RecentField::SignImage).empty());
    EXPECT_NE(after.find("[Bench]\r\nSound=0\r\nRecentFirmware1=/fw/5.bin\r\n"), std::string::npos)
        << after;

    // A list that shrinks leaves no stale entry behind.
    bench.Recent(RecentField::DownloadImage) = {"/only.bin"};
    WriteBenchSettings(ini, bench);
    EXPECT_EQ(ReadBenchSettings(ini).Recent(RecentField::DownloadImage),
              std::vector<std::string>{"/only.bin"});
    EXPECT_EQ(Without(Ini(ini), "Bench"), before);
}

// ---------------------------------------------------------------------------------------
// Drops.

TEST_F(DialogShift, EveryKindOfDrop) {
    test::WriteFile(dir.File("key.pem"), "key");
    test::WriteFile(dir.File("notes.txt"), "x");
    fs::create_directory(dir.File("folder.bin"));
    test::WriteFile(dir.File("FW2.SIGX_1"), "image");
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    Script(dialog);
    auto& w = dialog.Widgets();

    // A firmware file anywhere: the log view, the signature group's version field, the
    // signature's own firmware field.
    for (int on : {ctl::kLogView, ctl::kVersionEdit, ctl::kSignImageStatic, 0}) {
        SCOPED_TRACE(on);
        w.SetText(ctl::kDownloadImageStatic, "");
        DropOn(dialog, on, {File(dir.File("fw.bin"))});
        EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("fw.bin"));
        EXPECT_EQ(w.Text(ctl::kSignImageStatic), "");
    }
    DropOn(dialog, ctl::kLogView, {File(dir.File("FW2.SIGX_1"))});  // any case of extension
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("FW2.SIGX_1"));

    // A key onto its field or its "..." button.
    DropOn(dialog, ctl::kPrivateKeyStatic, {File(dir.File("key.pem"))});
    EXPECT_EQ(w.Text(ctl::kPrivateKeyStatic), dir.File("key.pem"));
    EXPECT_EQ(w.Text(ctl::kPublicKeyStatic), "");
    DropOn(dialog, ctl::kBrowsePublicKey, {File(dir.File("key.pem"))});
    EXPECT_EQ(w.Text(ctl::kPublicKeyStatic), dir.File("key.pem"));
    EXPECT_EQ(Message(dialog), "");

    // Refused, with a line in the status bar and nothing changed.
    struct Refusal {
        const char* what;
        int on;
        QList<QUrl> urls;
        Bilingual reason;
    };
    const Refusal refusals[] = {
        {"key elsewhere", ctl::kLogView, {File(dir.File("key.pem"))}, bench::kDropKeyElsewhere},
        {"unknown kind",
         ctl::kDownloadImageStatic,
         {File(dir.File("notes.txt"))},
         bench::kDropUnknownKind},
        {"two files",
         ctl::kLogView,
         {File(dir.File("fw.bin")), File(dir.File("fw.bin"))},
         bench::kDropOneFile},
        {"a folder", ctl::kLogView, {File(dir.File("folder.bin"))}, bench::kDropNotAFile},
        {"a web address",
         ctl::kLogView,
         {QUrl("https://example.com/fw.bin")},
         bench::kDropNotLocal},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        DropOn(dialog, r.on, r.urls);
        EXPECT_EQ(Message(dialog), T(r.reason));
        EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("FW2.SIGX_1"));
        EXPECT_EQ(w.Text(ctl::kPrivateKeyStatic), dir.File("key.pem"));
    }
    EXPECT_EQ(View(dialog), "");

    // Under a run the download's firmware stays.
    w.SetText(ctl::kDownloadImageStatic, dir.File("fw.bin"));
    ChoosePort(dialog);
    Button(dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(dialog.Core().Running());
    test::WriteBytes(dir.File("other.bin"), test::RandomBytes(100, 3));
    DropOn(dialog, ctl::kLogView, {File(dir.File("other.bin"))});
    EXPECT_EQ(Message(dialog), T(bench::kDropWhileRunning));
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("fw.bin"));
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
}

// ---------------------------------------------------------------------------------------
// Recent files.

TEST_F(DialogShift, RecentFilesSurviveARestartAndTheOtherSectionsStay) {
    const std::string ini = dir.File("OVLoader.ini");
    const std::string factory = "[Factory]\nTrustFolder=keys\n; a comment the program keeps\n";
    test::WriteFile(ini,
                    "[MainConfig Setting]\nFileVersion=0102\nUnknownKey = kept as is\n" + factory);
    std::vector<std::string> images;
    for (int i = 0; i < 10; ++i) {
        images.push_back(dir.File("fw" + std::to_string(i) + ".bin"));
        test::WriteBytes(images.back(), test::RandomBytes(100, i));
    }
    {
        test::SimLinkFactory links(host, {});
        LoaderDialog dialog(host, links);
        Script(dialog);
        for (const std::string& image : images) {
            answers = {image};
            Button(dialog, ctl::kBrowseDownloadImage)->click();
        }
        DropOn(dialog, ctl::kLogView, {File(images[3])});  // a drop is remembered too
        test::WriteFile(dir.File("pub.pem"), "key");
        answers = {dir.File("pub.pem"), dir.File("missing.pem")};
        Button(dialog, ctl::kBrowsePublicKey)->click();
        Button(dialog, ctl::kBrowsePublicKey)->click();  // does not open: not remembered
        dialog.close();
    }
    // The other section byte for byte; a key of the main section the program does not know
    // stays (its spacing is the main section's writer's).
    const std::string text = Ini(ini);
    EXPECT_NE(text.find(factory), std::string::npos) << text;
    EXPECT_NE(text.find("UnknownKey=kept as is\n"), std::string::npos) << text;

    host.quit = false;
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    Script(dialog);
    // Newest first, eight of them, the same from the field and from its button.
    const std::vector<std::string> expected = {images[3], images[9], images[8], images[7],
                                               images[6], images[5], images[4], images[2]};
    for (int id : {ctl::kDownloadImageStatic, ctl::kBrowseDownloadImage}) {
        std::unique_ptr<QMenu> menu = dialog.ContextMenuFor(dialog.Widgets().Widget(id));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Entries(*menu), expected);
    }
    std::unique_ptr<QMenu> keys =
        dialog.ContextMenuFor(dialog.Widgets().Widget(ctl::kPublicKeyStatic));
    EXPECT_EQ(Entries(*keys), std::vector<std::string>{dir.File("pub.pem")});
    std::unique_ptr<QMenu> empty =
        dialog.ContextMenuFor(dialog.Widgets().Widget(ctl::kBrowseSignImage));
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_FALSE(empty->actions()[0]->isEnabled());
    EXPECT_EQ(empty->actions()[0]->text().toStdString(), T(bench::kNoRecentFiles));

    // Choosing one puts it in the field and first in the list.
    std::unique_ptr<QMenu> menu =
        dialog.ContextMenuFor(dialog.Widgets().Widget(ctl::kDownloadImageStatic));
    Entry(*menu, images[6])->trigger();
    EXPECT_EQ(dialog.Widgets().Text(ctl::kDownloadImageStatic), images[6]);
    EXPECT_EQ(dialog.Bench().Recent(RecentField::DownloadImage).front(), images[6]);
    EXPECT_EQ(ReadBenchSettings(ini).Recent(RecentField::DownloadImage).front(), images[6]);
}

// ---------------------------------------------------------------------------------------
// Counters, the end in the title and its signal.

TEST_F(DialogShift, CountersTitleAndSignalOverABatchOfGoodAndFailingChips) {
    // Two good chips, one that fails its check, then good ones.
    ChipLine line(host, {true, true, false});
    LoaderDialog dialog(host, line);
    Script(dialog);
    auto& w = dialog.Widgets();
    const std::string title = "OV58xx Loader V2.5.16";
    EXPECT_EQ(dialog.CountersLabel()->text().toStdString(),
              T(bench::kVerified) + ": 0  " + T(bench::kFailed) + ": 0");
    w.SetText(ctl::kDownloadImageStatic, dir.File("fw.bin"));
    ChoosePort(dialog);
    w.SetChecked(ctl::kBatchCheck, true);
    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_EQ(dialog.windowTitle().toStdString(), title);

    // While a chip is written the pace is shown.
    bool paceSeen = false;
    ASSERT_TRUE(host.RunUntil(
        [&] {
            if (dialog.PaceLabel()->text().contains("KB/s") && dialog.Core().Running())
                paceSeen = true;
            return line.Runs() >= 3 && !dialog.Core().Running();
        },
        300000));
    EXPECT_TRUE(paceSeen);
    // The batch stopped at the failing chip.
    EXPECT_EQ(dialog.Counters().verified, 2);
    EXPECT_EQ(dialog.Counters().failed, 1);
    EXPECT_EQ(dialog.CountersLabel()->text().toStdString(),
              T(bench::kVerified) + ": 2  " + T(bench::kFailed) + ": 1");
    EXPECT_EQ(dialog.windowTitle().toStdString(), title + " - " + T(bench::kTitleFailed));
    EXPECT_EQ(heard,
              (std::vector<EndSignal>{EndSignal::Success, EndSignal::Success, EndSignal::Failure}));
    EXPECT_EQ(dialog.LastSignal(), EndSignal::Failure);
    EXPECT_EQ(dialog.PaceLabel()->text().toStdString().rfind(T(bench::kLastRun) + " ", 0), 0u)
        << dialog.PaceLabel()->text().toStdString();

    // Clear log keeps the counters; the next good chip counts and shows in the title.
    Button(dialog, ctl::kClearLogButton)->click();
    EXPECT_EQ(dialog.Counters().verified, 2);
    w.SetChecked(ctl::kBatchCheck, false);
    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_EQ(dialog.windowTitle().toStdString(), title);  // a new run: the outcome goes
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
    EXPECT_EQ(dialog.Counters().verified, 3);
    EXPECT_EQ(dialog.windowTitle().toStdString(), title + " - " + T(bench::kTitleVerified));
    EXPECT_EQ(heard.back(), EndSignal::Success);
    EXPECT_NE(dialog.PaceLabel()->text().toStdString().find("KB/s"), std::string::npos);

    // A stopped run is no chip's result: nothing counted, nothing heard, the plain title.
    const std::size_t heardBefore = heard.size();
    Button(dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil([&] { return line.Runs() >= 5; }, 60000));
    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_FALSE(dialog.Core().Running());
    EXPECT_EQ(dialog.Counters().verified, 3);
    EXPECT_EQ(dialog.Counters().failed, 1);
    EXPECT_EQ(heard.size(), heardBefore);
    EXPECT_EQ(dialog.windowTitle().toStdString(), title);

    // The status bar's menu: the sound off (kept in [Bench]), the counters reset.
    std::unique_ptr<QMenu> menu = dialog.ContextMenuFor(dialog.StatusBar());
    ASSERT_NE(menu, nullptr);
    QAction* sound = Entry(*menu, T(bench::kSoundAtEnd));
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->isChecked());
    sound->trigger();
    EXPECT_FALSE(ReadBenchSettings(dir.File("OVLoader.ini")).sound);
    Button(dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
    EXPECT_EQ(dialog.Counters().verified, 4);
    EXPECT_EQ(dialog.LastSignal(), EndSignal::None);
    EXPECT_EQ(heard.size(), heardBefore);
    EXPECT_EQ(dialog.windowTitle().toStdString(), title + " - " + T(bench::kTitleVerified));
    Entry(*dialog.ContextMenuFor(dialog.CountersLabel()), T(bench::kResetCounters))->trigger();
    EXPECT_EQ(dialog.Counters().verified, 0);
    EXPECT_EQ(dialog.Counters().failed, 0);
    EXPECT_EQ(dialog.CountersLabel()->text().toStdString(),
              T(bench::kVerified) + ": 0  " + T(bench::kFailed) + ": 0");

    // An end without a run (no image) is no chip either.
    w.SetText(ctl::kDownloadImageStatic, "");
    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_EQ(dialog.Counters().failed, 0);

    // The setting is read back at the next start.
    dialog.close();
    host.quit = false;
    ChipLine again(host, {});
    LoaderDialog next(host, again);
    EXPECT_FALSE(next.Bench().sound);
}

// ---------------------------------------------------------------------------------------
// The log view.

TEST_F(DialogShift, LogViewSaveAsCopyAndItsBound) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    Script(dialog);
    dialog.OnLogEntry("current file path:[/tmp/fw.bin]\r\n");
    dialog.OnLogEntry("下载完成\r\nFile downloaded successfully !\r\n");
    std::string asked;
    dialog.saveFile = [&](const std::string& extension, const std::string& name, const std::string&,
                          const std::string&) -> std::optional<std::string> {
        asked = name + " " + extension;
        return dir.File("saved.txt");
    };
    std::unique_ptr<QMenu> menu = dialog.ContextMenuFor(dialog.LogView());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(*menu),
              (std::vector<std::string>{T(bench::kCopy), T(bench::kCopyAll), T(bench::kSaveAs)}));
    EXPECT_FALSE(Entry(*menu, T(bench::kCopy))->isEnabled());  // nothing selected
    Entry(*menu, T(bench::kSaveAs))->trigger();
    EXPECT_EQ(asked, "download-log.txt .txt");
    // The view's lines as UTF-8 bytes, written out by hand: 下载完成 is E4 B8 8B E8 BD BD E5 AE
    // 8C E6 88 90.
    const std::string expected =
        "current file path:[/tmp/fw.bin]\n"
        "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xAE\x8C\xE6\x88\x90\n"
        "File downloaded successfully !\n";
    EXPECT_EQ(test::ReadText(dir.File("saved.txt")), expected);
    EXPECT_EQ(test::ReadText(dir.File("saved.txt")), View(dialog));
    EXPECT_EQ(Message(dialog), T(bench::kLogSaved) + " " + dir.File("saved.txt"));

    Entry(*menu, T(bench::kCopyAll))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);

    // A folder that cannot take the file: the status bar says so, nothing is half-written.
    dialog.saveFile = [&](const std::string&, const std::string&, const std::string&,
                          const std::string&) -> std::optional<std::string> {
        return dir.File("no/such/folder/log.txt");
    };
    dialog.SaveLogAs();
    EXPECT_EQ(Message(dialog).rfind(
                  T(bench::kLogNotSaved) + " " + dir.File("no/such/folder/log.txt") + ": ", 0),
              0u)
        << Message(dialog);

    // The bound: the newest lines stay, in order, under a first line that says lines went.
    dialog.LogView()->clear();
    dialog.SetLogViewLines(100);
    for (int i = 0; i < 1000; ++i) dialog.OnLogEntry("line " + std::to_string(i) + "\r\n");
    const QTextDocument* document = dialog.LogView()->document();
    EXPECT_LE(document->blockCount(), 101);
    EXPECT_GE(document->blockCount(), 80);
    EXPECT_EQ(document->firstBlock().text().toStdString(),
              DroppedLinesNote(100, chinese ? Language::Chinese : Language::English));
    EXPECT_NE(document->firstBlock().text().indexOf("100"), -1);
    int expectedLine = 1000 - (document->blockCount() - 2);  // the note and the empty last line
    for (QTextBlock b = document->firstBlock().next(); b.isValid() && !b.text().isEmpty();
         b = b.next())
        EXPECT_EQ(b.text().toStdString(), "line " + std::to_string(expectedLine++));
    EXPECT_EQ(expectedLine, 1000);
}

// ---------------------------------------------------------------------------------------
// A production job.

class JobKeys {
  public:
    // The settings a job is made from hold the option lists' items in the process's language.
    JobKeys(const test::TempDir& dir, bool chinese) : dir_(dir) {
        fs::create_directory(dir.File("keys"));
        fs::create_directory(dir.File("other"));
        test::TestKey(2048).WritePem(dir.File("priv.pem"), dir.File("keys/pub.pem"));
        test::TestKey(2048).WritePem(dir.File("stranger.pem"), dir.File("other/stranger-pub.pem"));
        test::WriteFile(dir.File("job-settings.ini"),
                        chinese
                            ? "[MainConfig Setting]\nearseChip=全片擦除\nreserveIV=随机IV\n"
                              "unlockFlash=解锁Flash\n"
                            : "[MainConfig Setting]\nearseChip=Full Erase\nreserveIV=random IV\n"
                              "unlockFlash=Unlock Flash\n");
    }
    std::string Make(const std::string& name, const std::string& privateKey,
                     const std::string& publicKey, std::vector<std::uint16_t> stages = {},
                     std::optional<IdentityLayout> identity = {}) const {
        job::JobInputs in;
        in.stages = std::move(stages);
        in.identity = std::move(identity);
        in.imagePath = dir_.File("job-image.bin");
        test::WriteBytes(in.imagePath, test::RandomBytes(20000, 9));
        in.settingsPath = dir_.File("job-settings.ini");
        in.privateKeyPath = privateKey;
        in.publicKeyPath = publicKey;
        in.name = "bench-line";
        in.version = "7.1";
        job::CreateJob(in, dir_.File(name));
        return dir_.File(name);
    }

  private:
    const test::TempDir& dir_;
};

TEST_F(DialogShift, AJobLocksItsFieldsAndTheDownloadRunsIt) {
    const JobKeys keys(dir, chinese);
    const std::string trusted =
        keys.Make("line.ovjob", dir.File("priv.pem"), dir.File("keys/pub.pem"));
    const std::string stranger =
        keys.Make("stranger.ovjob", dir.File("stranger.pem"), dir.File("other/stranger-pub.pem"));
    const std::string ini = dir.File("OVLoader.ini");

    test::SimLinkFactory links(host, {});
    auto dialog = std::make_unique<LoaderDialog>(host, links);
    Script(*dialog);
    auto& w = dialog->Widgets();
    w.SetText(ctl::kDownloadImageStatic, dir.File("fw.bin"));

    // No trusted keys yet: refused, in the status bar and the log view.
    answers = {trusted};
    Button(*dialog, ctl::kBrowseDownloadImage)->click();
    EXPECT_EQ(dialog->Job(), nullptr);
    EXPECT_EQ(Message(*dialog),
              T(bench::kJobRefused) + ": " + trusted + ": " + T(bench::kNoTrustedKeys));
    EXPECT_NE(View(*dialog).find(Message(*dialog)), std::string::npos) << View(*dialog);
    EXPECT_EQ(filters.back().find("*.ovjob") != std::string::npos, true) << filters.back();

    // A trust folder; a job signed by a stranger is refused as one line naming it.
    dialog->Core().FlushSettings();
    test::WriteFile(ini, test::ReadText(ini) + "[Factory]\nTrustFolder=keys\n");
    DropOn(*dialog, ctl::kLogView, {File(stranger)});
    EXPECT_EQ(dialog->Job(), nullptr);
    EXPECT_EQ(
        Message(*dialog).rfind(
            T(bench::kJobRefused) + ": " + stranger + ": signed by a key that is not trusted", 0),
        0u)
        << Message(*dialog);
    EXPECT_EQ(Message(*dialog).find('\n'), std::string::npos);
    EXPECT_TRUE(w.Enabled(ctl::kDownloadImageStatic));
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("fw.bin"));
    // A job that gives each chip an identity from a ledger's pools: the dialog has no ledger.
    const std::string stamped =
        keys.Make("stamped.ovjob", dir.File("priv.pem"), dir.File("keys/pub.pem"), {},
                  ParseIdentityLayout(Json::parse(R"({"address": "0x1FF0000", "size": 8,
                                          "fields": [{"at": 0, "kind": "csn"}]})"),
                                      "L"));
    DropOn(*dialog, ctl::kLogView, {File(stamped)});
    EXPECT_EQ(dialog->Job(), nullptr);
    EXPECT_EQ(Message(*dialog),
              T(bench::kJobRefused) + ": " + stamped + ": " + T(bench::kJobHasIdentity));

    // The trusted job, dropped: its fields locked and showing its values, its name in the bar.
    DropOn(*dialog, ctl::kLogView, {File(trusted)});
    ASSERT_NE(dialog->Job(), nullptr) << Message(*dialog);
    EXPECT_EQ(dialog->JobLabel()->text().toStdString(), T(bench::kJob) + ": bench-line 7.1");
    EXPECT_FALSE(dialog->JobLabel()->isHidden());
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), trusted);
    EXPECT_EQ(w.Selection(ctl::kEraseCombo), 1);  // Full Erase
    EXPECT_EQ(w.Selection(ctl::kIvCombo), 0);
    EXPECT_EQ(w.Selection(ctl::kFlashCombo), 1);  // Unlock Flash
    for (int id : {ctl::kDownloadImageStatic, ctl::kEraseCombo, ctl::kIvCombo, ctl::kFlashCombo})
        EXPECT_FALSE(w.Enabled(id)) << id;
    EXPECT_TRUE(w.Enabled(ctl::kBrowseDownloadImage));  // opening an image leaves the job

    // Download runs the job's image on the dialog's port; the fields stay locked after it.
    ChoosePort(*dialog);
    Button(*dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil([&] { return !dialog->Core().Running(); }, 60000));
    ASSERT_EQ(links.chips.size(), 1u);
    EXPECT_TRUE(links.LastChip().Verified()) << links.LastChip().Verdict();
    EXPECT_EQ(links.LastChip().ImageBytes() > 0, true);
    EXPECT_NE(View(*dialog).find(dialog->Job()->ImagePath()), std::string::npos) << View(*dialog);
    EXPECT_EQ(dialog->Core().LastRequest().options.fullErase, 1);
    EXPECT_EQ(dialog->Core().LastRequest().port, "COM3");
    for (int id : {ctl::kDownloadImageStatic, ctl::kEraseCombo, ctl::kIvCombo, ctl::kFlashCombo})
        EXPECT_FALSE(w.Enabled(id)) << id;
    // The settings file keeps what the operator had, not the job's values.
    dialog->Core().FlushSettings();
    EXPECT_NE(test::ReadText(ini).find("AppFilePath=" + dir.File("fw.bin")), std::string::npos);
    EXPECT_NE(
        test::ReadText(ini).find(chinese ? "earseChip=按文件长度擦除" : "earseChip=Erase by Len"),
        std::string::npos);

    // Leaving through the status bar's menu: the operator's fields back, unlocked.
    Entry(*dialog->ContextMenuFor(dialog->StatusBar()), T(bench::kLeaveJob))->trigger();
    EXPECT_EQ(dialog->Job(), nullptr);
    EXPECT_TRUE(dialog->JobLabel()->isHidden());
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("fw.bin"));
    EXPECT_EQ(w.Selection(ctl::kEraseCombo), 0);
    EXPECT_EQ(w.Selection(ctl::kFlashCombo), 0);
    for (int id : {ctl::kDownloadImageStatic, ctl::kEraseCombo, ctl::kIvCombo, ctl::kFlashCombo})
        EXPECT_TRUE(w.Enabled(id)) << id;

    // Opened again from the recent files, then left by choosing an image.
    Entry(*dialog->ContextMenuFor(w.Widget(ctl::kBrowseDownloadImage)), trusted)->trigger();
    ASSERT_NE(dialog->Job(), nullptr);
    const std::string folder = dialog->Job()->Folder();
    EXPECT_TRUE(fs::exists(folder));
    answers = {dir.File("fw.bin")};
    Button(*dialog, ctl::kBrowseDownloadImage)->click();
    EXPECT_EQ(dialog->Job(), nullptr);
    EXPECT_FALSE(fs::exists(folder));  // the unpacked job is gone with it
    EXPECT_TRUE(w.Enabled(ctl::kEraseCombo));
    EXPECT_EQ(w.Text(ctl::kDownloadImageStatic), dir.File("fw.bin"));

    // A job for product-stage chips only: the simulated chip (test stage) is not written.
    const std::string product =
        keys.Make("product.ovjob", dir.File("priv.pem"), dir.File("keys/pub.pem"), {0x7777});
    answers = {product};
    Button(*dialog, ctl::kBrowseDownloadImage)->click();
    ASSERT_NE(dialog->Job(), nullptr) << Message(*dialog);
    const int failedBefore = dialog->Counters().failed;
    Button(*dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil([&] { return !dialog->Core().Running(); }, 60000));
    ASSERT_EQ(links.chips.size(), 2u);
    EXPECT_EQ(links.LastChip().ImageBytes(), 0u);
    EXPECT_FALSE(links.LastChip().Verified());
    EXPECT_EQ(dialog->Counters().failed, failedBefore + 1);

    dialog.reset();
    EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
}

// ---------------------------------------------------------------------------------------
// Keyboard and screen readers.

void CheckKeyboardAndNames(LoaderDialog& dialog, Language language) {
    // Every numbered control has a name of its own.
    std::set<std::string> names;
    const int ids[] = {ctl::kVersionEdit,
                       ctl::kHashCombo,
                       ctl::kEraseCombo,
                       ctl::kIvCombo,
                       ctl::kFlashCombo,
                       ctl::kEsnEdit,
                       ctl::kHexCheck,
                       ctl::kSyncTimeEdit,
                       ctl::kCoefficientEdit,
                       ctl::kPrivateKeyStatic,
                       ctl::kBrowsePrivateKey,
                       ctl::kSignButton,
                       ctl::kSignImageStatic,
                       ctl::kBrowseSignImage,
                       ctl::kPublicKeyStatic,
                       ctl::kBrowsePublicKey,
                       ctl::kPortCombo,
                       ctl::kBaudCombo,
                       ctl::kBatchCheck,
                       ctl::kClearLogButton,
                       ctl::kDownloadButton,
                       ctl::kDownloadImageStatic,
                       ctl::kBrowseDownloadImage,
                       ctl::kLogView};
    for (int id : ids) {
        const QString name = dialog.Widgets().Widget(id)->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << id;
        EXPECT_TRUE(
            names.insert(name.toStdString() + (id == ctl::kDownloadButton ? "!" : "")).second)
            << id << " " << name.toStdString();
    }
    EXPECT_EQ(
        dialog.Widgets().Widget(ctl::kBrowseDownloadImage)->accessibleName().toStdString(),
        language == Language::Chinese ? "选择下载固件" : "Choose the firmware file to download");
    EXPECT_FALSE(dialog.Bar()->accessibleName().isEmpty());
    EXPECT_FALSE(dialog.CountersLabel()->accessibleName().isEmpty());

    // The tab order follows the layout, row by row; Download is in it.
    const std::vector<int> order = {ctl::kVersionEdit,
                                    ctl::kHashCombo,
                                    ctl::kEraseCombo,
                                    ctl::kIvCombo,
                                    ctl::kFlashCombo,
                                    ctl::kEsnEdit,
                                    ctl::kHexCheck,
                                    ctl::kSyncTimeEdit,
                                    ctl::kCoefficientEdit,
                                    ctl::kBrowsePrivateKey,
                                    ctl::kSignButton,
                                    ctl::kBrowseSignImage,
                                    ctl::kBrowsePublicKey,
                                    ctl::kPortCombo,
                                    ctl::kBaudCombo,
                                    ctl::kBatchCheck,
                                    ctl::kClearLogButton,
                                    ctl::kDownloadButton,
                                    ctl::kBrowseDownloadImage,
                                    ctl::kLogView};
    std::vector<int> chain;
    QWidget* start = dialog.Widgets().Widget(ctl::kVersionEdit);
    QWidget* w = start;
    do {
        const QString name = w->objectName();
        if (name.startsWith("control") && (w->focusPolicy() & Qt::TabFocus) != 0)
            chain.push_back(name.mid(7).toInt());
        w = w->nextInFocusChain();
    } while (w != start && chain.size() < 100);
    EXPECT_EQ(chain, order);
}

TEST_F(DialogShift, TabOrderAccessibleNamesAndDownloadFromTheKeyboard) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    Script(dialog);
    CheckKeyboardAndNames(dialog, SystemLanguage());
    dialog.Widgets().SetText(ctl::kDownloadImageStatic, dir.File("fw.bin"));
    ChoosePort(dialog);
    QPushButton* download = Button(dialog, ctl::kDownloadButton);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClick(download, key);
        EXPECT_TRUE(dialog.Core().Running()) << key;
        ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
        EXPECT_TRUE(links.LastChip().Verified());
    }
    EXPECT_EQ(links.chips.size(), 2u);
}

// ---------------------------------------------------------------------------------------
// No text cut, at 100 % and 200 %, in both languages.

std::vector<std::string> CutTexts(LoaderDialog& dialog) {
    std::vector<std::string> cut;
    const QFontMetrics fm(dialog.font());
    auto check = [&cut](const QString& what, int need, int have) {
        if (need > have)
            cut.push_back("\"" + what.toStdString() + "\" needs " + std::to_string(need) +
                          " px, has " + std::to_string(have));
    };
    for (QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        check(label->text(), fm.horizontalAdvance(label->text()), label->contentsRect().width());
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        check(group->title(), fm.horizontalAdvance(group->title()) + 16, group->width());
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly))
        check(box->text(), box->sizeHint().width(), box->width());
    for (QPushButton* button : dialog.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        check(button->text(),
              fm.horizontalAdvance(button->text()) +
                  2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button),
              button->width());
    for (QComboBox* combo : dialog.findChildren<QComboBox*>(Qt::FindDirectChildrenOnly)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = true;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            check(combo->itemText(i), fm.horizontalAdvance(combo->itemText(i)), field.width());
    }
    for (QLabel* label : dialog.StatusBar()->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            check(label->text(), fm.horizontalAdvance(label->text()),
                  label->contentsRect().width());
    return cut;
}

void CheckNothingCut(LoaderDialog& dialog) {
    // The simulator's pseudo-terminal, the longest device a bench sees, and a shift's counters.
    dialog.Widgets().SetItems(ctl::kPortCombo, {"USB", "/dev/pts/12", "/dev/ttyUSB0"});
    dialog.Widgets().Select(ctl::kPortCombo, 1);
    dialog.show();
    QApplication::processEvents();
    const std::vector<std::string> cut = CutTexts(dialog);
    EXPECT_TRUE(cut.empty()) << [&] {
        std::string all;
        for (const std::string& c : cut) all += c + "\n";
        return all;
    }();
}

TEST_F(DialogShift, NoTextCut) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    CheckNothingCut(dialog);
}

TEST_F(DialogShift, NoTextCutAt200PercentInBothLanguages) {
    if (InChild()) GTEST_SKIP() << "this is a child";
    RunChild("QT_SCALE_FACTOR=2 LC_ALL=C", "DialogShift.ScaledChild");
    RunChild("QT_SCALE_FACTOR=2 LC_ALL=zh_CN.UTF-8", "DialogShift.ScaledChild");
}

TEST_F(DialogShift, ScaledChild) {
    if (!InChild()) GTEST_SKIP() << "run by NoTextCutAt200PercentInBothLanguages";
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), "2");
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    dialog.show();
    EXPECT_DOUBLE_EQ(dialog.devicePixelRatioF(), 2.0);
    CheckNothingCut(dialog);
}

// The shift in Chinese: its texts, the drop's reasons, the names and the counters.
TEST_F(DialogShift, InChinese) {
    if (InChild()) GTEST_SKIP() << "this is a child";
    // Every test of the shift but those that start children.
    RunChild("LC_ALL=zh_CN.UTF-8",
             "DialogShift.*:-DialogShift.NoTextCutAt200PercentInBothLanguages:"
             "DialogShift.InChinese:DialogShift.ScaledChild",
             8);
}

TEST_F(DialogShift, ChineseChild) {
    if (!InChild()) GTEST_SKIP() << "run by InChinese";
    ASSERT_TRUE(chinese);
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    CheckKeyboardAndNames(dialog, Language::Chinese);
    CheckNothingCut(dialog);
    EXPECT_EQ(dialog.CountersLabel()->text().toStdString(), "成功: 0  失败: 0");
    test::WriteFile(dir.File("notes.txt"), "x");
    DropOn(dialog, ctl::kLogView, {File(dir.File("notes.txt"))});
    EXPECT_EQ(Message(dialog), bench::kDropUnknownKind.chinese);
    std::unique_ptr<QMenu> menu = dialog.ContextMenuFor(dialog.LogView());
    EXPECT_EQ(Entries(*menu), (std::vector<std::string>{"复制", "复制全部", "另存为..."}));
}

}  // namespace
}  // namespace ov
