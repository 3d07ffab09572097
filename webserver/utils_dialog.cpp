#include "webserver/utils_dialog.h"

#include <QTimer>

namespace webserver {

namespace {

// A parent that is not shown would put the box in a corner of nowhere.
QWidget* ShownParent(QWidget* AParent) { return AParent != nullptr && AParent->isVisible() ? AParent : nullptr; }

// A box takes its final size only as it shows, after Qt placed it by its
// first guess: once shown, it is centred over its parent's window.
int ExecCentred(QMessageBox& ABox) {
  if (QWidget* parent = ABox.parentWidget()) {
    QTimer::singleShot(0, &ABox, [&ABox, parent] {
      const QRect frame = ABox.frameGeometry();
      ABox.move(ABox.pos() + parent->window()->frameGeometry().center() - frame.center());
    });
  }
  return ABox.exec();
}

}  // namespace

bool TDialogUtils::Confirmation(const QString& ATitle, const QString& AMessage, TDialogButton ASelectedButton,
                                QWidget* AParent) {
  QMessageBox box(QMessageBox::Question, ATitle, AMessage, QMessageBox::Yes | QMessageBox::No,
                  ShownParent(AParent));
  box.setDefaultButton(ASelectedButton == TDialogButton::bNo ? QMessageBox::No : QMessageBox::Yes);
  return ExecCentred(box) == QMessageBox::Yes;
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
      return;
  }
  QMessageBox box(AMsgDlgType, title, AMessage, QMessageBox::Ok, ShownParent(AParent));
  ExecCentred(box);
}

}  // namespace webserver
