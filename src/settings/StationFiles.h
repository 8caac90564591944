#pragma once

#include <QString>

// File names inside the fixed station folder. The folder itself is fixed at build time
// (KORVANE_HOME) and handed to every class that touches a file, so tests use their own.
namespace station {

QString defaultFolder();
QString path(const QString &folder, const QString &fileName);

inline const QString positionFile = QStringLiteral("CommandsPos.ini");
inline const QString paramsFile = QStringLiteral("CommandsParams.ini");
inline const QString helpFile = QStringLiteral("KorvaneHelp.txt");
inline const QString helpMarkerFile = QStringLiteral("HelpModuleItem.ini");
inline const QString databaseFile = QStringLiteral("Commands.db");

} // namespace station
