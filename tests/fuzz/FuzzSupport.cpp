#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fuzz {

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QByteArray marker("\x00\xFF", 2);
    const qsizetype first = bytes.indexOf(marker);
    const qsizetype second = first < 0 ? -1 : bytes.indexOf(marker, first + 2);
    if (second < 0 || second == first + 2)
        return bytes;
    const QByteArray middle = bytes.mid(first + 2, second - first - 2);
    return bytes.left(first) + middle.repeated(PumpedSize / middle.size() + 1) +
           bytes.mid(second + 2);
}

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
