// The trace log: internal steps for diagnosis, written as the tool option
// Log says (nowhere, the log class's own output, or QorVantleLog.txt in the
// private temporary folder).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "compiler/log_enum.h"
#include "platform/exception.h"

namespace qor::web {

QOR_DECLARE_EXCEPTION(EInOutError, platform::Exception);

// Used only through its class operations; a program plugs in its own output
// by deriving, giving the class its own Instance and calling RegisterClass on it.
class TQorWebCustomLog {
 public:
  static const TQorWebCustomLog Instance;

  constexpr TQorWebCustomLog() = default;
  virtual ~TQorWebCustomLog() = default;

  // Writes the line and a line end to standard output.
  virtual void Output(const QString& ALine) const;
  // Records this class as the log class.
  void RegisterClass() const;
  // The registered class, or this base when none is.
  static const TQorWebCustomLog& LogClass();

  static void Log(const QString& AText);
  static void Log(const QString& AFormat, const QStringList& AArgs);
  // "<date-time> - <text>" to where the mode says.
  void InternalLog(const QString& AText) const;

  // Where the mode comes from: the tool options install their reader of the
  // option Log here. Without one the mode is tleNull (no tool options, no trace).
  using TLogModeSource = std::function<TQorLogEnum()>;
  static void SetLogModeSource(TLogModeSource ASource);
  // QorVantleLog.txt in the private temporary folder.
  static QString LogFileName();
};

// Appends text to a file as the platform's append-text routine does: a file
// without byte-order mark takes pure ASCII text unchanged; other text turns
// the file into UTF-8 with a byte-order mark. A link at the name is not
// followed; a file made here has mode 0600. Throws EInOutError.
void AppendAllText(const QString& AFileName, const QString& AText);

}  // namespace qor::web
