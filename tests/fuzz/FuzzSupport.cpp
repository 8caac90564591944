#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fuzz {

QString scratchFolder()
{
    // Writing a file per input costs little in memory; a disk would slow every run.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).isReadable()
                                    ? QStringLiteral("/dev/shm/korvane-fuzz.XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/korvane-fuzz.XXXXXX"));
    if (!folder.isValid())
        fail("a scratch folder can be made", __FILE__, __LINE__);
    return folder.path();
}

QString writeScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(scratchFolder()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("the scratch file can be written", __FILE__, __LINE__);
    return path;
}

} // namespace fuzz
