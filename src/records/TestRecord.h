#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

namespace records {

// A field as the database holds it. Old tools wrote Windows-1252 bytes into text columns,
// and a hand-made SQLite table may hold a BLOB or a number: a write's condition compares
// what is stored, never the text decoded from it, and a field nobody edited is never
// written back.
struct StoredField
{
    enum class Kind : quint8 {
        AsShown, // the field's text in UTF-8: typed here, or not read from a database
        Null,
        Text,    // bytes: as stored, UTF-8 or not
        Blob,    // bytes: as stored
        Integer, // bytes: the number as the engine writes it
        Real,    // bytes: as the engine writes it; real: the value, compared exactly
    };
    Kind kind = Kind::AsShown;
    QByteArray bytes;
    double real = 0;

    bool operator==(const StoredField &) const = default;
};

// One row of table Commands: the four texts as the boxes show them, and each field as it
// was stored when the row was read.
struct TestRecord
{
    TestRecord() = default;
    TestRecord(QString id, QString command0, QString command1, QString instructions)
        : CmdID(std::move(id)), CommandDetail0(std::move(command0)),
          CommandDetail1(std::move(command1)), Instructions(std::move(instructions))
    {
    }

    QString CmdID;          // the Test ID
    QString CommandDetail0; // command line 1
    QString CommandDetail1; // command line 2
    QString Instructions;   // line breaks stored as CR LF
    std::array<StoredField, 4> stored{};

    // Records are equal when they show the same texts; stored forms compare by storedAs().
    bool operator==(const TestRecord &other) const
    {
        return CmdID == other.CmdID && CommandDetail0 == other.CommandDetail0 &&
               CommandDetail1 == other.CommandDetail1 && Instructions == other.Instructions;
    }
};

enum class Field { CmdID, CommandDetail0, CommandDetail1, Instructions };
inline constexpr Field allFields[] = {Field::CmdID, Field::CommandDetail0, Field::CommandDetail1,
                                      Field::Instructions};

QString &fieldRef(TestRecord &record, Field field);
const QString &fieldRef(const TestRecord &record, Field field);
StoredField &storedRef(TestRecord &record, Field field);
// The field as stored: AsShown resolved to its text in UTF-8 (a null text as Null), and
// the empty text and NULL as one value, Null, as the program has always read them.
StoredField storedAs(const TestRecord &record, Field field);
// Sets a field's text as typed: it is stored as that text in UTF-8.
void setTyped(TestRecord &record, Field field, const QString &value);

// What a box shows for a field stored as `field`: text as UTF-8 when it is valid UTF-8,
// else as Windows-1252 (as the station's settings files are read); a number as written.
QString shownText(const StoredField &field);
// The same for text stored as these bytes (read straight from an engine's client library).
QString shownBytes(QByteArrayView bytes);
// Whether every byte is ASCII: the same text in every decoding the program reads.
bool isAscii(QByteArrayView bytes);
// The bytes as UTF-8 text, a byte-order mark at the start kept (QString::fromUtf8 drops it);
// nothing when they are not UTF-8.
std::optional<QString> utf8Text(QByteArrayView bytes);

// Typing limits of the boxes that show each field.
constexpr int TestIdLimit = 50;
constexpr int CommandLimit = 100;
constexpr int InstructionsLimit = 200;

} // namespace records
