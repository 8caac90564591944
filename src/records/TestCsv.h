#pragma once

#include "TestRecord.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace records {

// Tests as CSV (RFC 4180) in UTF-8: the header CmdID,CommandDetail0,CommandDetail1,
// Instructions, then one record per test in stored order, each ended by CR LF. A field is
// quoted when it holds a comma, a quote, a CR or an LF; line breaks inside it stay as stored.
QByteArray testsToCsv(const QList<TestRecord> &tests);
// Why the record cannot be written to such a file with its bytes as stored (a field holding
// bytes that are not UTF-8); empty when it can. A BLOB or a number is written as its text.
QString notCsvText(const TestRecord &record);
// Reads what testsToCsv writes, and what mdb-export writes by default (LF line ends,
// quoted text); nothing when the text is no such CSV, with the reason and its line. `lines`
// gets the line each record begins on.
std::optional<QList<TestRecord>> testsFromCsv(const QByteArray &csv, QString *error,
                                              QList<int> *lines = nullptr);

} // namespace records
