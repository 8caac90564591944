#pragma once

#include "GpibDriver.h"

#include <QVariantMap>
#include <functional>
#include <memory>

namespace gpib {

// What a board's group of the board table says, keys as written (Driver, Port, ...).
struct BoardSettings
{
    int board = 0;
    QVariantMap values;
    QString folder; // the station folder, for relative file names

    QString text(const QString &key, const QString &fallback = {}) const;
};

// A driver that could not be built from its settings: every call fails with one error code,
// so the operator sees the error report instead of a crash.
class FailingDriver : public GpibDriver
{
public:
    FailingDriver(int code, QString reason) : m_code(code), m_reason(std::move(reason)) {}
    CallStatus prepare() override { return CallStatus::failure(m_code); }
    CallStatus sendIfc(int, std::chrono::milliseconds) override { return fail(); }
    CallStatus send(int, int, const QByteArray &, int, std::chrono::milliseconds) override
    {
        return fail();
    }
    CallStatus ibonl(int, int, std::chrono::milliseconds) override { return fail(); }
    QString name() const override { return QStringLiteral("unusable: ") + m_reason; }

private:
    CallStatus fail() const { return CallStatus::failure(m_code); }
    int m_code;
    QString m_reason;
};

using DriverCreator = std::function<std::unique_ptr<GpibDriver>(const BoardSettings &)>;

// Builds a driver by the name in the board table ("library", "prologix", "simulated", "vxi11").
// An unknown name or bad settings give a FailingDriver, never a null pointer.
std::unique_ptr<GpibDriver> createDriver(const QString &name, const BoardSettings &settings);

} // namespace gpib
