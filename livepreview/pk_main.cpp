#include "livepreview/pk_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "livepreview/pk_module.h"
#include "platform/output_bounds.h"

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
  FBrowser->setInsertPolicy(QComboBox::NoInsert);  // typed text is no new entry
  FPreview->setMinimumWidth(217);
  FLog->setReadOnly(true);
  // The log only grows until the next build clears it: no undo history.
  FLog->setUndoRedoEnabled(false);
  FLog->setMinimumHeight(114);
  FLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // Labels and edits keep the designed margins from the window's edges; the
  // memo takes the height a larger window gives.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(11, 6, 6, 10);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  grid->setColumnMinimumWidth(0, 100);
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Project file:"), this), 0, 0);
  grid->addWidget(FProjectFile, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Unit:"), this), 1, 0);
  grid->addWidget(FUnit, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Browser:"), this), 2, 0);
  grid->addWidget(FBrowser, 2, 1);
  grid->addWidget(FLaunchBrowser, 3, 0, Qt::AlignLeft);
  grid->addWidget(FPreview, 4, 1, Qt::AlignLeft);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FBanner);
  layout->addLayout(grid);
  layout->addWidget(FLog, 1);

  connect(FPreview, &QPushButton::clicked, &Controller(), &TQorPkController::ShowPreview);
  connect(&Controller(), &TQorPkController::UnhandledException, this,
          [this](const QString&, const QString& AMessage) { ShowException(AMessage); });

  // The window class; without it no editor contents and no quit message
  // arrive, which the user is told once. Another instance that owns it ends
  // this one before it builds: two would build into the same folders.
  try {
    FListener = std::make_unique<platform::WindowClassListener>(QorPkMainWindowClass);
    FListener->SetHandler([this](const platform::WindowMessage& AMessage) { return HandleMessage(AMessage); });
  } catch (const platform::EWindowClassExists&) {
    throw;
  } catch (const platform::Exception& e) {
    const QString text = QStringLiteral("Qor Pravik receives no messages from the IDE: ") +
                         QString::fromStdString(e.Message());
    Controller().TraceLog(QStringLiteral("TfrmQorPkMain: ") + text);
    std::fprintf(stderr, "QorPravikVcl: %s\n", qPrintable(text));
    QTimer::singleShot(0, this, [this, text] { ShowException(text); });
  }
  Init();
}

TfrmQorPkMain::~TfrmQorPkMain() = default;

std::unique_ptr<platform::WindowClassListener> TfrmQorPkMain::TakeWindowClass() {
  if (FListener) FListener->SetHandler(nullptr);
  return std::move(FListener);
}

std::int64_t TfrmQorPkMain::HandleMessage(const platform::WindowMessage& AMessage) {
  switch (AMessage.Message) {
    case platform::WM_COPYDATA:
      return Controller().CopyData(AMessage.DwData, AMessage.Data);
    case platform::WM_QUIT:
      // exit, not quit: quit asks the windows to close first, and the form
      // only hides. The answer goes out before the loop ends.
      QCoreApplication::exit(0);
      return 0;
    default:
      return 0;
  }
}

void TfrmQorPkMain::ShowException(const QString& AText) {
  // A few short lines: a box lays its text out on the window's thread.
  const QString message = platform::BoundText(AText, platform::kBoxLineChars, platform::kBoxLines);
  // One box at a time: failures that come while it is open (a failing check
  // every second, a project saved again and again) bring it up to date with
  // the newest and count every one, the same text again too, rather than
  // pile boxes up.
  if (FErrorBox && FErrorBox->isVisible()) {
    ++FErrorsWhileOpen;
    FErrorBox->setText(message);
    FErrorBox->setInformativeText(
        QStringLiteral("The newest of %1 errors since this box opened.").arg(FErrorsWhileOpen + 1));
    FErrorBox->adjustSize();
    PlaceErrorBox(*FErrorBox);
    FErrorBox->raise();
    return;
  }
  FErrorsWhileOpen = 0;
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Qor Pravik"), message, QMessageBox::Ok, this);
  // A message is shown as it is written, whatever markup it holds.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // Placed again whenever its size changes: new texts give it its final
  // size only when it handles its layout.
  box->installEventFilter(this);
  FErrorBox = box;
  box->show();
  PlaceErrorBox(*box);
}

void TfrmQorPkMain::PlaceErrorBox(QWidget& ABox) const {
  // Its size is final only now that it shows: centred over the window, then
  // moved into the screen's free area wherever that would put part of it
  // off screen (a box wider than a window near the edge, or a window not
  // placed yet).
  QRect frame = ABox.frameGeometry();
  if (isVisible()) frame.moveCenter(frameGeometry().center());
  const QScreen* at = isVisible() && screen() != nullptr ? screen() : ABox.screen();
  if (at != nullptr) {
    const QRect area = at->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
  }
  // move() places the frame's corner of a top-level window.
  ABox.move(frame.topLeft());
}

bool TfrmQorPkMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The watched box may be half destroyed: looked at as a box only while it is one.
  if (AEvent->type() == QEvent::Resize) {
    auto* box = qobject_cast<QMessageBox*>(AWatched);
    if (box != nullptr && box == FErrorBox && box->isVisible()) PlaceErrorBox(*box);
  }
  return TQorPkBaseForm::eventFilter(AWatched, AEvent);
}

void TfrmQorPkMain::closeEvent(QCloseEvent* AEvent) {
  // The form is not closed, only hidden into the tray. Without a
  // notification area there is no tray to go to and no other way to end the
  // program from its window: closing then ends it as the tray's Exit does.
  AEvent->ignore();
  if (FModule == nullptr) return;
  if (FModule->TrayAvailable()) {
    FModule->HideMainWindow();
  } else {
    FModule->ExitAction().trigger();
  }
}

void TfrmQorPkMain::changeEvent(QEvent* AEvent) {
  TQorPkBaseForm::changeEvent(AEvent);
  // Minimizing hides to the tray where there is one.
  if (AEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && FModule != nullptr &&
      FModule->TrayAvailable()) {
    QTimer::singleShot(0, FModule, &TdmMain::HideMainWindow);
  }
}

}  // namespace qor::pk
