// The "Server Configuration" dialog: edits a TWebServerConfig.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "webserver/config.h"

namespace webserver {

class TFConfig : public QDialog {
  Q_OBJECT
 public:
  // The config is not owned; Parent only centres the dialog.
  TFConfig(TWebServerConfig& AConfig, QWidget* Parent = nullptr);

  QLineEdit* edServerUrl = nullptr;
  QLineEdit* edRootDirectory = nullptr;
  QCheckBox* ckStartServer = nullptr;
  QCheckBox* ckInstallUrl = nullptr;
  QPushButton* btSave = nullptr;
  QPushButton* btCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void btSaveClick();

  TWebServerConfig& FConfig;
};

}  // namespace webserver
