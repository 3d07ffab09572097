// The base of the tray program's main form: shows the form logic's state in
// the widgets its subclass names, and forwards to the logic.
#pragma once

#include <QWidget>

#include "livepreview/pk_controller.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace qor::pk {

class TQorPkBaseForm : public QWidget, public IQorPkView {
  Q_OBJECT
 public:
  explicit TQorPkBaseForm(QWidget* AParent = nullptr);

  TQorPkController& Controller() { return FController; }

  // The widgets, named by the subclass.
  virtual QComboBox* GetBrowserComboBox() const = 0;
  virtual QCheckBox* GetLaunchBrowserCheckBox() const = 0;
  virtual QPlainTextEdit* GetLogMemo() const = 0;
  virtual QLineEdit* GetProjectFileEdit() const = 0;
  virtual QLineEdit* GetUnitEdit() const = 0;

  // IQorPkView.
  void FillBrowsers(const QStringList& ANames) override;
  int BrowserIndex() const override;
  void SetBrowserIndex(int AIndex) override;
  bool LaunchBrowserChecked() const override;
  void SetLaunchBrowserChecked(bool AChecked) override;
  QString ProjectFileText() const override;
  void SetProjectFileText(const QString& AText) override;
  QString UnitText() const override;
  void SetUnitText(const QString& AText) override;
  void SetCaption(const QString& AText) override;
  void ClearLog() override;
  void InsertLogLines(const QStringList& ALines) override;

 protected:
  // Runs the logic's Init and tells it of the user's changes to "Launch
  // Browser:"; called by the subclass once its widgets exist.
  void Init();

 private:
  TQorPkController FController;
};

}  // namespace qor::pk
