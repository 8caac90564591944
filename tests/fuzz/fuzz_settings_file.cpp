// CommandsParams.ini and CommandsPos.ini as the program reads them from the station folder.
// A file that loads must save back unchanged: lines 1-7 byte for byte, line 8 as " N ".
#include "FuzzSupport.h"

#include "settings/Settings.h"
#include "settings/StationFiles.h"
#include "settings/TextLines.h"

namespace {

QByteArray expectedSave(const text::LineFile &file, int cardState)
{
    QList<QByteArray> lines = file.lines.mid(0, 7);
    lines.append(' ' + QByteArray::number(cardState) + ' ');
    return (file.byteOrderMark ? text::Utf8ByteOrderMark : QByteArray()) +
           text::joinLinesCrLf(lines);
}

void checkParams(const QByteArray &bytes)
{
    fuzz::writeScratchFile(station::paramsFile, bytes);
    const auto read = settings::readSettingsFile(fuzz::scratchFolder());
    if (!read.value) {
        FUZZ_CHECK(!read.error.isEmpty());
        return;
    }
    const text::LineFile &file = read.value->asRead;
    FUZZ_CHECK(file.lines.size() >= 8);
    FUZZ_CHECK(read.value->values.cardState >= 0 && read.value->values.cardState <= 2);
    // Decoding keeps every byte, so a line retyped as it was shown encodes to its old bytes.
    for (qsizetype i = 0; i < 7; ++i)
        FUZZ_CHECK(text::encode(file.text(i), file.encoding) == file.lines.at(i));
    QString error;
    const auto saved = settings::settingsFileContent(read.value->values, file, &error);
    FUZZ_CHECK(saved.has_value());
    FUZZ_CHECK(*saved == expectedSave(file, read.value->values.cardState));
}

void checkPosition(const QByteArray &bytes)
{
    fuzz::writeScratchFile(station::positionFile, bytes);
    const auto path = settings::readDatabasePath(fuzz::scratchFolder());
    const text::LineFile file = text::parseLineFile(bytes);
    if (!path.value) {
        FUZZ_CHECK(!path.error.isEmpty());
        return;
    }
    FUZZ_CHECK(!file.lines.isEmpty());
    FUZZ_CHECK(*path.value == file.text(0));
    FUZZ_CHECK(!path.value->contains(QLatin1Char('\r')) &&
               !path.value->contains(QLatin1Char('\n')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    checkParams(bytes);
    checkPosition(bytes);
    return 0;
}
