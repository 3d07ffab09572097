// The main form of the tray program: project, unit, browser, "Launch
// Browser:", "Show Preview" and the log memo; its window class
// "TfrmQorPkMain" receives the editor contents and the quit message.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "livepreview/pk_form_base.h"
#include "platform/window_messages.h"

namespace qor::pk {

class TdmMain;

// The window class the form's messages are sent to.
inline const QString QorPkMainWindowClass = QStringLiteral("TfrmQorPkMain");

class TfrmQorPkMain : public TQorPkBaseForm {
  Q_OBJECT
 public:
  explicit TfrmQorPkMain(QWidget* AParent = nullptr);
  ~TfrmQorPkMain() override;

  // The module that hides the form into the tray (set by the program).
  void SetModule(TdmMain* AModule) { FModule = AModule; }

  QComboBox* GetBrowserComboBox() const override { return FBrowser; }
  QCheckBox* GetLaunchBrowserCheckBox() const override { return FLaunchBrowser; }
  QPlainTextEdit* GetLogMemo() const override { return FLog; }
  QLineEdit* GetProjectFileEdit() const override { return FProjectFile; }
  QLineEdit* GetUnitEdit() const override { return FUnit; }
  QPushButton* PreviewButton() const { return FPreview; }

  // A window message to the form: WM_COPYDATA and WM_QUIT; the result is 0.
  std::int64_t HandleMessage(const platform::WindowMessage& AMessage);
  // Whether the form owns its window class. The constructor fails with
  // platform::EWindowClassExists when another instance owns it.
  bool ListensForMessages() const { return FListener != nullptr; }
  // The window class for the caller to hold until the last build has
  // written its last file, which happens while the form goes; messages
  // from now on are answered with 0 and not handled.
  std::unique_ptr<platform::WindowClassListener> TakeWindowClass();
  // An error nothing handled, as the desktop shows one: a box over the
  // window. While that box is open, a further error replaces its text and
  // the box says how many came since it opened. Of a long text it shows
  // a few short lines (platform::kBoxLines of platform::kBoxLineChars).
  void ShowException(const QString& AText);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

 private:
  void PlaceErrorBox(QWidget& ABox) const;

  QLabel* FBanner;
  QLineEdit* FProjectFile;
  QLineEdit* FUnit;
  QComboBox* FBrowser;
  QCheckBox* FLaunchBrowser;
  QPushButton* FPreview;
  QPlainTextEdit* FLog;
  TdmMain* FModule = nullptr;
  std::unique_ptr<platform::WindowClassListener> FListener;
  QPointer<QMessageBox> FErrorBox;
  int FErrorsWhileOpen = 0;
};

}  // namespace qor::pk
