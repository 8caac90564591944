#pragma once

#include "TestRecord.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <optional>

class QIODevice;

namespace records {

// Tests as CSV (RFC 4180) in UTF-8: the header CmdID,CommandDetail0,CommandDetail1,
// Instructions, then one record per test in stored order, each ended by CR LF. A field is
// quoted when it holds a comma, a quote, a CR or an LF; line breaks inside it stay as stored.
QByteArray csvHeader();
QByteArray csvRecord(const TestRecord &test);
QByteArray testsToCsv(const QList<TestRecord> &tests);
// Why the record cannot be written to such a file with its bytes as stored (a field holding
// bytes that are not UTF-8); empty when it can. A BLOB or a number is written as its text.
QString notCsvText(const TestRecord &record);
// Reads what testsToCsv writes, and what mdb-export writes by default (LF line ends,
// quoted text); nothing when the text is no such CSV, with the reason and its line. `lines`
// gets the line each record begins on.

// Reads what csvRecord writes, and what mdb-export writes by default (LF line ends, quoted
// text), from a device a piece at a time: what it holds at once is one record, never the
// file. A record longer than MaxRecordBytes, or with more than four fields, is refused as
// soon as it is seen, so a file of any size (a line of commas) costs no more memory.
class CsvReader
{
public:
    static constexpr qsizetype MaxRecordBytes = 4 << 20;

    explicit CsvReader(QIODevice &in);

    // The next test; nothing at the end of the file, or when the file is no such CSV
    // (then error() says why, with its line). The header is checked before the first test.
    std::optional<TestRecord> next();
    // The same, as the UTF-8 bytes of the four fields (checked to be UTF-8, not decoded).
    std::optional<std::array<QByteArray, 4>> nextUtf8();
    QString error() const { return m_error; }
    // The line the last test returned begins on; LF, CR LF and CR alone end a line.
    int line() const { return m_recordLine; }

private:
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr };
    bool fill();
    // Reads bytes until one record is complete; false at the end or on an error.
    bool readRecord();
    qsizetype plainRun() const;
    bool take(char c);
    bool endField();
    bool refuse(const QString &reason, int line);
    std::optional<TestRecord> decoded();
    bool nextFields(); // true with the next test's four fields in m_fields

    QIODevice &m_in;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_atEnd = false;
    bool m_started = false;
    bool m_header = true;
    State m_state = State::FieldStart;
    bool m_previousCr = false; // inside quotes: CR LF counts as one line end
    QList<QByteArray> m_fields;
    QByteArray m_field;
    qsizetype m_recordBytes = 0;
    int m_line = 1;
    int m_recordLine = 1;
    QString m_error;
};

// Reads a whole text, as CsvReader reads a file; `lines` gets the line each record begins on.
std::optional<QList<TestRecord>> testsFromCsv(const QByteArray &csv, QString *error,
                                              QList<int> *lines = nullptr);

} // namespace records
