#pragma once

#include "GpibDriver.h"

#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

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
    QString failureReason() const override { return m_reason; }

private:
    CallStatus fail() const { return CallStatus::failure(m_code); }
    int m_code;
    QString m_reason;
};

using DriverCreator = std::function<std::unique_ptr<GpibDriver>(const BoardSettings &)>;

// Builds a driver by the name in the board table ("library", "prologix", "simulated", "vxi11").
// An unknown name or bad settings give a FailingDriver, never a null pointer. With Traffic=
// the driver, whichever it is, is wrapped once in the bus trace.
std::unique_ptr<GpibDriver> createDriver(const QString &name, const BoardSettings &settings);

// The one rule for a bad value of any setting: the board's driver fails every call with EARG
// and gives this reason, naming the board, the key, the value and what is expected.
std::unique_ptr<GpibDriver> badSetting(const BoardSettings &settings, const QString &key,
                                       const QString &expected);

// A whole number of milliseconds from 1 to 3,600,000 (an hour); nothing when the text is not.
std::optional<std::chrono::milliseconds> parseMilliseconds(const QString &text);
// What a time setting must be, for badSetting.
QString milliseconds();

} // namespace gpib
