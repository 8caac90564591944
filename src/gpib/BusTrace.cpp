/*
 * Writes the bus trace. TracingDriver forwards each SendIFC, Send and ibonl call to the driver it
 * wraps and appends one line per call through TraceFile. TraceFile rotates the file past its limit
 * and refuses to write files with other names or set-id bits. traceLine builds each line from the
 * call, its status and its elapsed time. A failed write never changes the call's status; note
 * reports each distinct failure reason once.
 */
#include "BusTrace.h"

#include "GpibLog.h"
#include "settings/FolderFile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gpib {
namespace {

// Closes a descriptor at the end of its scope.
struct Fd
{
    // -1 means there is no descriptor to close.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString systemError(const char *what)
{
    // Must run right after the failing call, before anything else can change errno.
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

// Another name elsewhere or a set-id bit (on a file of another operator's, which the folder
// rules leave as it is): never written.
QString unsafe(const struct stat &info)
{
    // A link count of 0 (a file already unlinked) is refused as well.
    if (info.st_nlink != 1)
        return QStringLiteral("it has other names (hard links)");
    if (info.st_mode & (S_ISUID | S_ISGID))
        return QStringLiteral("it has a set-id bit");
    return {};
}

// Renames a file grown past the limit to "<name>.old" within the same folder; neither name is
// followed.
void rotate(const QString &folder, const QString &name)
{
    struct stat info
    {
    };
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    // lstat does not follow a link. A missing file, one that is not regular, or one of at most
    // Limit bytes (8 << 20 = 8388608) is left alone. Because the check runs before the append, a
    // file can pass Limit by the last line written.
    if (lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size <= TraceFile::Limit)
        return;
    // The rename's result is not used; append goes on either way.
    station::renameInFolder(folder, name, name + QStringLiteral(".old"));
}

} // namespace

std::optional<TraceFile> TraceFile::inFolder(const QString &folder, const QString &name)
{
    // The name's size is measured in local 8-bit encoding, so a name of 201 bytes is refused even
    // if it has fewer characters.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)) || QFile::encodeName(name).size() > 200)
        return std::nullopt;
    return TraceFile(folder, name);
}

std::optional<TraceFile> TraceFile::atPath(const QString &path)
{
    const QFileInfo info(path);
    // QFileInfo resolves a relative path against the current directory to find the folder.
    return inFolder(info.absolutePath(), info.fileName());
}

QString TraceFile::append(const QByteArray &line) const
{
    // Rotation comes before opening, so after a rename the open starts a new file.
    rotate(m_folder, m_name);
    const station::OpenedFile opened =
        station::openForWriting(m_folder, m_name, station::OpenFor::Append);
    if (opened.fd < 0)
        return opened.error;
    Fd file{opened.fd};
    struct stat info
    {
    };
    // fstat examines the descriptor just opened, so the checks apply to the very file that will be
    // written, whatever the name points to later.
    if (fstat(file.fd, &info) != 0)
        return systemError("it cannot be examined");
    if (const QString why = unsafe(info); !why.isEmpty())
        return why;
    return station::writeWhole(file.fd, line);
}

QString readableBytes(const QByteArray &data)
{
    QString out;
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, the bytes 'A', '\\' and 0x0A come out as A\x5C\x0A.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            out += QLatin1Char(c);
        else
            out += QString::asprintf("\\x%02X", byte);
    }
    return out;
}

QByteArray traceLine(const TracedCall &call, const CallStatus &status, double milliseconds)
{
    QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                   QStringLiteral(" board %1 ").arg(call.board);
    switch (call.kind) {
    case TracedCall::Kind::SendIFC:
        line += QStringLiteral("SendIFC");
        break;
    case TracedCall::Kind::Ibonl:
        line += QStringLiteral("ibonl value %1").arg(call.value);
        break;
    case TracedCall::Kind::Send:
        line += QStringLiteral("Send address %1 count %2 eot %3 data \"%4\"")
                    .arg(call.address)
                    .arg(call.data.size())
                    .arg(call.eotMode)
                    .arg(readableBytes(call.data));
        break;
    }
    // Only the low 16 bits of ibsta are shown, in upper-case hex: 0x2100 gives &H2100. The time
    // keeps three decimals, so 1.5 gives 1.500 ms.
    line += QStringLiteral(" -> ibsta &H%1 iberr %2 ibcnt %3 (%4 ms)\n")
                .arg(QString::number(status.sta & 0xFFFF, 16).toUpper())
                .arg(status.err)
                .arg(status.cnt)
                .arg(milliseconds, 0, 'f', 3);
    return line.toUtf8();
}

TracingDriver::TracingDriver(std::unique_ptr<GpibDriver> inner, TraceFile file)
    : m_inner(std::move(inner)), m_file(std::move(file))
{
}

// A trace that cannot be written does not stop the bus, but is said on standard error: once
// when it starts failing (or fails for another reason), not at every call.
void TracingDriver::note(const QString &failure)
{
    // The same reason twice warns once. A successful write stores an empty reason, so the next
    // failure warns again.
    if (!failure.isEmpty() && failure != m_failure)
        qCWarning(lcGpib).noquote()
            << QStringLiteral("the bus trace %1 was not written: %2")
                   .arg(QDir(m_file.folder()).filePath(m_file.name()), failure);
    m_failure = failure;
}

// The preparation is made inside the call that needs it, so that its failure and its time
// show on that call's line.
CallStatus TracingDriver::prepare()
{
    // The wrapped driver is not touched here.
    return CallStatus::ok();
}

template <typename Fn>
CallStatus TracingDriver::traced(const TracedCall &call, bool prepared, Fn &&fn)
{
    // The clock starts before the preparation, so the preparation's time is counted in the call's
    // line.
    QElapsedTimer clock;
    clock.start();
    CallStatus status = CallStatus::ok();
    if (prepared) {
        // The wrapped driver's prepare runs on each traced call that asks for it, and registered()
        // follows its latest result.
        status = m_inner->prepare();
        m_registered = !status.failed();
    }
    // When preparation failed, the call itself is skipped and its line carries the preparation's
    // status.
    if (!status.failed())
        status = fn();
    note(m_file.append(traceLine(call, status, double(clock.nsecsElapsed()) / 1e6)));
    return status;
}

CallStatus TracingDriver::sendIfc(int board, std::chrono::milliseconds timeout)
{
    return traced({TracedCall::Kind::SendIFC, board, 0, {}, 0, 0}, true,
                  [&] { return m_inner->sendIfc(board, timeout); });
}

CallStatus TracingDriver::send(int board, int address, const QByteArray &data, int eotMode,
                               std::chrono::milliseconds timeout)
{
    return traced({TracedCall::Kind::Send, board, address, data, eotMode, 0}, true,
                  [&] { return m_inner->send(board, address, data, eotMode, timeout); });
}

CallStatus TracingDriver::ibonl(int descriptor, int value, std::chrono::milliseconds timeout)
{
    // ibonl is traced without preparation, and its descriptor is logged in the board column.
    return traced({TracedCall::Kind::Ibonl, descriptor, 0, {}, 0, value}, false,
                  [&] { return m_inner->ibonl(descriptor, value, timeout); });
}

} // namespace gpib
