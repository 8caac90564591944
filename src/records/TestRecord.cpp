#include "TestRecord.h"

#include "settings/TextCodec.h"

#include <QStringDecoder>

namespace records {

QString &fieldRef(TestRecord &record, Field field)
{
    switch (field) {
    case Field::CmdID:
        return record.CmdID;
    case Field::CommandDetail0:
        return record.CommandDetail0;
    case Field::CommandDetail1:
        return record.CommandDetail1;
    case Field::Instructions:
        break;
    }
    return record.Instructions;
}

const QString &fieldRef(const TestRecord &record, Field field)
{
    return fieldRef(const_cast<TestRecord &>(record), field);
}

StoredField &storedRef(TestRecord &record, Field field)
{
    return record.stored[static_cast<size_t>(field)];
}

StoredField storedAs(const TestRecord &record, Field field)
{
    StoredField stored = record.stored[static_cast<size_t>(field)];
    if (stored.kind == StoredField::Kind::AsShown)
        stored = {StoredField::Kind::Text, fieldRef(record, field).toUtf8(), 0};
    if (stored.kind == StoredField::Kind::Text && stored.bytes.isEmpty())
        stored = {StoredField::Kind::Null, {}, 0};
    return stored;
}

void setTyped(TestRecord &record, Field field, const QString &value)
{
    fieldRef(record, field) = value;
    storedRef(record, field) = {};
}

QString shownText(const StoredField &field)
{
    switch (field.kind) {
    case StoredField::Kind::Null:
        return {};
    case StoredField::Kind::Integer:
    case StoredField::Kind::Real:
        return QString::fromLatin1(field.bytes);
    default:
        break;
    }
    return shownBytes(field.bytes);
}

bool isAscii(QByteArrayView bytes)
{
    unsigned char seen = 0; // one pass without branches, which the compiler vectorises
    for (const char c : bytes)
        seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

QString shownBytes(QByteArrayView bytes)
{
    // Most Test IDs and commands are ASCII, the same text in every decoding: read as such,
    // a 100,000-ID list skips a validity check and a decoder per ID. An empty value keeps
    // the path below, which tells a null one from an empty one.
    if (!bytes.isEmpty() && isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (std::optional<QString> text = utf8Text(bytes))
        return *std::move(text);
    return text::decode(bytes.toByteArray(), text::Encoding::Windows1252);
}

std::optional<QString> utf8Text(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace records
