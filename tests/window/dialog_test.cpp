// The operator's dialog on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_host.h"
#include "support/sim_link.h"
#include "support/test_files.h"
#include "support/test_keys.h"
#include "window/loader_dialog.h"
#include "window/path_field.h"
#include "window/test_application.h"

namespace ov {
namespace {

// The child process that shows the dialog in Chinese: the window's texts are fixed in the
// language of their first use, so Chinese needs a process of its own.
constexpr const char* kChineseChildVariable = "OV_DIALOG_TEST_CHINESE_CHILD";

// The exact log entry of a finished download, trailing " !" included; tests count how often it
// appears to tell how many runs succeeded.
constexpr const char* kDownloaded = "File downloaded successfully !";

// Each test gets its own temporary directory as the loader's home, the C locale and a 5000-byte
// image "fw.bin" in that directory. The manual host is the one whose clock the download tests
// advance with RunUntil and RunFor, and whose quit flag the closing test reads.
class DialogTest : public ::testing::Test {
  protected:
    // Widgets cannot be built without an application object, so it is made ready once for the
    // whole suite rather than in every test.
    static void SetUpTestSuite() { test::EnsureApplication(); }
    void SetUp() override {
        // The home points at the test's own directory, so settings such as OVLoader.ini are
        // written there and no test sees another's.
        setenv("OV58XX_LOADER_HOME", dir.Path().c_str(), 1);
        // The C locale makes the dialog come up in English; only the Chinese child process
        // overrides this.
        setenv("LC_ALL", "C", 1);
        // The download tests choose this file through the "..." button; the 5000 bytes also give
        // the progress bar something to count.
        test::WriteBytes(dir.File("fw.bin"), test::RandomBytes(5000, 1));
    }
    // Both variables are removed again so the next test starts from its own SetUp and not from
    // this one's.
    void TearDown() override {
        unsetenv("OV58XX_LOADER_HOME");
        unsetenv("LC_ALL");
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; a missing or mistyped control is recorded with its id and null comes back.
    static QPushButton* Button(LoaderDialog& dialog, int id) {
        auto* button = qobject_cast<QPushButton*>(dialog.Widgets().Widget(id));
        EXPECT_NE(button, nullptr) << id;
        return button;
    }
    static std::string Text(LoaderDialog& dialog, int id) { return dialog.Widgets().Text(id); }
    // The log's whole plain text, with entries separated as the dialog wrote them; tests search it
    // or compare it with "".
    static std::string View(LoaderDialog& dialog) {
        return dialog.LogView()->toPlainText().toStdString();
    }
    // The next search starts one past the last hit, so overlapping matches count: Count("aaa",
    // "aa") is 2. With no match the loop never runs and 0 comes back.
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The port list as the operator would find it with the simulated chip on "COM3".
    static void ChooseSimulatedPort(LoaderDialog& dialog) {
        // Replaces whatever ports the machine offers, so the test does not depend on real serial
        // ports; index 1 is "COM3".
        dialog.Widgets().SetItems(ctl::kPortCombo, {"USB", "COM3"});
        dialog.Widgets().Select(ctl::kPortCombo, 1);
    }
    // The "..." buttons answer with these paths in turn; nothing left is a cancel.
    void ScriptOpenDialog(LoaderDialog& dialog) {
        // Replaces the real file dialog. Each call records the filter it was given, then takes the
        // oldest path from answers; with the queue empty it returns nullopt, which the dialog
        // treats as a cancel.
        dialog.openFile = [this](const std::string& filter) -> std::optional<std::string> {
            filters.push_back(filter);
            if (answers.empty()) return std::nullopt;
            std::string path = answers.front();
            answers.pop_front();
            return path;
        };
    }
    // The download image chosen through its "..." button, the simulated chip's port chosen.
    void PrepareDownload(LoaderDialog& dialog) {
        // The hook must be installed before the click, or the button would open a real dialog.
        ScriptOpenDialog(dialog);
        // The queue is replaced, not appended to, so exactly one answer is waiting for the one
        // click below.
        answers = {dir.File("fw.bin")};
        Button(dialog, ctl::kBrowseDownloadImage)->click();
        ChooseSimulatedPort(dialog);
    }

    // The temporary directory that SetUp fills and names as the loader's home.
    test::TempDir dir;
    test::ManualHost host;
    // Answers for the open-file hook, consumed from the front.
    std::deque<std::string> answers;
    // One entry per time the dialog asked for a file, holding the filter it offered.
    std::vector<std::string> filters;
};

// ---------------------------------------------------------------------------------------
// The template: every control's number, kind, caption and place.

enum class Kind { Group, Label, Edit, Combo, ListOnlyCombo, Check, Button, Path, Log };

// A rectangle in dialog units. -1 marks "not given": a Row's chinesePlace keeps these defaults
// unless set, and CheckTemplate tests x >= 0 to decide which place to use.
struct Place {
    int x = -1, y = -1, width = -1, height = -1;
};

// One control of the window's template. Rows are checked independently, so their order only
// matters for readability.
struct Row {
    int id;  // 0: a label or the signature group, found by its caption
    Kind kind;
    const char* english;
    const char* chinese;
    Place place;
    // Only checked for labels; other kinds leave it empty.
    Qt::Alignment align = {};
    Place chinesePlace = {};  // where the Chinese template differs
};

// Label alignments as the template states them: centred both ways, centred at the top, or left at
// the top.
constexpr Qt::Alignment kCentreBoth = Qt::AlignHCenter | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignTop;

// Built once on first call and shared by both language checks. All places are in dialog units and
// turned into pixels by ExpectedPixels with the dialog's own font.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {0, Kind::Group, "Signature", "签名", {7, 7, 509, 106}},
        {0, Kind::Label, "Firmware version :", "固件版本:", {12, 20, 65, 15}, kCentreBoth},
        {1014, Kind::Edit, "", "", {78, 18, 62, 15}},
        {1007, Kind::ListOnlyCombo, "", "", {152, 20, 78, 65}},
        {1004, Kind::ListOnlyCombo, "", "", {232, 20, 78, 65}},
        {1005, Kind::ListOnlyCombo, "", "", {312, 20, 78, 65}},
        {1006, Kind::ListOnlyCombo, "", "", {392, 20, 78, 65}},
        {0, Kind::Label, "ESN:", "ESN:", {12, 37, 65, 15}, kCentre},
        {1011, Kind::Edit, "", "", {78, 35, 167, 16}},
        {1012, Kind::Check, "HEX", "HEX", {250, 37, 29, 11}},
        {0, Kind::Label, "Sync time:", "握手时间:", {284, 38, 41, 8}, kLeft},
        {1013, Kind::Edit, "", "", {331, 35, 29, 16}},
        {0, Kind::Label, "Timeout Coefficient:", "超时系数:", {367, 39, 77, 8}, kLeft},
        {1016, Kind::Edit, "", "", {459, 35, 37, 16}},
        {0, Kind::Label, "Private key file:", "私钥文件:", {12, 55, 55, 15}, kCentreBoth},
        {1023, Kind::Path, "", "", {78, 54, 293, 16}},
        {1024, Kind::Button, "...", "...", {373, 55, 57, 16}},
        {1015, Kind::Button, "Sign", "签名", {432, 56, 84, 53}},
        {0, Kind::Label, "Firmware file:", "固件:", {12, 74, 55, 15}, kCentreBoth},
        {1025, Kind::Path, "", "", {78, 73, 293, 16}},
        {1008, Kind::Button, "...", "...", {373, 74, 57, 16}},
        {0, Kind::Label, "Public key file:", "公钥文件:", {12, 94, 55, 15}, kCentreBoth},
        {1020, Kind::Path, "", "", {78, 93, 293, 16}},
        {1021, Kind::Button, "...", "...", {373, 94, 57, 16}},
        {1000, Kind::Group, "Download ", "下载", {7, 112, 509, 79}},
        {0, Kind::Label, "Port:", "串口:", {12, 125, 55, 15}, kCentre},
        // Widened into the free space beside them so that their texts are not cut.
        {1002, Kind::ListOnlyCombo, "", "", {78, 124, 61, 85}},
        {0, Kind::Label, " Baud rate :", "波特率:", {140, 125, 43, 11}, kLeft},
        {1003, Kind::Combo, "", "", {184, 124, 48, 65}},
        {1076,
         Kind::Check,
         "Batch download",
         "批量下载",
         {250, 125, 66, 10},
         {},
         {250, 125, 48, 10}},
        {1028, Kind::Button, "Clear log", "清除log", {373, 118, 57, 17}},
        {1009, Kind::Button, "Download", "下载", {433, 117, 82, 40}, {}, {433, 117, 82, 39}},
        {0, Kind::Label, "Firmware file:", "固件:", {12, 140, 55, 15}, kCentre},
        {1026, Kind::Path, "", "", {78, 139, 293, 16}},
        {1027, Kind::Button, "...", "...", {373, 140, 57, 16}},
        {1022, Kind::Log, "", "", {7, 159, 509, 209}, {}, {7, 157, 509, 211}},
    };
    return rows;
}

// Dialog units to pixels by the dialog font, worked out here on their own: a horizontal
// unit is a quarter of the mean advance of the 52 Latin letters, a vertical one an eighth
// of the font's height; both edges are rounded, the size is their difference.
QRect ExpectedPixels(const QFont& font, const Place& p) {
    // For example, with 52 letters averaging 7 px, h = 7/4 = 1.75; with a 16 px height, v = 2.
    // Place {7, 7, 509, 106} gives left lround(12.25) = 12, top 14, right lround(903) = 903,
    // bottom 226, so the rectangle is 12,14 891x212.
    const QFontMetrics metrics(font);
    const double h =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0 /
        4.0;
    const double v = metrics.height() / 8.0;
    // Rounding both edges rather than the width means two controls that meet in dialog units
    // (one's x + width equal to the other's x) also meet in pixels.
    const long left = std::lround(p.x * h), top = std::lround(p.y * v);
    const long right = std::lround((p.x + p.width) * h), bottom = std::lround((p.y + p.height) * v);
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

// "x,y WxH", so a failing comparison prints both rectangles readably.
std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Every row of the table against what the dialog built, in one language.
void CheckTemplate(LoaderDialog& dialog, bool chinese) {
    // Only the dialog's direct children, so widgets nested inside other controls are neither
    // matched nor counted.
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    const QList<QGroupBox*> groups = dialog.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
    // Counts the table's label rows, to check at the end that the dialog has no labels beyond
    // them.
    int labelRows = 0;
    for (const Row& row : Rows()) {
        // The captions are UTF-8 literals; fromUtf8 keeps the Chinese ones intact for comparison
        // with Qt's texts.
        const QString caption = QString::fromUtf8(chinese ? row.chinese : row.english);
        // The Chinese place is used only where the row sets one (x >= 0); otherwise both languages
        // share the same place.
        const Place place = chinese && row.chinesePlace.x >= 0 ? row.chinesePlace : row.place;
        // Computed from the dialog's font, so the check holds whatever font the offscreen platform
        // provides.
        const QRect expected = ExpectedPixels(dialog.font(), place);
        SCOPED_TRACE("control " + std::to_string(row.id) + " \"" + caption.toStdString() +
                     "\" at " + std::to_string(place.x) + "," + std::to_string(place.y));

        // Labels are matched by both text and rectangle, because the same caption can occur twice;
        // "Firmware file:" sits at y 74 and at y 140.
        if (row.kind == Kind::Label) {
            // Labels have no number: the one with this caption at this place.
            ++labelRows;
            QLabel* found = nullptr;
            for (QLabel* label : labels)
                if (label->text() == caption && label->geometry() == expected) found = label;
            // ASSERT stops this row's check, and the loop with it, if no label matches; the
            // expected rectangle is printed to help find the one that is off.
            ASSERT_NE(found, nullptr) << "expected " << Describe(expected);
            EXPECT_EQ(found->alignment(), row.align);
            continue;
        }
        QWidget* widget = nullptr;
        // A zero id on a non-label row is the signature group, found by its title; the download
        // group carries id 1000 and is found by number.
        if (row.id == 0) {
            for (QGroupBox* group : groups)
                if (group->title() == caption) widget = group;
        } else {
            widget = dialog.Widgets().Widget(row.id);
            ASSERT_NE(widget, nullptr);
            // Controls are found by number through Widgets(), and each must also be named
            // "control" followed by that number.
            EXPECT_EQ(widget->objectName().toStdString(), "control" + std::to_string(row.id));
            // Every numbered control sits directly on the dialog, not inside its group box.
            EXPECT_EQ(widget->parentWidget(), &dialog);
        }
        ASSERT_NE(widget, nullptr);

        switch (row.kind) {
            case Kind::Group: {
                auto* group = qobject_cast<QGroupBox*>(widget);
                ASSERT_NE(group, nullptr);
                EXPECT_EQ(group->title(), caption);
                break;
            }
            case Kind::Edit:
                EXPECT_NE(qobject_cast<QLineEdit*>(widget), nullptr);
                break;
            case Kind::Combo:
            case Kind::ListOnlyCombo: {
                auto* combo = qobject_cast<QComboBox*>(widget);
                ASSERT_NE(combo, nullptr);
                // Only the baud rate box (Kind::Combo) accepts typed values; the others only offer
                // their lists.
                EXPECT_EQ(combo->isEditable(), row.kind == Kind::Combo);
                break;
            }
            case Kind::Check: {
                auto* check = qobject_cast<QCheckBox*>(widget);
                ASSERT_NE(check, nullptr);
                EXPECT_EQ(check->text(), caption);
                break;
            }
            case Kind::Button: {
                auto* button = qobject_cast<QPushButton*>(widget);
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), caption);
                break;
            }
            case Kind::Path:
                // Any PathField, or a type derived from it, passes.
                EXPECT_NE(dynamic_cast<PathField*>(widget), nullptr);
                break;
            case Kind::Log: {
                auto* log = qobject_cast<QPlainTextEdit*>(widget);
                ASSERT_NE(log, nullptr);
                // The log is display-only, and it must be the same widget the dialog hands out as
                // LogView, which the tests read.
                EXPECT_TRUE(log->isReadOnly());
                EXPECT_EQ(log, dialog.LogView());
                break;
            }
            case Kind::Label:
                break;
        }
        if (row.kind == Kind::Combo || row.kind == Kind::ListOnlyCombo) {
            // A closed combo box takes its own height; the template's is its drop-down's.
            EXPECT_EQ(widget->geometry().topLeft(), expected.topLeft());
            EXPECT_EQ(widget->width(), expected.width());
            // The row's height covers the open list; the closed box must keep its own size hint
            // instead.
            EXPECT_EQ(widget->height(), widget->sizeHint().height());
        } else {
            // Compared as strings so that a mismatch shows both rectangles in the failure message.
            EXPECT_EQ(Describe(widget->geometry()), Describe(expected));
        }
    }
    // Nothing more than the table: its labels, and the two groups.
    EXPECT_EQ(labels.size(), labelRows);
    // Signature and Download, the only two Group rows.
    EXPECT_EQ(groups.size(), 2);
}

