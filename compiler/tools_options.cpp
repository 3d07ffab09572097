// Tool options: the options object, its class registry and derived values.
#include "compiler/tools_options.h"

#include <QHash>

#include <mutex>

#include "compiler/log.h"
#include "compiler/tools_options_delphi.h"
#include "platform/format.h"

namespace qor::web {

namespace {

// Option classes are kept by name behind one mutex. The constructor preloads two factories, so
// CreateClass works before any AddOptionsDataClass call.
struct TClassRegistry {
  TClassRegistry() {
    Factories.insert(QStringLiteral("TQorOptionsData"),
                     [](const QString& AFileName) { return std::make_unique<TQorOptionsData>(AFileName); });
    Factories.insert(QStringLiteral("TQorOptionsDataDelphi"),
                     [](const QString& AFileName) { return std::make_unique<TQorOptionsDataDelphi>(AFileName); });
  }
  std::mutex Mutex;
  QHash<QString, TQorOptionsDataFactory> Factories;
  // Empty until RegisterClassByName succeeds; while it is empty, GetClass falls back to the base
  // class name.
  QString Registered;
};

// A function-local static, built on the first call with thread-safe initialization, so every
// caller sees the preloaded factories.
TClassRegistry& Classes() {
  static TClassRegistry registry;
  return registry;
}

// Null until GetOptionsData builds it; FreeOptionsData resets it to null.
std::unique_ptr<TQorOptionsData> gOptionsData;

// The trace log's mode is the option Log of the process's options object; a
// registry that cannot be read leaves the trace off rather than failing the
// line being logged.
TQorLogEnum LogModeOfOptions() {
  try {
    return GetOptionsData().Log();
  } catch (const platform::Exception&) {
    return TQorLogEnum::tleNull;
  }
}

}  // namespace

void AddOptionsDataClass(const QString& AClassName, TQorOptionsDataFactory AFactory) {
  TClassRegistry& classes = Classes();
  std::lock_guard lock(classes.Mutex);
  // Inserting under an existing name replaces that factory, so a later registration overrides a
  // preloaded class.
  classes.Factories.insert(AClassName, std::move(AFactory));
}

TQorOptionsData::TQorOptionsData(const QString& AFileName) : FFileName(AFileName) {}

void TQorOptionsData::RegisterClassByName(const QString& AClassName) {
  {
    TClassRegistry& classes = Classes();
    std::lock_guard lock(classes.Mutex);
    // An unknown name throws before Registered changes, so the previous registration stays in
    // force.
    if (!classes.Factories.contains(AClassName)) {
      throw EQorOptionsData(platform::Utf8(
          platform::FormatText(QStringLiteral("The options class [%s] is not known!"), {AClassName})));
    }
    classes.Registered = AClassName;
  }
  // Runs after the lock is released. The source reaches GetClass, which locks the same
  // non-recursive mutex, so calling it while still locked could not proceed.
  TQorWebCustomLog::SetLogModeSource(LogModeOfOptions);
}

QString TQorOptionsData::GetClass() {
  TClassRegistry& classes = Classes();
  std::lock_guard lock(classes.Mutex);
  return classes.Registered.isEmpty() ? QStringLiteral("TQorOptionsData") : classes.Registered;
}

std::unique_ptr<TQorOptionsData> TQorOptionsData::CreateClass(const QString& AClassName, const QString& AFileName) {
  TQorOptionsDataFactory factory;
  {
    TClassRegistry& classes = Classes();
    std::lock_guard lock(classes.Mutex);
    // The factory is copied under the lock and called after release. For an unknown name, value()
    // yields an empty function, which the next test catches.
    factory = classes.Factories.value(AClassName);
  }
  if (!factory) {
    throw EQorOptionsData(platform::Utf8(
        platform::FormatText(QStringLiteral("The options class [%s] is not known!"), {AClassName})));
  }
  return factory(AFileName);
}

QString TQorOptionsData::ReplaceVariables(const QString& AText, bool AQuote) const {
  QString dir = FInstallDir;
  // Drops one trailing slash: "C:/Qor/" becomes "C:/Qor".
  if (dir.endsWith(u'/')) dir.chop(1);
  if (AQuote) dir = QuoteIfNecessary(dir);
  QString result = AText;
  return result.replace(QStringLiteral("$(QorWebDir)"), dir, Qt::CaseInsensitive);
}

QString TQorOptionsData::QuoteIfNecessary(const QString& AText) {
  if (!AText.contains(u' ')) return AText;
  QString doubled = AText;
  // For example, ab"c d becomes "ab""c d".
  doubled.replace(u'"', QStringLiteral("\"\""));
  return u'"' + doubled + u'"';
}

QString TQorOptionsData::WebCompilerBin() const {
  return FWebCompilerBin.isEmpty() ? CombinePath(BinWin32Dir(), QStringLiteral("libpas2js.dll")) : FWebCompilerBin;
}

QString TQorOptionsData::DefaultURLMod(const QString& AUnitName) const {
  // For example, DefaultURL "app" with unit "Main" gives "app-Main"; an empty unit name gives
  // "app".
  return AUnitName.isEmpty() ? FDefaultURL : FDefaultURL + u'-' + AUnitName;
}

TQorOptionsData& GetOptionsData(const QString& AFileName) {
  if (!gOptionsData) {
    // AFileName matters only on this first creation; later calls ignore it.
    std::unique_ptr<TQorOptionsData> options = TQorOptionsData::CreateClass(TQorOptionsData::GetClass(), AFileName);
    // Load runs before the object is stored, so a throwing Load leaves the global null and the
    // next call tries again.
    options->Load();
    gOptionsData = std::move(options);
  }
  return *gOptionsData;
}

void FreeOptionsData() { gOptionsData.reset(); }

}  // namespace qor::web
