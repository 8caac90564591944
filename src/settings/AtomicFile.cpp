#include "AtomicFile.h"

#include <QSaveFile>

namespace text {

QString writeAtomically(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // commit() alone has been seen to accept a short write on a full disk, so the flush
    // and the size are checked before the rename.
    if (file.write(content) != content.size() || !file.flush() || file.size() != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        return reason.isEmpty() || reason == QLatin1String("Unknown error")
                   ? QStringLiteral("the disk is full or the file is too large")
                   : reason;
    }
    return file.commit() ? QString() : file.errorString();
}

} // namespace text
