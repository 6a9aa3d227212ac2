// The Win32 dialog's templates (src/window/win32/resources/loader.rc) and the template table
// that the Qt dialog builds from: each control at the same place, with the same number, kind and
// caption, in both languages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog_template.h"

namespace ov {
namespace {

struct RcControl {
    std::string caption;
    int id;
    std::string kind;  // window class
    std::string style;
    // Dialog units, taken from the last four numbers of the CONTROL line: x, y, width, height.
    DialogRect place;
};

struct RcDialog {
    int width = 0, height = 0;
    std::vector<RcControl> controls;
};

std::string ReadRc() {
    // A file that cannot be opened gives an empty string, which the tests assert against.
    std::ifstream in(OV_SOURCE_DIR "/src/window/win32/resources/loader.rc");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The controls of one DIALOGEX, as its CONTROL lines give them.
RcDialog DialogOf(const std::string& rc, int number) {
    RcDialog dialog;
    // The head must end in a plain newline, so a line that ends in CR LF when read is not found.
    const std::regex head(std::to_string(number) + R"( DIALOGEX 0, 0, (\d+), (\d+)\n)");
    std::smatch found;
    // A dialog that is not found comes back with zero size and no controls, which fails the size
    // checks.
    if (!std::regex_search(rc, found, head)) return dialog;
    dialog.width = std::stoi(found[1]);
    dialog.height = std::stoi(found[2]);
    const std::string rest = found.suffix();
    // The control lines are those between the first BEGIN after the head and the next END.
    const std::size_t begin = rest.find("BEGIN\n") + 6;
    std::istringstream lines(rest.substr(begin, rest.find("\nEND") - begin));
    // A caption may hold quotes doubled, as the rc syntax writes them; the id may be negative; the
    // style is everything up to the next comma.
    const std::regex control(
        R"re(\s*CONTROL "((?:[^"]|"")*)", (-?\d+), "(\w+)", ([^,]+), (\d+), (\d+), (\d+), (\d+))re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Any other line in the block fails the test, and the lines after it are still read.
        if (!std::regex_match(line, m, control)) {
            ADD_FAILURE() << "not a control line: " << line;
            continue;
        }
        dialog.controls.push_back(
            {m[1],
             std::stoi(m[2]),
             m[3],
             m[4],
             {std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])}});
    }
    return dialog;
}

// The window class and a style word each kind of control needs.
std::pair<std::string, std::string> Win32Kind(const ControlTemplate& c) {
    switch (c.kind) {
        case ControlKind::GroupBox:
            return {"Button", "BS_GROUPBOX"};
        case ControlKind::Label:
            return {"Static", c.align == LabelAlign::Left ? "SS_LEFT" : "SS_CENTER"};
        case ControlKind::Edit:
            return {"Edit", "ES_AUTOHSCROLL"};
        case ControlKind::ComboBox:
            // The option lists are list-only once filled, which a Win32 combo box cannot become
            // after it was made; only the baud rate keeps its editable text.
            return {"ComboBox", c.id == ctl::kBaudCombo ? "CBS_DROPDOWN " : "CBS_DROPDOWNLIST"};
        case ControlKind::ListOnlyComboBox:
            return {"ComboBox", "CBS_DROPDOWNLIST"};
        case ControlKind::CheckBox:
            return {"Button", "BS_AUTOCHECKBOX"};
        case ControlKind::Button:
            return {"Button", "BS_PUSHBUTTON"};
        case ControlKind::PathField:
            return {"Static", "SS_PATHELLIPSIS"};
        case ControlKind::LogView:
            return {"Edit", "ES_READONLY"};
    }
    // Reached only for a kind the switch does not list; the empty class then fails the comparison.
    return {};
}

TEST(DialogRc, EachControlAsTheTemplateTableHasIt) {
    const std::string rc = ReadRc();
    ASSERT_FALSE(rc.empty());
    EXPECT_NE(rc.find("#pragma code_page(65001)"), std::string::npos);
    for (const auto& [number, language] :
         {std::pair{102, Language::English}, std::pair{104, Language::Chinese}}) {
        SCOPED_TRACE(number);
        const RcDialog dialog = DialogOf(rc, number);
        EXPECT_EQ(dialog.width, kDialogWidthUnits);
        EXPECT_EQ(dialog.height, kDialogHeightUnits);
        const std::vector<ControlTemplate> table = DialogTemplate(language);
        // Controls are compared by position, so the counts must match before indexing.
        ASSERT_EQ(dialog.controls.size(), table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ControlTemplate& want = table[i];
            const RcControl& got = dialog.controls[i];
            SCOPED_TRACE("control " + std::to_string(i) + ": " + got.caption);
            // An id of 0 in the table is an unnumbered control, which the rc file writes as -1.
            EXPECT_EQ(got.id, want.id == 0 ? -1 : want.id);
            EXPECT_EQ(got.caption, want.text.In(language));
            EXPECT_EQ(got.place.x, want.place.x);
            EXPECT_EQ(got.place.y, want.place.y);
            EXPECT_EQ(got.place.width, want.place.width);
            EXPECT_EQ(got.place.height, want.place.height);
            const auto [kind, style] = Win32Kind(want);
            EXPECT_EQ(got.kind, kind);
            // Appending a space lets a style word at the end of the field match the table's word
            // with its trailing space.
            EXPECT_NE((got.style + " ").find(style), std::string::npos) << got.style;
        }
    }
}

TEST(DialogRc, AboutBoxAndMenuEntryInChinese) {
    const std::string rc = ReadRc();
    EXPECT_NE(rc.find(std::string("CAPTION \"") + kAboutCaption + "\""), std::string::npos);
    EXPECT_NE(rc.find(std::string("\"") + kAboutText + "\""), std::string::npos);
    EXPECT_NE(rc.find(std::string("103, \"") + kAboutMenuText + "\""), std::string::npos);
    // The icon entry must be resource 128 with this file name.
    EXPECT_NE(rc.find("128 ICON \"ov58xx-loader.ico\""), std::string::npos);
}

}  // namespace
}  // namespace ov
