#include "GpibBinding.h"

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
    run(board, [=](GpibDriver &d, auto timeout) {
        return d.send(board, address, data, eotMode, timeout);
    });
}

void GpibBinding::ibonl(int descriptor, int value)
{
    // Descriptor 0 is the first board's; other descriptors are board indices here too.
    run(descriptor,
        [=](GpibDriver &d, auto timeout) { return d.ibonl(descriptor, value, timeout); });
}

void GpibBinding::run(int board, const Call &call)
{
    const BoardDriver target = m_source ? m_source(board) : BoardDriver{};
    if (!target.driver) {
        store(CallStatus::failure(ENEB));
        return;
    }
    // Registration: each driver loads, connects or registers on demand and is cheap once ready.
    const CallStatus registration = target.driver->prepare();
    if (registration.failed()) {
        store(registration);
        return;
    }
    StatusVarsRegistered = 1;
    store(call(*target.driver, target.timeout));
}

void GpibBinding::store(const CallStatus &status)
{
    m_ibsta = static_cast<int16_t>(status.sta & 0xFFFF);
    m_iberr = static_cast<int16_t>(status.err);
    m_ibcnt = static_cast<int16_t>(status.cnt & 0xFFFF);
}

} // namespace gpib
