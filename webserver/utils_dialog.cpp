#include "webserver/utils_dialog.h"

namespace webserver {

bool TDialogUtils::Confirmation(const QString& ATitle, const QString& AMessage, TDialogButton ASelectedButton) {
  QMessageBox box(QMessageBox::Question, ATitle, AMessage, QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(ASelectedButton == TDialogButton::bNo ? QMessageBox::No : QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

void TDialogUtils::ShowMessage(const QString& AMessage, QMessageBox::Icon AMsgDlgType) {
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
      return;
  }
  QMessageBox box(AMsgDlgType, title, AMessage, QMessageBox::Ok);
  box.exec();
}

}  // namespace webserver