// Equal minimum and maximum sizes mean the operator cannot resize the window; 523x385 dialog units
// is the template's full size.
TEST_F(DialogTest, TitleAndFixedSize) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "OV58xx Loader V2.5.16");
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.size(), ExpectedPixels(dialog.font(), {0, 0, 523, 385}).size());
}

TEST_F(DialogTest, EveryControlInEnglish) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    CheckTemplate(dialog, false);
}

// The option lists, in the window's language.
void CheckLists(LoaderDialog& dialog, bool chinese) {
    using Items = std::vector<std::string>;
    // One option list: the control, its items in order, and the index chosen by default.
    struct List {
        int id;
        Items items;
        int selected;
    };
    // The defaults: hash512, the second hash item; 921600, the fourth baud rate; the first item in
    // the other three lists.
    const List lists[] = {
        {1007, {"hash256", "hash512"}, 1},
        {1004, chinese ? Items{"按文件长度擦除", "全片擦除"} : Items{"Erase by Len", "Full Erase"},
         0},
        {1005, chinese ? Items{"随机IV", "保留IV"} : Items{"random IV", "reserve IV"}, 0},
        {1006,
         chinese ? Items{"不解锁Flash", "解锁Flash"} : Items{"Not Unlock Flash", "Unlock Flash"},
         0},
        {1003,
         {"2000000", "1500000", "1000000", "921600", "750000", "600000", "512000", "500000",
          "460800", "256000", "230400", "128000", "115200", "57600", "56000", "38400", "19200",
          "9600"},
         3},
    };
    for (const List& list : lists) {
        SCOPED_TRACE("list " + std::to_string(list.id));
        EXPECT_EQ(dialog.Widgets().Items(list.id), list.items);
        EXPECT_EQ(dialog.Widgets().Selection(list.id), list.selected);
        // A list's text is its selected item, so Text and Selection must agree.
        EXPECT_EQ(dialog.Widgets().Text(list.id),
                  list.items[static_cast<std::size_t>(list.selected)]);
    }
    // Only the first port is fixed; what follows "USB" depends on the machine's serial ports.
    const Items ports = dialog.Widgets().Items(ctl::kPortCombo);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.front(), "USB");
    EXPECT_EQ(dialog.Widgets().Text(ctl::kDownloadButton), chinese ? "下载" : "Download");
    EXPECT_EQ(dialog.Widgets().Text(ctl::kSignButton), chinese ? "签名" : "Sign");
}

