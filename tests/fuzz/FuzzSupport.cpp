#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fuzz {

namespace {

// The next marker at or after `from`, or -1. A plain loop: a library search would hand the
// marker to the fuzzer's dictionary through its interceptors.
qsizetype markerAt(const QByteArray &bytes, qsizetype from)
{
    for (qsizetype i = from; i + 1 < bytes.size(); ++i) {
        if (bytes.at(i) == '\x1F' && bytes.at(i + 1) == '\x1E')
            return i;
    }
    return -1;
}

} // namespace

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype first = markerAt(bytes, 0);
    const qsizetype second = first < 0 ? -1 : markerAt(bytes, first + 2);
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
