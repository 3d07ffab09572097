/*
 * Builds the program's message boxes on the stack and runs them modally with exec(), parenting
 * them only on a visible widget.
 */
#include "webserver/utils_dialog.h"

namespace webserver {

namespace {

// A parent that is not shown would put the box in a corner of nowhere.
QWidget* ShownParent(QWidget* AParent) { return AParent != nullptr && AParent->isVisible() ? AParent : nullptr; }

}  // namespace

bool TDialogUtils::Confirmation(const QString& ATitle, const QString& AMessage, TDialogButton ASelectedButton,
                                QWidget* AParent) {
  QMessageBox box(QMessageBox::Question, ATitle, AMessage, QMessageBox::Yes | QMessageBox::No,
                  ShownParent(AParent));
  // Any value other than bNo makes Yes the default button.
  box.setDefaultButton(ASelectedButton == TDialogButton::bNo ? QMessageBox::No : QMessageBox::Yes);
  // Any answer but Yes, including dismissing the box, returns false.
  return box.exec() == QMessageBox::Yes;
}

void TDialogUtils::ShowMessage(const QString& AMessage, QMessageBox::Icon AMsgDlgType, QWidget* AParent) {
  QString title;
  switch (AMsgDlgType) {
    case QMessageBox::Warning:
      title = QStringLiteral("Warning");
      break;
    case QMessageBox::Critical:
      title = QStringLiteral("Error");
      break;
    case QMessageBox::Information:
      title = QStringLiteral("Information");
      break;
    default:
      // Question and NoIcon fall here and show no box at all.
      return;
  }
  QMessageBox box(AMsgDlgType, title, AMessage, QMessageBox::Ok, ShownParent(AParent));
  box.exec();
}

}  // namespace webserver
