// Core source folders and installed component products from the registry.
#include "compiler/products.h"

#include <QStringList>

#include "compiler/delimited_text.h"
#include "compiler/tools_options_delphi.h"
#include "platform/registry.h"

namespace qor::web {

using platform::Registry;
using platform::RegistryRoot;

namespace {

// Every lookup in this file, reads and the one write alike, goes to the current user's hive.
constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;

// A string of the product's key; a value of another type reads as empty.
QString ProductString(const Registry& ARegistry, const QString& AKey, const QString& AName) {
  // ReadRegistryString can raise ERegistryException. Catching it here lets one wrongly typed value
  // blank a single field instead of aborting LoadProductInfo.
  try {
    return ReadRegistryString(ARegistry, AKey, AName);
  } catch (const ERegistryException&) {
    return QString();
  }
}

}  // namespace

// The fields are cleared first, so a product whose key has gone reloads as disabled and without
// folder or version. For the folder, InstallDir is used only when VantleLibPath is empty, and a
// non-empty InstallDirVantle overrides both. For example, VantleLibPath "", InstallDir "C:\A" and
// InstallDirVantle "C:\B" give "C:\B".
void TQorWebComponentProduct::LoadProductInfo(const Registry& ARegistry) {
  FProductPath.clear();
  FProductVersion.clear();
  FProductEnabled = false;
  if (!ARegistry.KeyExists(kRoot, FProductKey)) return;
  FProductPath = ProductString(ARegistry, FProductKey, QStringLiteral("VantleLibPath"));
  if (FProductPath.isEmpty()) FProductPath = ProductString(ARegistry, FProductKey, QStringLiteral("InstallDir"));
  const QString vantle = ProductString(ARegistry, FProductKey, QStringLiteral("InstallDirVantle"));
  if (!vantle.isEmpty()) FProductPath = vantle;
  FProductVersion = ProductString(ARegistry, FProductKey, QStringLiteral("Version"));
  // Enabled unless "WebEnabled" says otherwise; a value of another type
  // leaves the product disabled.
  const QString webEnabled = QStringLiteral("WebEnabled");
  // When "WebEnabled" is absent, the product is enabled. When it is present but reads as no
  // integer, FProductEnabled keeps the false set above. Any non-zero integer enables the product,
  // so 0 disables it and 5 enables it.
  if (!ARegistry.Value(kRoot, FProductKey, webEnabled)) {
    FProductEnabled = true;
  } else if (const std::optional<int> flag = ReadRegistryInteger(ARegistry, FProductKey, webEnabled)) {
    FProductEnabled = *flag != 0;
  }
}

// The in-memory flag changes even without a registry or key. Only an existing product key receives
// the DWORD, 1 or 0.
void TQorWebComponentProduct::EnableProduct(bool AEnabled, Registry* ARegistry) {
  FProductEnabled = AEnabled;
  if (ARegistry && ARegistry->KeyExists(kRoot, FProductKey)) {
    ARegistry->SetValue(kRoot, FProductKey,
                        platform::RegistryValue::FromDWord(QStringLiteral("WebEnabled"), AEnabled ? 1 : 0));
  }
}

TQorWebComponents::TQorWebComponents() { Load(Registry::Load()); }

TQorWebComponents::TQorWebComponents(const Registry& ARegistry) { Load(ARegistry); }

void TQorWebComponents::Load(const Registry& ARegistry) {
  const QString components = QorToolsOptionsKey + QStringLiteral("\\Components");
  if (!ARegistry.KeyExists(kRoot, components)) return;
  const QStringList names = ARegistry.ValueNames(kRoot, components);
  // The value names are the product names and their data are the product keys, and each product's
  // ID is its index in that order. Unlike ProductString, this read is not wrapped, so an
  // ERegistryException leaves Load.
  for (int i = 0; i < names.size(); ++i) {
    TQorWebComponentProduct product;
    product.FProductName = names[i];
    product.FProductKey = ReadRegistryString(ARegistry, components, names[i]);
    product.FProductID = i;
    product.LoadProductInfo(ARegistry);
    FProducts.push_back(std::move(product));
  }
}

// A product contributes only when enabled, and its folder text is split into separate items before
// all items are joined with ";". With no enabled products the result is empty.
QString TQorWebComponents::GetProductsPathOf() const {
  QStringList items;
  for (const TQorWebComponentProduct& product : FProducts) {
    if (product.ProductEnabled()) items.append(SplitDelimited(product.ProductPath(), true));
  }
  return items.join(u';');
}

QString TQorWebComponents::GetCorePath() { return GetCorePath(Registry::Load()); }

QString TQorWebComponents::GetCorePath(const Registry& ARegistry) {
  if (!ARegistry.KeyExists(kRoot, QorToolsOptionsKey)) return QString();
  const QString core = ReadRegistryString(ARegistry, QorToolsOptionsKey, QStringLiteral("Core Source"));
  const QString rtl = ReadRegistryString(ARegistry, QorToolsOptionsKey, QStringLiteral("Core Source RTL"));
  const QString lib = ReadRegistryString(ARegistry, QorToolsOptionsKey, QStringLiteral("Core Source Lib"));
  QStringList parts;
  // Lib comes first, then core, then RTL. Empty entries are skipped so no ";;" appears: lib "L",
  // core "" and rtl "R" give "L;R" before the variables are replaced.
  for (const QString& part : {lib, core, rtl}) {
    if (!part.isEmpty()) parts.append(part);
  }
  return GetOptionsData().ReplaceVariables(parts.join(u';'));
}

QString TQorWebComponents::GetProductsPath() { return TQorWebComponents().ProductsPath(); }

}  // namespace qor::web
