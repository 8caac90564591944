/*
 * Turns soak journal entries into tab-separated lines and back, and makes the tokens that workers
 * write into fields. format writes the kind letter, the begin and end times, the result, the ID,
 * then the four fields of the record as read and the four as shown. parse accepts only lines of
 * exactly thirteen tab-separated parts (5 + 4 + 4), so a field holding a tab makes its line
 * unreadable. The worker number is not in the line; the caller supplies it.
 */
#include "SoakJournal.h"

#include <QStringList>
#include <ctime>

namespace soak {
namespace {

const char *kindName(Entry::Kind kind)
{
    switch (kind) {
    case Entry::Kind::Edit:
        return "E";
    case Entry::Kind::Delete:
        return "D";
    case Entry::Kind::Add:
        return "A";
    // Lookup, and any value outside the enum, come out as "L"; parse maps every unknown letter
    // back to Lookup, so the two agree.
    case Entry::Kind::Lookup:
        break;
    }
    return "L";
}

QStringList fields(const records::TestRecord &r)
{
    return {r.CmdID, r.CommandDetail0, r.CommandDetail1, r.Instructions};
}

// Four consecutive parts starting at `from`: parse takes the record as read from parts 5 to 8 and
// the record as shown from parts 9 to 12.
records::TestRecord record(const QStringList &parts, qsizetype from)
{
    return {parts[from], parts[from + 1], parts[from + 2], parts[from + 3]};
}

} // namespace

qint64 monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds, so begun and ended from different workers compare directly; for example, 3 s
    // and 250 ns give 3000000250.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString format(const Entry &e)
{
    QStringList parts{QLatin1String(kindName(e.kind)), QString::number(e.begun),
                      QString::number(e.ended), e.result, e.id};
    parts += fields(e.read);
    parts += fields(e.shown);
    return parts.join(QLatin1Char('\t'));
}

std::optional<Entry> parse(const QString &line, int worker)
{
    const QStringList parts = line.split(QLatin1Char('\t'));
    if (parts.size() != 13)
        return std::nullopt;
    Entry e;
    const QString kind = parts[0];
    e.kind = kind == "E"   ? Entry::Kind::Edit
             : kind == "D" ? Entry::Kind::Delete
             : kind == "A" ? Entry::Kind::Add
                           : Entry::Kind::Lookup;
    e.begun = parts[1].toLongLong();
    e.ended = parts[2].toLongLong();
    e.result = parts[3];
    e.id = parts[4];
    e.read = record(parts, 5);
    e.shown = record(parts, 9);
    e.worker = worker;
    return e;
}

QString token(const QString &id, int worker, int sequence)
{
    return QStringLiteral("%1:w%2:%3").arg(id).arg(worker).arg(sequence);
}

QString tokenTarget(const QString &value)
{
    // The text before the first colon: "A1-2:w3:7" gives "A1-2", and a value with no colon is
    // returned whole.
    return value.section(QLatin1Char(':'), 0, 0);
}

} // namespace soak
