#include "GpibBinding.h"

#include "GpibLog.h"

namespace gpib {

GpibBinding::GpibBinding(DriverSource source) : m_source(std::move(source)) {}

void GpibBinding::resetRegistration()
{
    StatusVarsRegistered = 0;
}

void GpibBinding::SendIFC(int board)
{
    run(board, [board](GpibDriver &d, auto timeout) { return d.sendIfc(board, timeout); });
}

void GpibBinding::Send(int board, int address, const QByteArray &buffer, long count, int eotMode)
{
    const QByteArray data = buffer.left(qMax<long>(0, count));
    // Refused after the registration, as a library refuses it: nothing reaches any driver.
    run(board, [=](GpibDriver &d, auto timeout) {
        return isPrimaryAddress(address) ? d.send(board, address, data, eotMode, timeout)
                                         : CallStatus::failure(EARG);
    });
}

void GpibBinding::ibonl(int descriptor, int value)
{
    // Descriptor 0 is the first board's; other descriptors are board indices here too.
    // Taking a board offline never connects it: with a dead adapter each error report would
    // add a connect time-out of its own.
    run(
        descriptor,
        [=](GpibDriver &d, auto timeout) { return d.ibonl(descriptor, value, timeout); }, false);
}

void GpibBinding::setProblemSink(ProblemSink sink)
{
    m_problemSink = std::move(sink);
    m_problemsTold.clear();
}

void GpibBinding::run(int board, const Call &call, bool prepare)
{
    const BoardDriver target = m_source ? m_source(board) : BoardDriver{};
    if (!target.driver) {
        store(CallStatus::failure(ENEB));
        return;
    }
    // Registration: each driver loads, connects or registers on demand and is cheap once ready.
    if (prepare) {
        const CallStatus registration = target.driver->prepare();
        if (registration.failed()) {
            tellProblem(board, *target.driver, registration);
            store(registration);
            return;
        }
    }
    const CallStatus status = call(*target.driver, target.timeout);
    if (prepare && target.driver->registered())
        StatusVarsRegistered = 1;
    // The offline request's result is not looked at, nor what made it fail.
    if (prepare && status.failed())
        tellProblem(board, *target.driver, status);
    store(status);
}

void GpibBinding::tellProblem(int board, const GpibDriver &driver, const CallStatus &status)
{
    const QString reason = driver.failureReason();
    if (!status.failed() || reason.isEmpty())
        return;
    const QString text = QStringLiteral("GPIB board %1 cannot be used: %2").arg(board).arg(reason);
    if (m_problemsTold.contains(text))
        return;
    m_problemsTold << text;
    // Also where it outlasts the message box, naming the driver.
    qCWarning(lcGpib).noquote() << driver.name() + QStringLiteral(": ") + text;
    if (m_problemSink)
        m_problemSink(text);
}

void GpibBinding::store(const CallStatus &status)
{
    m_ibsta = static_cast<int16_t>(status.sta & 0xFFFF);
    m_iberr = static_cast<int16_t>(status.err);
    m_ibcnt = static_cast<int16_t>(status.cnt & 0xFFFF);
}

} // namespace gpib
