// Names of the runner's ini file: every key is in the section "Paths".
#pragma once

#include <QString>

namespace qor::vk {

inline const QString cVkIniSectionPaths = QStringLiteral("Paths");

// When true, only HtmlPath and ElectronBuild are read, the first as the folder npm runs in.
inline const QString cVkIniElectron = QStringLiteral("Electron");
inline const QString cVkIniElectronBuild = QStringLiteral("ElectronBuild");
inline const QString cVkIniHtmlPath = QStringLiteral("HtmlPath");
inline const QString cVkIniBrowser = QStringLiteral("Browser");
// An empty URL opens the page file from HtmlPath instead.
inline const QString cVkIniURL = QStringLiteral("URL");
inline const QString cVkIniHtmlFile = QStringLiteral("HtmlFile");
inline const QString cVkIniURLParams = QStringLiteral("URLParams");
inline const QString cVkIniDebug = QStringLiteral("Debug");
inline const QString cVkIniSingleInstance = QStringLiteral("SingleInstance");
// Used only when SingleInstance is also true; this program then gets the page instead of the
// browser.
inline const QString cVkIniDebugManager = QStringLiteral("DebugManager");
// Stands for $(DefaultURL) in the URL and the page path.
inline const QString cVkIniDefaultURL = QStringLiteral("DefaultURL");

}  // namespace qor::vk
