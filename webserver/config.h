// The data of the add-server dialog.
#pragma once

#include <QString>

namespace webserver {

// Holds one server's base URL, root folder and whether to start it at once, behind plain getters
// and setters; both texts start empty and StartServer starts false.
class TWebServerConfig {
 public:
  const QString& ServerUrl() const { return FServerUrl; }
  void SetServerUrl(const QString& Value) { FServerUrl = Value; }
  const QString& Root() const { return FRoot; }
  void SetRoot(const QString& Value) { FRoot = Value; }
  bool StartServer() const { return FStartServer; }
  void SetStartServer(bool Value) { FStartServer = Value; }

 private:
  QString FServerUrl;
  QString FRoot;
  bool FStartServer = false;
};

}  // namespace webserver
