/*
 * Answers calls without hardware. sendIfc, send and ibonl each build a Call and pass it, with the
 * status they would return, to finish. finish lets a queued failure replace that status, stores
 * the call in a history bounded by CallMemory and writes a trace line when a file is set.
 */
#include "SimulatedBoard.h"

namespace gpib {

CallStatus SimulatedBoard::sendIfc(int board, std::chrono::milliseconds)
{
    return finish({Kind::SendIFC, board, 0, {}, 0, 0}, CallStatus::ok());
}

CallStatus SimulatedBoard::send(int board, int address, const QByteArray &data, int eotMode,
                                std::chrono::milliseconds)
{
    const Call call{Kind::Send, board, address, data, eotMode, 0};
    // The listener check runs only when a set was given; an address outside it gets ENOL, though
    // an injected failure of this kind still replaces that in finish.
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
    // An injected status replaces the natural one, but the call is still recorded and logged with
    // it.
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
    // Failures are taken in the order they were queued, the first of this kind each time, so two
    // failNext calls for Send fail the next two sends.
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
    // The trace file is obtained afresh for every call; when it cannot be had, the call goes
    // unlogged.
    const auto file = TraceFile::atPath(m_trafficFile);
    if (!file)
        return;
    const TracedCall traced{call.kind == Kind::SendIFC ? TracedCall::Kind::SendIFC
                            : call.kind == Kind::Send  ? TracedCall::Kind::Send
                                                       : TracedCall::Kind::Ibonl,
                            call.board,
                            call.address,
                            call.data,
                            call.eotMode,
                            call.value};
    file->append(traceLine(traced, status, 0.0));
}

} // namespace gpib