TEST_F(DialogTest, ListsAndTheirDefaultsInEnglish) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    CheckLists(dialog, false);
}

// Runs this same test binary again, found through /proc/self/exe, with the marker variable, a
// Chinese locale and a filter that picks only ChineseChild. Exit status 0 alone is not enough,
// since a skipped test also exits 0; the "[  PASSED  ] 1 test" line shows the child really ran and
// passed.
TEST_F(DialogTest, ChineseDialogInAProcessOfItsOwn) {
    // Inside the child this parent test skips, so it does not start yet another process.
    if (std::getenv(kChineseChildVariable) != nullptr) GTEST_SKIP() << "this is the child";
    const char* self = "/proc/self/exe";
    char path[4096];
    // readlink does not add a terminating NUL, so one byte is kept free for the '\0' written
    // below.
    const ssize_t n = ::readlink(self, path, sizeof(path) - 1);
    ASSERT_GT(n, 0);
    path[n] = '\0';
    std::string output;
    // The path is single-quoted for the shell, and 2>&1 puts the child's errors into the captured
    // output that the failure messages print.
    const int status =
        test::RunCommand(std::string(kChineseChildVariable) + "=1 LC_ALL=zh_CN.UTF-8 '" + path +
                             "' --gtest_filter=DialogTest.ChineseChild 2>&1",
                         &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs only in the child started above, where the texts are first used in Chinese.
TEST_F(DialogTest, ChineseChild) {
    // In an ordinary run this test only skips; the parent starts it in a process of its own.
    if (std::getenv(kChineseChildVariable) == nullptr)
        GTEST_SKIP() << "run by ChineseDialogInAProcessOfItsOwn";
    // SetUp has just set LC_ALL to C, so the Chinese locale is set again before the dialog is
    // built.
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "OV58xx Loader V2.5.16");
    EXPECT_EQ(dialog.size(), ExpectedPixels(dialog.font(), {0, 0, 523, 385}).size());
    CheckTemplate(dialog, true);
    CheckLists(dialog, true);
}

// ---------------------------------------------------------------------------------------
// The serial-number field and its "HEX" box.

TEST_F(DialogTest, HexBoxSwitchesTheSerialNumberField) {
    // The box's state before the click, the field's text before it, and the text the click must
    // leave.
    struct Case {
        bool checkedBefore;
        std::string before;
        std::string after;
    };
    // Clearing the box turns text into upper-case byte pairs separated by blanks ("AB" → "41 42");
    // checking it reads pairs back as bytes ("414243" → "ABC").
    const Case cases[] = {
        {false, "AB", "41 42"},       {false, "", ""},       {true, "", ""},
        {true, "414243", "ABC"},      {true, "41424", "AB"},  // an odd last digit is dropped
        {true, "41ZZ42", "A"},         // "ZZ" is a zero byte, and a zero byte ends the text
        {true, "41 42", "AB"},         // blanks dropped: what the box showed comes back
        {true, "61626a6B", "abjk"},    // either case of digit
        {false, "\xC2\xB0", "C2 B0"},  // U+00B0: bytes above 0x7F as two digits, not sign-extended
        {true, "C2B0", "\xC2\xB0"},
    };
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    auto* check = qobject_cast<QCheckBox*>(dialog.Widgets().Widget(ctl::kHexCheck));
    ASSERT_NE(check, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.before + "\" with the box " +
                     (c.checkedBefore ? "checked" : "clear"));
        // Setting the check from code converts nothing (shown at the end), so it sets up the
        // starting state; only the click converts.
        dialog.Widgets().SetChecked(ctl::kHexCheck, c.checkedBefore);
        dialog.Widgets().SetText(ctl::kEsnEdit, c.before);
        check->click();
        // The click also flips the box, so every case ends in the opposite state.
        EXPECT_EQ(check->isChecked(), !c.checkedBefore);
        EXPECT_EQ(Text(dialog, ctl::kEsnEdit), c.after);
    }

    // The round trip: text to hexadecimal and back.
    dialog.Widgets().SetChecked(ctl::kHexCheck, false);
    // "S", "N", "-" and the digits are 0x53, 0x4E, 0x2D and 0x30–0x34.
    dialog.Widgets().SetText(ctl::kEsnEdit, "SN-0042");
    check->click();
    EXPECT_EQ(Text(dialog, ctl::kEsnEdit), "53 4E 2D 30 30 34 32");
    check->click();
    EXPECT_EQ(Text(dialog, ctl::kEsnEdit), "SN-0042");

    // A check set by the program (the settings) converts nothing.
    dialog.Widgets().SetText(ctl::kEsnEdit, "AB");
    dialog.Widgets().SetChecked(ctl::kHexCheck, false);
    EXPECT_EQ(Text(dialog, ctl::kEsnEdit), "AB");
}

