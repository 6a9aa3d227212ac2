#pragma once

#include <QDialog>

namespace ov {

// The About box: the icon and the program's line, in Chinese in both languages.
class AboutBox : public QDialog {
  public:
    explicit AboutBox(QWidget* parent);
};

}  // namespace ov
