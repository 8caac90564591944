#include "SimulatedBoard.h"

#include "settings/BoundedFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace gpib {

QString readableBytes(const QByteArray &data)
{
    QString out;
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            out += QLatin1Char(c);
        else
            out += QString::asprintf("\\x%02X", byte);
    }
    return out;
}

CallStatus SimulatedBoard::sendIfc(int board, std::chrono::milliseconds)
{
    return finish({Kind::SendIFC, board, 0, {}, 0, 0}, CallStatus::ok());
}

CallStatus SimulatedBoard::send(int board, int address, const QByteArray &data, int eotMode,
                                std::chrono::milliseconds)
{
    const Call call{Kind::Send, board, address, data, eotMode, 0};
    if (address < 0 || address > 30)
        return finish(call, CallStatus::failure(EARG));
    if (m_listeners && !m_listeners->contains(address))
        return finish(call, CallStatus::failure(ENOL, CMPL | CIC));
    return finish(call, CallStatus::ok(data.size()));
}

CallStatus SimulatedBoard::ibonl(int descriptor, int value, std::chrono::milliseconds)
{
    return finish({Kind::Ibonl, descriptor, 0, {}, 0, value}, CallStatus::ok());
}

CallStatus SimulatedBoard::finish(const Call &call, CallStatus status)
{
    if (const auto injected = takeFailure(call.kind))
        status = *injected;
    m_calls.append(call);
    if (m_calls.size() > CallMemory)
        m_calls.removeFirst(); // constant time: QList keeps room at its front
    logTraffic(call, status);
    return status;
}

std::optional<CallStatus> SimulatedBoard::takeFailure(Kind kind)
{
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        if (m_failures.at(i).first == kind)
            return m_failures.takeAt(i).second;
    }
    return std::nullopt;
}

void SimulatedBoard::logTraffic(const Call &call, const CallStatus &status) const
{
    if (m_trafficFile.isEmpty())
        return;
    QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                   QStringLiteral(" board %1 ").arg(call.board);
    switch (call.kind) {
    case Kind::SendIFC:
        line += QStringLiteral("SendIFC");
        break;
    case Kind::Ibonl:
        line += QStringLiteral("ibonl value %1").arg(call.value);
        break;
    case Kind::Send:
        line += QStringLiteral("Send address %1 count %2 eot %3 data \"%4\"")
                    .arg(call.address)
                    .arg(call.data.size())
                    .arg(call.eotMode)
                    .arg(readableBytes(call.data));
        break;
    }
    line += QStringLiteral(" -> ibsta &H%1 iberr %2\n")
                .arg(QString::number(status.sta & 0xFFFF, 16).toUpper())
                .arg(status.err);
    // A log that has grown past its bound starts again; the previous one is kept beside it.
    if (QFileInfo(m_trafficFile).size() > TrafficLogLimit) {
        QFile::remove(m_trafficFile + QStringLiteral(".old"));
        QFile::rename(m_trafficFile, m_trafficFile + QStringLiteral(".old"));
    }
    text::writeRegularFile(m_trafficFile, line.toUtf8(), text::WriteMode::Append);
}

} // namespace gpib
