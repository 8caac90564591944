#pragma once

#include "records/TestRecord.h"

#include <QList>
#include <QString>
#include <optional>

namespace soak {

// One line of a soak worker's journal: an operation, the moments it began and ended
// (CLOCK_MONOTONIC, which all processes of a machine share), what the worker was told, and
// the record as the worker read it before a conditional write and as it asked to store it.
struct Entry
{
    enum class Kind { Edit, Delete, Add, Lookup };
    Kind kind = Kind::Edit;
    qint64 begun = 0;
    qint64 ended = 0;
    QString result; // stored, conflict, gone, failed; found, notfound for lookups
    QString id;
    records::TestRecord read;
    records::TestRecord shown;
    int worker = 0;
};

qint64 monotonicNow();
QString format(const Entry &entry);
// Nothing for a line that is not a journal entry.
std::optional<Entry> parse(const QString &line, int worker);

// The value each write puts into a field: the test it is meant for, the worker and a number
// no other write uses, so every value in the file names the write that put it there.
QString token(const QString &id, int worker, int sequence);
// The Test ID a field value was written for.
QString tokenTarget(const QString &value);

} // namespace soak
