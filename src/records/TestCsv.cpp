#include "TestCsv.h"

#include <QStringDecoder>

namespace records {
namespace {

const QStringList Header{QStringLiteral("CmdID"), QStringLiteral("CommandDetail0"),
                         QStringLiteral("CommandDetail1"), QStringLiteral("Instructions")};

QString csvField(const QString &value)
{
    static const QString special = QStringLiteral(",\"\r\n");
    if (std::none_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); }))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Splits CSV text into records of fields; a record ends at CR LF, LF or CR outside quotes.
class CsvReader
{
public:
    explicit CsvReader(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    int line() const { return m_line; }
    std::optional<QStringList> next(QString *error);

private:
    bool quotedField(QString *field, QString *error);
    void unquotedField(QString *field);
    bool endOfRecord();

    const QString &m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

bool CsvReader::endOfRecord()
{
    if (atEnd())
        return true;
    const QChar c = m_text.at(m_pos);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
        return false;
    ++m_pos;
    if (c == QLatin1Char('\r') && !atEnd() && m_text.at(m_pos) == QLatin1Char('\n'))
        ++m_pos;
    ++m_line;
    return true;
}

bool CsvReader::quotedField(QString *field, QString *error)
{
    ++m_pos; // the opening quote
    while (!atEnd()) {
        const QChar c = m_text.at(m_pos++);
        // A line ends at LF, and at a CR that no LF follows (files from old Macs).
        if (c == QLatin1Char('\n') ||
            (c == QLatin1Char('\r') && (atEnd() || m_text.at(m_pos) != QLatin1Char('\n'))))
            ++m_line;
        if (c != QLatin1Char('"')) {
            field->append(c);
        } else if (!atEnd() && m_text.at(m_pos) == QLatin1Char('"')) {
            field->append(c);
            ++m_pos;
        } else {
            return true;
        }
    }
    *error = QStringLiteral("a quoted field is not closed");
    return false;
}

void CsvReader::unquotedField(QString *field)
{
    while (!atEnd()) {
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return;
        field->append(c);
        ++m_pos;
    }
}

std::optional<QStringList> CsvReader::next(QString *error)
{
    QStringList fields;
    for (;;) {
        QString field;
        const bool quoted = !atEnd() && m_text.at(m_pos) == QLatin1Char('"');
        if (quoted && !quotedField(&field, error))
            return std::nullopt;
        if (!quoted)
            unquotedField(&field);
        fields.append(field);
        if (endOfRecord())
            return fields;
        if (m_text.at(m_pos) != QLatin1Char(',')) {
            *error = QStringLiteral("text after a closing quote");
            return std::nullopt;
        }
        ++m_pos;
    }
}

std::optional<QString> decodeUtf8(const QByteArray &csv)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(csv);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF))) // a byte order mark, as spreadsheets write
        text.remove(0, 1);
    return text;
}

} // namespace

QString notCsvText(const TestRecord &record)
{
    for (const Field field : allFields) {
        const StoredField stored = storedAs(record, field);
        if (stored.kind != StoredField::Kind::Text && stored.kind != StoredField::Kind::Blob)
            continue;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString ignored = utf8.decode(stored.bytes);
        if (utf8.hasError())
            return QStringLiteral("%1 holds bytes that are not UTF-8 text (shown as "
                                  "Windows-1252: \"%2\"); a CSV file of UTF-8 text cannot "
                                  "keep them")
                .arg(QStringList(Header).at(static_cast<int>(field)), fieldRef(record, field));
    }
    return {};
}

QByteArray testsToCsv(const QList<TestRecord> &tests)
{
    QString out = Header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const TestRecord &t : tests) {
        out += csvField(t.CmdID) + QLatin1Char(',') + csvField(t.CommandDetail0) +
               QLatin1Char(',') + csvField(t.CommandDetail1) + QLatin1Char(',') +
               csvField(t.Instructions) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

std::optional<QList<TestRecord>> testsFromCsv(const QByteArray &csv, QString *error,
                                              QList<int> *lines)
{
    const auto text = decodeUtf8(csv);
    if (!text) {
        *error = QStringLiteral("the file is not UTF-8 text");
        return std::nullopt;
    }
    error->clear();
    CsvReader reader(*text);
    QList<TestRecord> tests;
    bool header = true;
    while (!reader.atEnd()) {
        const int line = reader.line();
        const auto fields = reader.next(error);
        if (fields && *fields == QStringList{QString()})
            continue; // a blank line
        if (fields && header && *fields != Header)
            *error = QStringLiteral("the header must be %1").arg(Header.join(QLatin1Char(',')));
        else if (fields && fields->size() != Header.size())
            *error = QStringLiteral("%1 fields where 4 belong").arg(fields->size());
        if (!fields || !error->isEmpty()) {
            *error = QStringLiteral("line %1: %2").arg(line).arg(*error);
            return std::nullopt;
        }
        if (!header)
            tests.append({fields->at(0), fields->at(1), fields->at(2), fields->at(3)});
        if (!header && lines)
            lines->append(line);
        header = false;
    }
    if (header) {
        *error = QStringLiteral("the file is empty; it needs at least the header line");
        return std::nullopt;
    }
    return tests;
}

} // namespace records
