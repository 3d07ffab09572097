#include "livepreview/pk_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

#include "compiler/log.h"
#include "livepreview/pk_module.h"

namespace qor::pk {

TfrmQorPkMain::TfrmQorPkMain(QWidget* AParent)
    : TQorPkBaseForm(AParent),
      FBanner(new QLabel(this)),
      FProjectFile(new QLineEdit(this)),
      FUnit(new QLineEdit(this)),
      FBrowser(new QComboBox(this)),
      FLaunchBrowser(new QCheckBox(QStringLiteral("Launch Browser:"), this)),
      FPreview(new QPushButton(QStringLiteral("Show Preview"), this)),
      FLog(new QPlainTextEdit(this)) {
  setWindowTitle(QStringLiteral("Qor Pravik"));
  resize(468, 394);
  FBanner->setText(QStringLiteral("Qor Pravik"));
  FBanner->setAlignment(Qt::AlignCenter);
  FBanner->setFixedHeight(111);
  FBanner->setStyleSheet(QStringLiteral("background: white; color: #1e6fb8; font-size: 28px; font-weight: bold;"));
  FProjectFile->setReadOnly(true);
  FUnit->setReadOnly(true);
  FBrowser->setEditable(true);
  FLaunchBrowser->setLayoutDirection(Qt::RightToLeft);
  QFont bold = FPreview->font();
  bold.setBold(true);
  FPreview->setFont(bold);
  FLog->setReadOnly(true);
  FLog->setFixedHeight(114);
  FLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Project file:"), this), 0, 0);
  grid->addWidget(FProjectFile, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Unit:"), this), 1, 0);
  grid->addWidget(FUnit, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Browser:"), this), 2, 0);
  grid->addWidget(FBrowser, 2, 1);
  grid->addWidget(FLaunchBrowser, 3, 0);
  grid->addWidget(FPreview, 4, 1, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FBanner);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addWidget(FLog);

  connect(FPreview, &QPushButton::clicked, &Controller(), &TQorPkController::ShowPreview);

  // The window class; a second instance of the program has none.
  try {
    FListener = std::make_unique<platform::WindowClassListener>(QorPkMainWindowClass);
    FListener->SetHandler([this](const platform::WindowMessage& AMessage) { return HandleMessage(AMessage); });
  } catch (const platform::Exception& e) {
    web::TQorWebCustomLog::Log(QStringLiteral("TfrmQorPkMain: %s"), {QString::fromStdString(e.Message())});
  }
  Init();
}

TfrmQorPkMain::~TfrmQorPkMain() = default;

std::int64_t TfrmQorPkMain::HandleMessage(const platform::WindowMessage& AMessage) {
  switch (AMessage.Message) {
    case platform::WM_COPYDATA:
      return Controller().CopyData(AMessage.DwData, AMessage.Data);
    case platform::WM_QUIT:
      // Ends the program once the answer is on its way.
      QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
      return 0;
    default:
      return 0;
  }
}

void TfrmQorPkMain::closeEvent(QCloseEvent* AEvent) {
  // The form is not closed, only hidden into the tray.
  AEvent->ignore();
  if (FModule != nullptr) FModule->HideMainWindow();
}

void TfrmQorPkMain::changeEvent(QEvent* AEvent) {
  TQorPkBaseForm::changeEvent(AEvent);
  if (AEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && FModule != nullptr) {
    QTimer::singleShot(0, FModule, &TdmMain::HideMainWindow);
  }
}

}  // namespace qor::pk
