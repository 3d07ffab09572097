// The source folders that join the compiler's search path from the
// registry: the core sources and the installed component products listed
// under the tool options' sub-key "Components".
#pragma once

#include <QString>

#include <vector>

namespace platform {
class Registry;
}

namespace qor::web {

struct TQorWebComponentProduct {
  bool ProductEnabled() const { return FProductEnabled; }
  int ProductID() const { return FProductID; }
  const QString& ProductKey() const { return FProductKey; }
  const QString& ProductName() const { return FProductName; }
  const QString& ProductPath() const { return FProductPath; }
  const QString& ProductVersion() const { return FProductVersion; }

  // Folder and version from the product's own key; a key that cannot be
  // opened gives a disabled product without folders.
  void LoadProductInfo(const platform::Registry& ARegistry);
  // Stores the flag and, when ARegistry holds the product's key, writes it
  // there as "WebEnabled" (the registry here is a read-only file, so the
  // caller keeps or discards ARegistry).
  void EnableProduct(bool AEnabled, platform::Registry* ARegistry = nullptr);

  bool FProductEnabled = false;
  int FProductID = 0;
  QString FProductKey;
  QString FProductName;
  QString FProductPath;
  QString FProductVersion;
};

class TQorWebComponents {
 public:
  // The products of the user's registry.
  TQorWebComponents();
  // The products of ARegistry.
  explicit TQorWebComponents(const platform::Registry& ARegistry);

  const std::vector<TQorWebComponentProduct>& Products() const { return FProducts; }
  // The folders of the enabled products, in list order, joined with ";".
  QString ProductsPath() const { return GetProductsPathOf(); }

  // "Core Source Lib", "Core Source" and "Core Source RTL" (the non-empty
  // ones, joined with ";"), with the tool options' variables replaced.
  static QString GetCorePath();
  static QString GetCorePath(const platform::Registry& ARegistry);
  static QString GetProductsPath();

 private:
  void Load(const platform::Registry& ARegistry);
  QString GetProductsPathOf() const;

  std::vector<TQorWebComponentProduct> FProducts;
};

}  // namespace qor::web
