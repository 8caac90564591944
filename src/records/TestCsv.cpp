/*
 * Writes tests as CSV and reads them back through a byte-level state machine. Writing joins
 * csvHeader with one csvRecord per test, and appendField quotes fields as needed. CsvReader pulls
 * chunks through fill and splits them in readRecord, which takes plain runs in bulk and passes
 * every other byte to take; endField collects each field. nextFields skips blank lines, checks the
 * header once and then the field count, and next or nextUtf8 check the bytes as UTF-8. Once
 * m_error is set, every later call returns nothing.
 */
#include "TestCsv.h"

#include <QBuffer>

namespace records {
namespace {

const QList<QByteArray> Header{"CmdID", "CommandDetail0", "CommandDetail1", "Instructions"};
constexpr qsizetype ChunkBytes = 1 << 16;

void appendField(QByteArray &out, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    // A field with no comma, quote, CR or LF goes out bare; any other is wrapped in quotes with
    // each quote doubled, so a"b becomes "a""b".
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') &&
        !bytes.contains('\n')) {
        out += bytes;
        return;
    }
    out += '"';
    for (const char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// UTF-8 as it stands: a U+FEFF at the start of a field is kept; nothing when not UTF-8.
std::optional<QString> utf8(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes); // ASCII, most fields: nothing to check
    return utf8Text(bytes);
}

} // namespace

QString notCsvText(const TestRecord &record)
{
    for (const Field field : allFields) {
        const StoredField stored = storedAs(record, field);
        // Only text and BLOB values are checked; numbers and other kinds are written as their text
        // and always fit.
        if (stored.kind != StoredField::Kind::Text && stored.kind != StoredField::Kind::Blob)
            continue;
        // The message names the column by taking Header at the field's enum value.
        if (!QByteArrayView(stored.bytes).isValidUtf8())
            return QStringLiteral("%1 holds bytes that are not UTF-8 text (shown as "
                                  "Windows-1252: \"%2\"); a CSV file of UTF-8 text cannot "
                                  "keep them")
                .arg(QString::fromLatin1(Header.at(static_cast<int>(field))), fieldRef(record, field));
    }
    return {};
}

QByteArray csvHeader()
{
    QByteArray header;
    for (const QByteArray &name : Header)
        header += (header.isEmpty() ? "" : ",") + name;
    return header + "\r\n";
}

QByteArray csvRecord(const TestRecord &test)
{
    QByteArray out;
    for (const Field field : allFields) {
        // A comma goes before every field but CmdID.
        if (field != Field::CmdID)
            out += ',';
        appendField(out, fieldRef(test, field));
    }
    return out + "\r\n";
}

QByteArray testsToCsv(const QList<TestRecord> &tests)
{
    QByteArray out = csvHeader();
    for (const TestRecord &t : tests)
        out += csvRecord(t);
    return out;
}

CsvReader::CsvReader(QIODevice &in) : m_in(in) {}

bool CsvReader::fill()
{
    // Once a read has returned nothing, the device is not read again.
    if (m_atEnd)
        return false;
    m_buffer = m_in.read(ChunkBytes);
    m_pos = 0;
    // A byte order mark is skipped only at the very start of the stream, never at the start of a
    // later chunk.
    if (!m_started &&
        m_buffer.startsWith("\xef\xbb\xbf")) // a byte order mark, as spreadsheets write
        m_pos = 3;
    m_started = true;
    m_atEnd = m_buffer.isEmpty();
    // True only when at least one byte is ready at m_pos.
    return !m_atEnd && m_pos < m_buffer.size();
}

bool CsvReader::refuse(const QString &reason, int line)
{
    m_error = QStringLiteral("line %1: %2").arg(line).arg(reason);
    return false;
}

bool CsvReader::endField()
{
    // A fifth field is refused when it ends rather than being collected. For "a,b,c,d,e", four
    // fields are already held when e ends. While the header is still expected, the message names
    // the header instead.
    if (m_fields.size() == Header.size())
        return refuse(m_header ? QStringLiteral("the header must be %1")
                                     .arg(QString::fromLatin1(csvHeader().trimmed()))
                               : QStringLiteral("more than the 4 fields that belong"),
                      m_recordLine);
    m_fields.append(m_field);
    m_field.clear();
    return true;
}

// One byte of the record; false once the record is complete (m_state AfterCr or FieldStart
// with the line counted) or refused (m_error set).
bool CsvReader::take(char c)
{
    switch (m_state) {
    case State::FieldStart:
        if (c == '"') {
            m_state = State::Quoted;
            m_previousCr = false;
            return true;
        }
        // Any first byte but a quote starts an unquoted field and is handled as in Unquoted, so a
        // leading comma ends an empty field.
        m_state = State::Unquoted;
        [[fallthrough]];
    case State::Unquoted:
        if (c == ',') {
            m_state = State::FieldStart;
            return endField();
        }
        if (c != '\r' && c != '\n')
            break;
        // A CR waits in AfterCr so that readRecord can drop an LF that follows. The line is
        // counted once, and returning false ends the record.
        m_state = c == '\r' ? State::AfterCr : State::FieldStart;
        ++m_line;
        return false;
    case State::Quoted:
        if (c == '"') {
            m_state = State::QuoteInQuoted;
            return true;
        }
        // A line ends at CR, and at an LF that no CR comes before.
        if (c == '\r' || (c == '\n' && !m_previousCr))
            ++m_line;
        m_previousCr = c == '\r';
        break;
    case State::QuoteInQuoted:
        // A doubled quote puts one quote into the field and stays quoted: "a""b" gives a"b.
        if (c == '"') {
            m_state = State::Quoted;
            m_previousCr = false;
            break;
        }
        m_state = State::Unquoted;
        // After a closing quote only a comma or a line end may follow. Each is replayed through
        // Unquoted to end the field or the record.
        if (c == ',' || c == '\r' || c == '\n')
            return take(c);
        return refuse(QStringLiteral("text after a closing quote"), m_recordLine);
    case State::AfterCr:
        break;
    }
    m_field.append(c);
    return true;
}

// The bytes from m_pos inside a field that end nothing and need no look (most of a file):
// taken as one piece rather than a byte at a time.
qsizetype CsvReader::plainRun() const
{
    // Only a field's body can run in bulk; the other states decide each byte on its own.
    if (m_state != State::Unquoted && m_state != State::Quoted)
        return 0;
    const char *begin = m_buffer.constData() + m_pos;
    const char *end = m_buffer.constData() + m_buffer.size();
    // Inside quotes a comma is plain text, so only a quote stops the run. CR and LF always stop
    // it, so lines are still counted: unquoted abc,d gives a run of 3.
    const char stop = m_state == State::Unquoted ? ',' : '"';
    const char *p = begin;
    while (p < end && *p != stop && *p != '\r' && *p != '\n')
        ++p;
    return p - begin;
}

bool CsvReader::readRecord()
{
    m_fields.clear();
    m_field.clear();
    m_recordBytes = 0;
    // The record's line is where it begins; m_line moves on past every line end taken, including
    // those inside quoted fields.
    m_recordLine = m_line;
    bool any = false;
    for (;;) {
        if (m_pos >= m_buffer.size() && !fill()) {
            if (m_state == State::Quoted)
                return refuse(QStringLiteral("a quoted field is not closed"), m_recordLine);
            m_state = State::FieldStart;
            // At the end of input, the last record has no line end; it is closed only if it took a
            // byte, so a file ending in CR LF yields no extra empty record.
            return any && endField();
        }
        if (const qsizetype run = plainRun(); run > 0) {
            any = true;
            m_recordBytes += run;
            if (m_recordBytes > MaxRecordBytes)
                return refuse(QStringLiteral("a record longer than %1 bytes").arg(MaxRecordBytes),
                              m_recordLine);
            m_field.append(m_buffer.constData() + m_pos, run);
            m_pos += run;
            // The run holds no CR, so an LF that follows it counts as a new line.
            m_previousCr = false;
            continue;
        }
        const char c = m_buffer.at(m_pos++);
        if (m_state == State::AfterCr) { // the LF of a CR LF ends the line already counted
            m_state = State::FieldStart;
            // That LF counts neither toward the record's bytes nor as content.
            if (c == '\n')
                continue;
        }
        any = true;
        if (++m_recordBytes > MaxRecordBytes)
            return refuse(QStringLiteral("a record longer than %1 bytes").arg(MaxRecordBytes),
                          m_recordLine);
        if (!take(c))
            return m_error.isEmpty() && endField();
    }
}

std::optional<TestRecord> CsvReader::decoded()
{
    TestRecord test;
    // nextFields has already checked that there are exactly four fields.
    for (int i = 0; i < Header.size(); ++i) {
        const auto text = utf8(m_fields.at(i));
        if (!text) {
            refuse(QStringLiteral("the file is not UTF-8 text"), m_recordLine);
            return std::nullopt;
        }
        fieldRef(test, allFields[i]) = *text;
    }
    return test;
}

std::optional<TestRecord> CsvReader::next()
{
    if (!nextFields())
        return std::nullopt;
    return decoded();
}

std::optional<std::array<QByteArray, 4>> CsvReader::nextUtf8()
{
    if (!nextFields())
        return std::nullopt;
    std::array<QByteArray, 4> fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!QByteArrayView(m_fields.at(qsizetype(i))).isValidUtf8()) {
            refuse(QStringLiteral("the file is not UTF-8 text"), m_recordLine);
            return std::nullopt;
        }
        fields[i] = std::move(m_fields[qsizetype(i)]);
    }
    return fields;
}