// ---------------------------------------------------------------------------------------
// The "..." buttons.

TEST_F(DialogTest, CancelledFileDialogsChangeNothing) {
    // A "..." button, the path field it fills, and a pattern its file dialog must offer.
    struct Browse {
        int button;
        int field;
        const char* pattern;  // one of the patterns the dialog must offer
    };
    // Download image, private key, public key and sign image, in that order.
    const Browse buttons[] = {
        {1008, 1025, "*.bin"},
        {1024, 1023, "*.pem"},
        {1021, 1020, "*.rsa"},
        {1027, 1026, "*.sigx_1"},
    };
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    ScriptOpenDialog(dialog);
    // Each field gets a distinct old value, so any field touched by any button shows.
    for (const Browse& b : buttons)
        dialog.Widgets().SetText(b.field, "/old/" + std::to_string(b.field));
    for (const Browse& b : buttons) {
        SCOPED_TRACE("button " + std::to_string(b.button));
        // Cleared for each button, so only this click's request is counted.
        filters.clear();
        Button(dialog, b.button)->click();
        // The answer queue is empty, so this request is cancelled.
        ASSERT_EQ(filters.size(), 1u);  // the dialog was asked
        EXPECT_NE(filters[0].find(b.pattern), std::string::npos) << filters[0];
        // Every file dialog also offers all files.
        EXPECT_NE(filters[0].find("(*.*)"), std::string::npos) << filters[0];
        // A cancel must leave all four fields as they were, not just the one this button fills.
        for (const Browse& other : buttons)
            EXPECT_EQ(Text(dialog, other.field), "/old/" + std::to_string(other.field));
    }
    // A cancel writes nothing to the log either.
    EXPECT_EQ(View(dialog), "");
}

