// The state of another process as the kernel lists it, for tests that watch
// the children a program starts.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

namespace testutil {

// The state letter of a process ('Z' for a zombie, 'T' stopped), 0 once it
// is gone.
inline char ProcState(pid_t APid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace testutil
