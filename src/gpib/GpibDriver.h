#pragma once

#include "GpibStatus.h"

#include <QByteArray>
#include <QString>
#include <chrono>

namespace gpib {

// How long one call on the bus, or connecting to an adapter or gateway, may take when the
// board table does not say (Timeout=, ConnectTimeout=).
inline constexpr std::chrono::milliseconds DefaultTimeout{3000};

// One way of reaching a GPIB bus: a library, an adapter or the simulated board.
// Every call returns the driver's status; none may block longer than the time-out it is given.
class GpibDriver
{
public:
    virtual ~GpibDriver() = default;

    // Loads, connects or registers whatever the driver needs; the binding calls it before
    // every call, so it must be cheap once the driver is ready.
    // A failure is returned as the status of the call that needed it.
    // ibonl is never preceded by it: the offline request must not connect (a dead adapter
    // would cost another connect time-out per error report).
    virtual CallStatus prepare() { return CallStatus::ok(); }

    virtual CallStatus sendIfc(int board, std::chrono::milliseconds timeout) = 0;
    // The binding passes only addresses for which isPrimaryAddress holds.
    virtual CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                            std::chrono::milliseconds timeout) = 0;
    virtual CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) = 0;

    // A short name for messages and traffic logs ("simulated", "library", ...).
    virtual QString name() const = 0;

    // Why the driver could not start, in words the user can act on (a port the user may not
    // open and the group to join, a library that does not load, a bad setting); empty when
    // the last failure was the bus's own.
    virtual QString failureReason() const { return {}; }

    // Whether the last prepare() reached the driver; a driver that defers its preparation
    // to the call itself (the bus trace) says here whether it got that far.
    virtual bool registered() const { return true; }
};

} // namespace gpib