TEST_F(DialogTest, PublicKeyIsShownOnlyWhenItOpens) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    ScriptOpenDialog(dialog);
    test::WriteFile(dir.File("pub.pem"), "key");
    // First an existing file, then one that does not exist.
    answers = {dir.File("pub.pem"), dir.File("missing.pem")};
    Button(dialog, ctl::kBrowsePublicKey)->click();
    EXPECT_EQ(Text(dialog, ctl::kPublicKeyStatic), dir.File("pub.pem"));
    EXPECT_EQ(View(dialog), "");
    Button(dialog, ctl::kBrowsePublicKey)->click();
    // The file that failed to open does not replace the one shown.
    EXPECT_EQ(Text(dialog, ctl::kPublicKeyStatic), dir.File("pub.pem"));
    // The failure is logged as a single entry followed by a blank line.
    EXPECT_EQ(View(dialog), "Failed to open the public key file !\n\n");
}

// ---------------------------------------------------------------------------------------
// Downloads through the window, against the simulated chip on the virtual clock.

TEST_F(DialogTest, WholeDownloadThroughTheWindow) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    PrepareDownload(dialog);
    EXPECT_EQ(Text(dialog, ctl::kDownloadImageStatic), dir.File("fw.bin"));
    EXPECT_EQ(dialog.Widgets().SelectedText(ctl::kPortCombo), "COM3");

    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Stop download");
    // Waits on the host's virtual clock, bounded at 60000, until the simulated chip has received
    // image bytes, that is, until the run is in progress.
    ASSERT_TRUE(host.RunUntil(
        [&] { return !links.chips.empty() && links.LastChip().ImageBytes() > 0; }, 60000));
    EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Stop download");
    // What must not change under a run is locked.
    for (int id : {ctl::kPortCombo, ctl::kBaudCombo, ctl::kBatchCheck, ctl::kBrowseDownloadImage})
        EXPECT_FALSE(dialog.Widgets().Enabled(id)) << id;

    // Runs the virtual clock until the core reports the run is over.
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
    ASSERT_EQ(links.chips.size(), 1u);
    // On failure the chip's verdict explains what it found.
    EXPECT_TRUE(links.LastChip().Verified()) << links.LastChip().Verdict();
    const std::string view = View(dialog);
    // The run logs the image path it used, in brackets.
    EXPECT_NE(view.find("current file path:[" + dir.File("fw.bin") + "]"), std::string::npos)
        << view;
    EXPECT_EQ(Count(view, kDownloaded), 1) << view;
    // The run's log also records "Stop download" by the time it ends.
    EXPECT_NE(view.find("Stop download"), std::string::npos) << view;
    // A finished run leaves the bar full, at 100%, in the success state.
    EXPECT_GT(dialog.Bar()->maximum(), 0);
    EXPECT_EQ(dialog.Bar()->value(), dialog.Bar()->maximum());
    EXPECT_EQ(dialog.Percent()->text().toStdString(), "100%");
    EXPECT_EQ(dialog.BarShows(), BarState::Success);
    EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Download");
    // Ending the run unlocks the controls it locked.
    for (int id : {ctl::kPortCombo, ctl::kBaudCombo, ctl::kBatchCheck, ctl::kBrowseDownloadImage})
        EXPECT_TRUE(dialog.Widgets().Enabled(id)) << id;
}

