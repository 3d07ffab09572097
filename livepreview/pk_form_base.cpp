/*
 * Implements the view interface over widgets that the subclass hands out through its getters. The
 * constructor gives the form itself to its controller as both the view and the parent. Init must
 * run only after the subclass has made its widgets, because the controller's Init fills them at
 * once.
 */
#include "livepreview/pk_form_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace qor::pk {

TQorPkBaseForm::TQorPkBaseForm(QWidget* AParent) : QWidget(AParent), FController(*this, this) {}

void TQorPkBaseForm::Init() {
  FController.Init();
  // Connected after the controller's Init, so that Init's own tick of the box is not counted as a
  // user change.
  connect(GetLaunchBrowserCheckBox(), &QCheckBox::toggled, &FController, &TQorPkController::LaunchBrowserChanged);
}

void TQorPkBaseForm::FillBrowsers(const QStringList& ANames) {
  GetBrowserComboBox()->clear();
  GetBrowserComboBox()->addItems(ANames);
}

int TQorPkBaseForm::BrowserIndex() const {
  // Text typed into the box that names no entry selects none.
  const QComboBox* box = GetBrowserComboBox();
  // For example, an editable box on entry 1, "Firefox", where the user typed "Fire": the index
  // stays 1, but the text no longer matches, so -1.
  if (box->isEditable() && box->currentIndex() >= 0 && box->currentText() != box->itemText(box->currentIndex())) {
    return -1;
  }
  return box->currentIndex();
}

void TQorPkBaseForm::SetBrowserIndex(int AIndex) { GetBrowserComboBox()->setCurrentIndex(AIndex); }

bool TQorPkBaseForm::LaunchBrowserChecked() const { return GetLaunchBrowserCheckBox()->isChecked(); }

void TQorPkBaseForm::SetLaunchBrowserChecked(bool AChecked) { GetLaunchBrowserCheckBox()->setChecked(AChecked); }

QString TQorPkBaseForm::ProjectFileText() const { return GetProjectFileEdit()->text(); }

void TQorPkBaseForm::SetProjectFileText(const QString& AText) { GetProjectFileEdit()->setText(AText); }

QString TQorPkBaseForm::UnitText() const { return GetUnitEdit()->text(); }

void TQorPkBaseForm::SetUnitText(const QString& AText) { GetUnitEdit()->setText(AText); }

void TQorPkBaseForm::SetCaption(const QString& AText) { setWindowTitle(AText); }

void TQorPkBaseForm::ClearLog() { GetLogMemo()->clear(); }

void TQorPkBaseForm::InsertLogLines(const QStringList& ALines) {
  if (ALines.isEmpty()) return;
  QPlainTextEdit* memo = GetLogMemo();
  // Newest on top: the lines in reverse, as one text, in one edit.
  QString text;
  // The lines ["a", "b"] become "b\na", so the newest line ends up topmost.
  for (qsizetype i = ALines.size() - 1; i >= 0; --i) {
    text += ALines[i];
    if (i > 0) text += u'\n';
  }
  // Keeps the old top line on a line of its own below the inserted text.
  if (!memo->document()->isEmpty()) text += u'\n';
  QTextCursor cursor(memo->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::Start);
  cursor.insertText(text);
  cursor.endEditBlock();
  memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->minimum());
}

}  // namespace qor::pk
