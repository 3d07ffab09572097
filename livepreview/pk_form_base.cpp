#include "livepreview/pk_form_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace qor::pk {

TQorPkBaseForm::TQorPkBaseForm(QWidget* AParent) : QWidget(AParent), FController(*this, this) {}

void TQorPkBaseForm::FillBrowsers(const QStringList& ANames) {
  GetBrowserComboBox()->clear();
  GetBrowserComboBox()->addItems(ANames);
}

int TQorPkBaseForm::BrowserIndex() const {
  // Text typed into the box that names no entry selects none.
  const QComboBox* box = GetBrowserComboBox();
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

void TQorPkBaseForm::InsertLogLine(const QString& ALine) {
  QPlainTextEdit* memo = GetLogMemo();
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.insertText(memo->document()->isEmpty() ? ALine : ALine + u'\n');
  memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->minimum());
}

void TQorPkBaseForm::ProcessMessages() { QCoreApplication::processEvents(); }

}  // namespace qor::pk
