#pragma once

#include "GpibStatus.h"

#include <QByteArray>
#include <QString>
#include <chrono>

namespace gpib {

// One way of reaching a GPIB bus: a library, an adapter or the simulated board.
// Every call returns the driver's status; none may block longer than the time-out it is given.
class GpibDriver
{
public:
    virtual ~GpibDriver() = default;

    // Loads, connects or registers whatever the driver needs; the binding calls it before
    // every call, so it must be cheap once the driver is ready.
    // A failure is returned as the status of the call that needed it.
    virtual CallStatus prepare() { return CallStatus::ok(); }

    virtual CallStatus sendIfc(int board, std::chrono::milliseconds timeout) = 0;
    virtual CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                            std::chrono::milliseconds timeout) = 0;
    virtual CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) = 0;

    // A short name for messages and traffic logs ("simulated", "library", ...).
    virtual QString name() const = 0;
};

} // namespace gpib
