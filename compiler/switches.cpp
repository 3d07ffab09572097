/*
 * Reads switches from the process's parameters. GetParamList first splits each parameter at most
 * once, where a blank stands before a switch character, and both lookups then scan that list from
 * its start. GetSwitchValue matches the name after the switch character and takes the value that
 * is appended to it or that follows in the next parameter, as the allowed kinds permit. HasSwitch
 * needs an exact match. Each call rebuilds the list from ProcessParameters, so a list given to
 * SetProcessParameters applies to every later call.
 */
#include "compiler/switches.h"

#include "platform/command_line.h"
#include "platform/switch_chars.h"

namespace qor::web {

namespace {

bool StartsWithSwitch(const QString& s) { return !s.isEmpty() && platform::IsSwitchChar(s[0]); }

// Compares ignoring the case of the letters A to Z only.
bool EqualsAZ(QStringView a, QStringView b, bool ignoreCase) { return ignoreCase ? platform::SameTextAZ(a, b) : a == b; }

}  // namespace

QStringList TQorWebCustomSwitches::ProcessParameters() { return platform::ProcessParameters(); }

void TQorWebCustomSwitches::SetProcessParameters(std::optional<QStringList> AParams) {
  platform::SetProcessParameters(std::move(AParams));
}

QStringList TQorWebCustomSwitches::GetParamList() { return GetParamList(ProcessParameters()); }

QStringList TQorWebCustomSwitches::GetParamList(const QStringList& AParams) {
  QStringList list;
  const QString switchChars = platform::SwitchChars();
  for (const QString& p : AParams) {
    // Where a blank followed by a switch character stands after the first
    // character; the switch characters are tried in their order.
    qsizetype at = -1;
    // The first switch character that occurs anywhere wins, not the earliest position: with the
    // characters "-/" and the parameter "a /b -c", the split falls before "-c".
    for (QChar c : switchChars) {
      at = p.indexOf(QString(u' ') + c, 1);
      if (at >= 0) break;
    }
    if (at < 0) {
      list.append(p);
      continue;
    }
    QString first = p.left(at);
    while (first.endsWith(u' ')) first.chop(1);
    qsizetype from = at;
    while (from < p.size() && p[from] == u' ') ++from;
    // The rest begins at the switch character and is not searched again, so "a -b -c" gives "a"
    // and "-b -c".
    list.append(first);
    if (from < p.size()) list.append(p.mid(from));
  }
  return list;
}

bool TQorWebCustomSwitches::GetSwitchValue(const QString& ASwitch, QString& AValue, bool AIgnoreCase,
                                           TQorSwitchTypes ASwitchTypes) {
  AValue.clear();
  const QStringList list = GetParamList();
  const qsizetype nameEnd = 1 + ASwitch.size();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QString& e = list[i];
    if (!StartsWithSwitch(e) || e.size() < nameEnd) continue;
    if (!EqualsAZ(QStringView(e).mid(1, ASwitch.size()), ASwitch, AIgnoreCase)) continue;
    // A longer entry matches by prefix, so with appended values allowed, "-outdir" for the switch
    // "out" gives "dir"; when they are not allowed, the search goes on to later entries.
    if (e.size() > nameEnd) {
      if (!ASwitchTypes.Contains(TQorSwitchType::clstValueAppended)) continue;
      AValue = e.mid(nameEnd);
      // Only one colon is dropped: "-out:x" gives "x", and "-out::x" gives ":x".
      if (AValue.startsWith(u':')) {
        AValue.remove(0, 1);
      } else {
        // "-projectfile /abs/p.dproj" in one parameter: "/" splits no
        // parameter here, so the blank between name and value is dropped.
        qsizetype blanks = 0;
        while (blanks < AValue.size() && AValue[blanks] == u' ') ++blanks;
        AValue.remove(0, blanks);
      }
      return true;
    }
    // An exact match is found even without a value; the next entry is taken only when it is not
    // itself a switch.
    if (ASwitchTypes.Contains(TQorSwitchType::clstValueNextParam) && i + 1 < list.size() && !StartsWithSwitch(list[i + 1])) {
      AValue = list[i + 1];
    }
    return true;
  }
  return false;
}

bool TQorWebCustomSwitches::HasSwitch(const QString& ASwitch, const QString& AChars, bool AIgnoreCase) {
  const QStringList list = GetParamList();
  for (const QString& e : list) {
    const bool charOk = AChars.isEmpty() || (!e.isEmpty() && e[0].unicode() <= 255 && AChars.contains(e[0]));
    if (!charOk) continue;
    // The whole rest must equal the name, and case is ignored by Qt's rules rather than for A to Z
    // only.
    if (QString::compare(e.mid(1), ASwitch, AIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) {
      return true;
    }
  }
  return false;
}

bool TQorWebCustomSwitches::HasSwitch(const QString& ASwitch) {
  return HasSwitch(ASwitch, platform::SwitchChars(), true);
}

}  // namespace qor::web