TEST_F(DialogTest, StopAndALostLineEndTheRun) {
    // One way a run ends early, with what it must leave behind.
    struct Case {
        const char* name;
        int closeAfter;  // the chip drops its line after this host frame (-1: never)
        bool stopMidRun;
        std::optional<BarState> bar;  // none: whatever colour it had
        // Text the log must contain after the run ends.
        const char* entry;
    };
    // A stop by the operator mid-run, and a chip that drops the line after its third host frame.
    const Case cases[] = {
        {"stopped", -1, true, std::nullopt, "Stop download"},
        {"line lost", 3, false, BarState::Failure, "Serial communication error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chip configuration, factory and dialog for each case, so the chip count starts at
        // zero every time.
        sim::SimConfig chip;
        chip.closeAfter = c.closeAfter;
        test::SimLinkFactory links(host, chip);
        LoaderDialog dialog(host, links);
        PrepareDownload(dialog);
        Button(dialog, ctl::kDownloadButton)->click();
        if (c.stopMidRun) {
            ASSERT_TRUE(host.RunUntil(
                [&] { return !links.chips.empty() && links.LastChip().ImageBytes() > 0; }, 60000));
            // The same button, now showing "Stop download", ends the run.
            Button(dialog, ctl::kDownloadButton)->click();
        } else {
            ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
        }
        // Checked right after the stop click or the end of the run, without advancing the clock.
        EXPECT_FALSE(dialog.Core().Running());
        // Advancing the clock further must not bring the run back.
        host.RunFor(5000);  // nothing more happens
        EXPECT_FALSE(dialog.Core().Running());
        ASSERT_EQ(links.chips.size(), 1u);
        // Neither way of ending leaves a verified image.
        EXPECT_FALSE(links.LastChip().Verified());
        const std::string view = View(dialog);
        EXPECT_NE(view.find(c.entry), std::string::npos) << view;
        EXPECT_EQ(Count(view, kDownloaded), 0) << view;
        // Only the lost line sets a colour; a stop leaves the bar as it was.
        if (c.bar) {
            EXPECT_EQ(dialog.BarShows(), *c.bar);
        }
        EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Download");
        EXPECT_TRUE(dialog.Widgets().Enabled(ctl::kPortCombo));
    }
}

TEST_F(DialogTest, BatchDownloadStartsTheNextRun) {
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    PrepareDownload(dialog);
    // Clicked like the operator would, rather than set from code.
    qobject_cast<QCheckBox*>(dialog.Widgets().Widget(ctl::kBatchCheck))->click();
    ASSERT_TRUE(dialog.Widgets().Checked(ctl::kBatchCheck));
    Button(dialog, ctl::kDownloadButton)->click();
    // A third chip means the second run ended and the next one is waiting for its chip.
    ASSERT_TRUE(host.RunUntil([&] { return links.chips.size() >= 3; }, 120000));
    EXPECT_TRUE(links.chips[0]->Verified()) << links.chips[0]->Verdict();
    EXPECT_TRUE(links.chips[1]->Verified()) << links.chips[1]->Verdict();
    EXPECT_EQ(Count(View(dialog), kDownloaded), 2) << View(dialog);
    // The batch is still running, waiting on its third chip.
    EXPECT_TRUE(dialog.Core().Running());
    EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Stop download");
    // Stopping takes effect at once; no clock advance is needed before the checks below.
    Button(dialog, ctl::kDownloadButton)->click();
    EXPECT_FALSE(dialog.Core().Running());
    EXPECT_EQ(Text(dialog, ctl::kDownloadButton), "Download");
}

TEST_F(DialogTest, ClearLogDuringARunAndTheLastSerialNumber) {
    // A chip whose run records its serial number, on a window that refuses a repeated one.
    sim::SimConfig chip;
    // Variant 1 is the chip whose run records its serial number.
    chip.chip.variant = 1;
    test::SimLinkFactory links(host, chip);
    LoaderDialog dialog(host, links);
    // With continuous download off, a second run on the serial number just recorded is refused.
    dialog.Core().AdjustSettings([](Settings& s) { s.continuousDownload = false; });
    PrepareDownload(dialog);
    Button(dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil(
        [&] { return !links.chips.empty() && links.LastChip().ImageBytes() > 0; }, 60000));
    ASSERT_NE(View(dialog).find("current file path:["), std::string::npos);

    // Clearing during a run empties the log but lets the run go on; later entries still arrive.
    Button(dialog, ctl::kClearLogButton)->click();
    EXPECT_EQ(View(dialog), "");
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
    EXPECT_TRUE(links.LastChip().Verified()) << links.LastChip().Verdict();
    std::string view = View(dialog);
    EXPECT_EQ(Count(view, kDownloaded), 1) << view;
    EXPECT_NE(view.find("Stop download"), std::string::npos) << view;
    // The path entry was written before the clear, so it is gone.
    EXPECT_EQ(view.find("current file path:["), std::string::npos) << view;
    // The serial number of the run that just ended is remembered.
    EXPECT_EQ(dialog.Core().LastCsn(), "0123456789ab");

    // Cleared again when idle: the same chip may follow.
    Button(dialog, ctl::kClearLogButton)->click();
    EXPECT_EQ(View(dialog), "");
    EXPECT_EQ(dialog.Core().LastCsn(), "");
    Button(dialog, ctl::kDownloadButton)->click();
    ASSERT_TRUE(host.RunUntil([&] { return !dialog.Core().Running(); }, 60000));
    view = View(dialog);
    EXPECT_EQ(Count(view, kDownloaded), 1) << view;
    // The refusal message must not appear, since the remembered serial number was cleared.
    EXPECT_EQ(view.find("Continuous downloading of the same sn is not allowed."), std::string::npos)
        << view;
    // Each run opens a new simulated chip.
    ASSERT_EQ(links.chips.size(), 2u);
    EXPECT_TRUE(links.LastChip().Verified()) << links.LastChip().Verdict();
}

// ---------------------------------------------------------------------------------------
// Closing and signing.

TEST_F(DialogTest, ClosingSavesTheSettingsAndEndsTheLoop) {
    // The settings file in the loader's home, which SetUp pointed at the test's directory.
    const std::string ini = dir.File("OVLoader.ini");
    {
        test::SimLinkFactory links(host, {});
        LoaderDialog dialog(host, links);
        ::unlink(ini.c_str());
        struct stat st;
        ASSERT_NE(::stat(ini.c_str(), &st), 0);
        EXPECT_FALSE(host.quit);
        dialog.close();
        // Closing the window sets the host's quit flag, which ends its event loop.
        EXPECT_TRUE(host.quit);
    }
    struct stat st;
    // Checked after the block, once the dialog has been destroyed.
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    const std::string text = test::ReadText(ini);
    // Every default the fresh window started with is saved; keys are spelt as the file uses them.
    for (const char* line : {"FileVersion=FFFF", "ETIME=100", "ETIME_FACTOR=2", "BaudRate=921600",
                             "hashtype=hash512", "earseChip=Erase by Len", "batch=0", "Hex=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // What the operator set is what the next window shows.
    host.quit = false;
    {
        test::SimLinkFactory links(host, {});
        LoaderDialog dialog(host, links);
        dialog.Widgets().Select(ctl::kBaudCombo, 12);  // 115200
        // The second window's changes are saved when it closes and read back by the third window.
        dialog.Widgets().SetText(ctl::kVersionEdit, "0102");
        dialog.close();
    }
    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    EXPECT_EQ(Text(dialog, ctl::kBaudCombo), "115200");
    EXPECT_EQ(Text(dialog, ctl::kVersionEdit), "0102");
}

TEST_F(DialogTest, SignWritesAFileTheSignerVerifies) {
    // The build directory holds the separate signing tool that checks the result.
    const char* binDir = std::getenv("OV_TEST_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "OV_TEST_BIN_DIR names the build directory";
    // A 2048-bit key pair, written as PEM files the dialog will be given.
    const test::TestKey key(2048);
    key.WritePem(dir.File("priv.pem"), dir.File("pub.pem"));
    test::WriteBytes(dir.File("app.bin"), test::RandomBytes(5000, 7));

    test::SimLinkFactory links(host, {});
    LoaderDialog dialog(host, links);
    ScriptOpenDialog(dialog);
    // One answer for each of the three clicks below, in the same order.
    answers = {dir.File("app.bin"), dir.File("priv.pem"), dir.File("pub.pem")};
    Button(dialog, ctl::kBrowseSignImage)->click();
    Button(dialog, ctl::kBrowsePrivateKey)->click();
    Button(dialog, ctl::kBrowsePublicKey)->click();
    EXPECT_EQ(Text(dialog, ctl::kSignImageStatic), dir.File("app.bin"));
    EXPECT_EQ(Text(dialog, ctl::kPrivateKeyStatic), dir.File("priv.pem"));
    EXPECT_EQ(Text(dialog, ctl::kPublicKeyStatic), dir.File("pub.pem"));

    std::string askedName, askedDirectory;
    int asked = 0;
    // Replaces the save dialog: records the name and directory offered, and always chooses
    // out.sigx.
    dialog.saveFile = [&](const std::string&, const std::string& fileName,
                          const std::string& directory,
                          const std::string&) -> std::optional<std::string> {
        ++asked;
        askedName = fileName;
        askedDirectory = directory;
        return dir.File("out.sigx");
    };
    Button(dialog, ctl::kSignButton)->click();
    EXPECT_EQ(asked, 1);
    // The directory offered is the one holding the image being signed.
    EXPECT_EQ(askedDirectory, dir.Path());
    EXPECT_EQ(askedName, "app");  // no extension remembered yet
    const std::string view = View(dialog);
    EXPECT_NE(view.find("Complete sign!"), std::string::npos) << view;
    // Any "error" in the log fails the test, even alongside the success message.
    EXPECT_EQ(view.find("error"), std::string::npos) << view;
    EXPECT_EQ(Text(dialog, ctl::kSignButton), "Sign");
    // After signing, the button is back to "Sign" and usable.
    EXPECT_TRUE(dialog.Widgets().Enabled(ctl::kSignButton));
    struct stat st;
    ASSERT_EQ(::stat(dir.File("out.sigx").c_str(), &st), 0);
    // The signed file is larger than the 5000-byte image it holds.
    EXPECT_GT(st.st_size, 5000);

    std::string output;
    // The separate tool verifies the file against the public key; exit status 0 means it accepted
    // it.
    EXPECT_EQ(
        test::RunCommand("'" + std::string(binDir) + "/tools/sign/ov58xx-sign' --verify '" +
                             dir.File("out.sigx") + "' --public '" + dir.File("pub.pem") + "' 2>&1",
                         &output),
        0)
        << output;

    // A cancelled save dialog signs nothing.
    ::unlink(dir.File("out.sigx").c_str());
    dialog.saveFile = [&](const std::string&, const std::string& fileName, const std::string&,
                          const std::string&) -> std::optional<std::string> {
        askedName = fileName;
        return std::nullopt;
    };
    // Emptied so that the check at the end sees only what this signing attempt logs.
    dialog.LogView()->clear();
    Button(dialog, ctl::kSignButton)->click();
    // After the save above, the name offered carries the extension of the file last chosen.
    EXPECT_EQ(askedName, "app.sigx");  // the last chosen extension is offered
    // Cancelling the save dialog writes no file and logs nothing.
    EXPECT_NE(::stat(dir.File("out.sigx").c_str(), &st), 0);
    EXPECT_EQ(View(dialog), "");
}

}  // namespace
}  // namespace ov