bool CsvReader::nextFields()
{
    while (m_error.isEmpty() && readRecord()) {
        // A line with nothing on it reads as one empty field; such lines are skipped anywhere,
        // before the header too.
        if (m_fields.size() == 1 && m_fields.at(0).isEmpty())
            continue; // a blank line
        // The first non-blank record must equal Header byte for byte; it is consumed, and the loop
        // goes on to the first test.
        if (m_header && m_fields != Header) {
            refuse(QStringLiteral("the header must be %1")
                       .arg(QString::fromLatin1(csvHeader().trimmed())),
                   m_recordLine);
            break;
        }
        if (m_fields.size() != Header.size()) {
            refuse(QStringLiteral("%1 fields where 4 belong").arg(m_fields.size()), m_recordLine);
            break;
        }
        if (!m_header)
            return true;
        m_header = false;
    }
    // Reaching the end while the header is still expected means no non-blank line was seen.
    if (m_error.isEmpty() && m_header)
        m_error = QStringLiteral("the file is empty; it needs at least the header line");
    return false;
}

std::optional<QList<TestRecord>> testsFromCsv(const QByteArray &csv, QString *error,
                                              QList<int> *lines)
{
    // QBuffer takes a non-const QByteArray, hence the copy.
    QByteArray bytes = csv;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    CsvReader reader(in);
    QList<TestRecord> tests;
    // The loop stops at the end or at the first refusal; any refusal discards every test read so
    // far.
    while (const auto test = reader.next()) {
        tests.append(*test);
        if (lines)
            lines->append(reader.line());
    }
    *error = reader.error();
    if (!error->isEmpty())
        return std::nullopt;
    return tests;
}

} // namespace records
