// Fuzz target of the project reader: any bytes as a .dproj (with a fixed
// .dpr) or as a .groupproj, and as a Condition attribute, either read or
// raise the reader's own errors; whatever was read is walked once.
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "compiler/compiler_operation.h"
#include "compiler/project_options.h"
#include "compiler/tools_api_impl.h"

using namespace qor::web;

namespace {

void Walk(const IQorProjectPtr& AProject) {
  const IQorProjectOptionsConfigurationsPtr configs = AProject->GetConfigurations();
  for (int i = 0; i < configs->GetConfigurationCount(); ++i) {
    TQorProjectOptions options(AProject, configs->GetConfiguration(i));
    options.Defines().ValueTotal();
    options.SearchPaths().Value();
    options.HTMLFile().ValueTotal();
    options.Browser().ValueTotalString();
  }
  TQorProjectOptions active(AProject, configs->GetActiveConfiguration());
  active.PrivExts().ValueTotal();
  QStringList files;
  AProject->GetFiles(files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  try {
    EvaluateCondition(QString::fromUtf8(bytes), [](const QString& AName) { return AName; });
  } catch (const EQorWebCompilerCondition&) {
  }
  try {
    Walk(LoadProject(QStringLiteral("/nonexistent/F.dpr"), [&bytes](const QString& AFileName) -> std::optional<QByteArray> {
      if (AFileName.endsWith(u".dproj")) return bytes;
      return QByteArray("program F;\nuses A in 'a\\a.pas' {F} {*.html};\nbegin\nend.\n");
    }));
  } catch (const EXMLDocError&) {
  } catch (const EQorWebCompilerCondition&) {
  }
  static QTemporaryDir tmp;
  QFile group(tmp.filePath(QStringLiteral("G.groupproj")));
  if (group.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    group.write(bytes);
    group.close();
    try {
      LoadProjectGroup(group.fileName())->GetProjectCount();
    } catch (const EXMLDocError&) {
    }
  }
  return 0;
}
