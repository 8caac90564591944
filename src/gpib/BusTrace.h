#pragma once

#include "GpibDriver.h"

#include <QString>
#include <memory>
#include <optional>

namespace gpib {

// A trace file in the station folder, which every operator of the station shares: only a
// plain name in that folder is accepted, and the file is opened relative to the folder
// without following a link, each time a line is added (no file stays open between calls).
// A file that is not a regular file, has other names (hard links) or set-id bits is never
// written. A new file gets the folder's rules (see FolderFile). Past its bound the file is
// renamed with ".old" added, in the same folder, and a new one begun.
class TraceFile
{
public:
    static constexpr qint64 Limit = 8 << 20;

    // Nothing when the name is no plain file name (empty, ".", "..", a path, a NUL).
    static std::optional<TraceFile> inFolder(const QString &folder, const QString &name);
    // For a path as the simulated board's own log has always taken it.
    static std::optional<TraceFile> atPath(const QString &path);

    // Adds the line; returns the reason when it could not.
    QString append(const QByteArray &line) const;

    QString folder() const { return m_folder; }
    QString name() const { return m_name; }

private:
    TraceFile(QString folder, QString name) : m_folder(std::move(folder)), m_name(std::move(name))
    {
    }
    QString m_folder;
    QString m_name;
};

// Printable form of bus data: ASCII as is, everything else (and the backslash) as \xNN.
QString readableBytes(const QByteArray &data);

// What one call was, for its trace line.
struct TracedCall
{
    enum class Kind { SendIFC, Send, Ibonl } kind = Kind::SendIFC;
    int board = 0;
    int address = 0;
    QByteArray data;
    int eotMode = 0;
    int value = 0;
};

// One line: local time with milliseconds, board, call, address, count, eot and data with
// every byte outside printable ASCII (and the backslash) as \xNN, then ibsta, iberr, ibcnt
// and how long the call took.
QByteArray traceLine(const TracedCall &call, const CallStatus &status, double milliseconds);

// The bus trace around any driver: one line per SendIFC, Send and ibonl, what NI I/O Trace
// gives a Windows station. A call whose driver could not be prepared is traced with the
// status that preparation gave, so that a board that never connected shows each refused call.
class TracingDriver : public GpibDriver
{
public:
    TracingDriver(std::unique_ptr<GpibDriver> inner, TraceFile file);

    CallStatus prepare() override;
    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return m_inner->name(); }
    QString failureReason() const override { return m_inner->failureReason(); }
    bool registered() const override { return m_registered; }

    GpibDriver &inner() { return *m_inner; }

private:
    template <typename Fn> CallStatus traced(const TracedCall &call, bool prepared, Fn &&fn);
    void note(const QString &failure);

    std::unique_ptr<GpibDriver> m_inner;
    TraceFile m_file;
    bool m_registered = false;
    QString m_failure; // why the last line could not be written, if it could not
};

} // namespace gpib
