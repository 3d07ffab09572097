// Message boxes of the program: a Yes/No confirmation and a plain notice.
#pragma once

#include <QMessageBox>
#include <QString>
#include <cstdint>

namespace webserver {

enum class TDialogButton : std::uint8_t { bYes = 0, bNo = 1 };

class TDialogUtils {
 public:
  // True when the user answers Yes; the default button is No for bNo. The
  // box is centred over AParent when it is shown (else on the screen).
  static bool Confirmation(const QString& ATitle, const QString& AMessage, TDialogButton ASelectedButton,
                           QWidget* AParent = nullptr);
  // Warning, critical (error) and information show a box; other types
  // show nothing.
  static void ShowMessage(const QString& AMessage, QMessageBox::Icon AMsgDlgType, QWidget* AParent = nullptr);
};

}  // namespace webserver
