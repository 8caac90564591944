#include "LoadTest.h"

#include "GpibErrorReport.h"
#include "settings/NumberText.h"
#include "settings/TextCodec.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <cmath>

namespace gpib {

double leadingNumber(const QString &text)
{
    // Text that is not valid UTF-16 reads as no number, as it always has.
    if (!QStringView(text).isValidUtf16())
        return 0.0;
    const QStringView rest = QStringView(text).mid(text::blankLength(text));
    const qsizetype length = text::numberLength(rest, u"eEdD");
    if (length == 0)
        return 0.0;
    QString digits = rest.left(length).toString();
    digits.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    return digits.toDouble();
}

std::optional<int16_t> toInt16(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::nearbyint(value); // the default rounding sends halves to even
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<int16_t>(rounded);
}

QByteArray busBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A pair of surrogates is one character, which no 8-bit code page holds.
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const auto byte =
            pair ? std::nullopt : text::encode(text.mid(i, 1), text::Encoding::Windows1252);
        bytes += byte && byte->size() == 1 ? *byte : QByteArray("?");
        i += pair ? 1 : 0;
    }
    return bytes;
}

QString timeOfDayText(const QTime &time, const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Drop the time zone ("t", "tt", ...) and the blanks or brackets around it.
    static const QRegularExpression zone(QStringLiteral(R"(\s*\(?\bt+\b\)?\s*)"));
    format.replace(zone, QStringLiteral(" "));
    return locale.toString(time, format.trimmed());
}

QString headerLiteral(int interfaceIndex)
{
    return QStringLiteral("Input: Interface %1 ").arg(interfaceIndex + 1);
}

QString commandLogEntry(const QString &command)
{
    return QStringLiteral("         ") + command;
}

namespace {

struct Target
{
    int board = 0;
    int address = 0;
};

std::optional<int16_t> readBox(const QString &name, const QString &text, LoadTestHost &host)
{
    const auto value = toInt16(leadingNumber(text));
    if (!value)
        host.showBadNumber(name, text);
    return value;
}

void sendChecked(GpibBinding &binding, LoadTestHost &host, const Target &target,
                 const QString &command)
{
    const QByteArray bytes = busBytes(command);
    binding.Send(target.board, target.address, bytes, bytes.size(), ProgramEotNewlineWithEoi);
    if (binding.failed())
        ReportGpibError(QStringLiteral("Error Sending Command Line."), binding, host);
}

// Logs each selected interface in the order 1, 2, 3; the last one gives board and address.
size_t logSelected(const LoadRequest &request, LoadTestHost &host)
{
    size_t used = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (!request.selected[i])
            continue;
        host.insertLogEntryAtTop(commandLogEntry(request.command1));
        host.insertLogEntryAtTop(commandLogEntry(request.command0));
        host.insertLogEntryAtTop(headerLiteral(int(i)) + request.testId + QLatin1Char(' ') +
                                 host.timeOfDay());
        used = i;
    }
    return used;
}

} // namespace

void LoadTest(const LoadRequest &request, GpibBinding &binding, LoadTestHost &host)
{
    if (std::none_of(request.selected.begin(), request.selected.end(), [](bool b) { return b; })) {
        host.showNoInterface();
        return;
    }
    const size_t used = logSelected(request, host);
    if (request.cardState == 0)
        return;
    // The numbers are read only when something is to be sent; one that does not fit is
    // shown to the user and nothing goes to the bus.
    const auto n = QString::number(used + 1);
    const auto board = readBox(QStringLiteral("txtBI") + n, request.boardText[used], host);
    const auto address = board
                             ? readBox(QStringLiteral("txtPA") + n, request.addressText[used], host)
                             : std::nullopt;
    if (!board || !address)
        return;
    const Target target{*board, *address};
    // A driver that cannot start says why, once in this load.
    binding.setProblemSink([&host](const QString &text) { host.showDriverProblem(text); });
    const auto endOfLoad = qScopeGuard([&binding] { binding.setProblemSink({}); });
    binding.SendIFC(target.board);
    if (binding.failed())
        ReportGpibError(QStringLiteral("Error SendIFC."), binding, host);
    sendChecked(binding, host, target, request.command0);
    sendChecked(binding, host, target, request.command1);
}

void ReportGpibError(const QString &prompt, GpibBinding &binding, LoadTestHost &host)
{
    host.showGpibReport(gpibReportText(prompt, binding.ibsta(), binding.iberr(), binding.ibcnt()));
    binding.ibonl(0, 0);
}

} // namespace gpib
