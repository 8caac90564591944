#pragma once

#include "BusTrace.h"
#include "GpibDriver.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace gpib {

// A board with no hardware behind it. It remembers its last CallMemory calls, answers like a real
// bus (ENOL when no device listens at the address) and can be told to fail chosen calls.
class SimulatedBoard : public GpibDriver
{
public:
    enum class Kind { SendIFC, Send, Ibonl };
    struct Call
    {
        Kind kind;
        int board = 0;
        int address = 0;
        QByteArray data;
        int eotMode = 0;
        int value = 0;
    };

    // No listener set means every address answers.
    void setListeners(std::optional<QSet<int>> listeners) { m_listeners = std::move(listeners); }
    // Appends one trace line per call to this file; empty turns the log off. Past
    // TrafficLogLimit bytes the file is renamed with ".old" added and a new one begun.
    // A board built from the board table is traced by the factory's TracingDriver instead.
    void setTrafficFile(const QString &path) { m_trafficFile = path; }
    // The next call of this kind returns `status` instead of succeeding.
    void failNext(Kind kind, CallStatus status) { m_failures.append({kind, status}); }

    // A station runs for whole shifts, so only the most recent calls are kept.
    static constexpr qsizetype CallMemory = 1000;
    static constexpr qint64 TrafficLogLimit = TraceFile::Limit;
    // The last calls, oldest first.
    const QList<Call> &calls() const { return m_calls; }

    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("simulated"); }

private:
    CallStatus finish(const Call &call, CallStatus status);
    std::optional<CallStatus> takeFailure(Kind kind);
    void logTraffic(const Call &call, const CallStatus &status) const;

    std::optional<QSet<int>> m_listeners;
    QString m_trafficFile;
    QList<QPair<Kind, CallStatus>> m_failures;
    QList<Call> m_calls;
};

} // namespace gpib
