#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/controls.h"

namespace ov::win32 {

// The controls interface over the items of a Win32 dialog, by control number: edits, path
// fields (static texts), check boxes, buttons, combo boxes and the log view.
class DialogControls : public Controls {
  public:
    explicit DialogControls(HWND dialog) : dialog_(dialog) {}

    std::string Text(int id) const override;
    void SetText(int id, const std::string& text) override;
    bool Checked(int id) const override;
    void SetChecked(int id, bool checked) override;
    std::vector<std::string> Items(int id) const override;
    void SetItems(int id, const std::vector<std::string>& items) override;
    int Selection(int id) const override;
    void Select(int id, int index) override;
    bool Enabled(int id) const override;
    void SetEnabled(int id, bool enabled) override;

  private:
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    bool IsComboBox(HWND item) const;

    HWND dialog_;
};

// The whole text of a window (an edit's, a static's, a button's caption), UTF-8.
std::string WindowText(HWND window);

}  // namespace ov::win32
