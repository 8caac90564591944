/*
 * Builds paths of station files inside a folder; the default folder is fixed at build time.
 */
#include "StationFiles.h"

#include <QDir>

namespace station {

QString defaultFolder()
{
    return QStringLiteral(KORVANE_HOME);
}

QString path(const QString &folder, const QString &fileName)
{
    return QDir(folder).filePath(fileName);
}

} // namespace station
