/*
 * A modal dialog that edits a TWebServerConfig held by reference. Each show that the program
 * itself asks for copies the URL, root directory and start flag from the config into the fields.
 * Ok writes them back in that order and then accepts, while Cancel rejects without touching the
 * config. If a setter throws, the dialog stays open and a warning is logged, and any setter that
 * already ran keeps its new value.
 */
#include "webserver/ufconfig.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QtDebug>
#include <exception>

namespace webserver {

TFConfig::TFConfig(TWebServerConfig& AConfig, QWidget* Parent) : QDialog(Parent), FConfig(AConfig) {
  setWindowTitle(QStringLiteral("Server Configuration"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  resize(376, 175);
  auto* grid = new QGridLayout(this);
  edServerUrl = new QLineEdit(this);
  edRootDirectory = new QLineEdit(this);
  ckStartServer = new QCheckBox(QStringLiteral("Start Server"), this);
  ckInstallUrl = new QCheckBox(QStringLiteral("Install Url"), this);
  ckInstallUrl->setVisible(false);
  btSave = new QPushButton(QStringLiteral("Ok"), this);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btSave->setDefault(true);
  grid->addWidget(new QLabel(QStringLiteral("Server Url:"), this), 0, 0);
  grid->addWidget(edServerUrl, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Root Directory:"), this), 1, 0);
  grid->addWidget(edRootDirectory, 1, 1);
  grid->addWidget(ckStartServer, 2, 1);
  grid->addWidget(ckInstallUrl, 3, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(btSave);
  buttons->addWidget(btCancel);
  grid->addLayout(buttons, 4, 0, 1, 2);
  setTabOrder(edServerUrl, edRootDirectory);
  setTabOrder(edRootDirectory, ckStartServer);
  setTabOrder(ckStartServer, ckInstallUrl);
  setTabOrder(ckInstallUrl, btSave);
  setTabOrder(btSave, btCancel);
  connect(btSave, &QPushButton::clicked, this, [this] { btSaveClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFConfig::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous shows, such as the window system restoring the dialog, skip the reload so that
  // edits typed so far are kept.
  if (!Event->spontaneous()) FormShow();
}

void TFConfig::FormShow() {
  edServerUrl->setText(FConfig.ServerUrl());
  edRootDirectory->setText(FConfig.Root());
  ckStartServer->setChecked(FConfig.StartServer());
}

void TFConfig::btSaveClick() {
  try {
    // A throwing setter stops the sequence before accept(), so the user can correct the value and
    // press Ok again.
    FConfig.SetServerUrl(edServerUrl->text());
    FConfig.SetRoot(edRootDirectory->text());
    FConfig.SetStartServer(ckStartServer->isChecked());
    accept();
  } catch (const std::exception& e) {
    qWarning("Server configuration not taken: %s", e.what());
  }
}

}  // namespace webserver
