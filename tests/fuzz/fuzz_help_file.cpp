// KorvaneHelp.txt as the viewer and the editor read it. Whatever the encoding found, the
// lines shown and saved unchanged give the file back with CR LF line ends.
#include "FuzzSupport.h"

#include "help/HelpText.h"
#include "settings/StationFiles.h"
#include "settings/TextLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString path = fuzz::writeScratchFile(station::helpFile, bytes);
    const auto viewed = help::readHelpFile(path);
    const help::EditorRead edited = help::readForEditor(path, help::EditorSizeLimit);
    using Status = help::EditorRead::Status;
    FUZZ_CHECK(edited.status == Status::Loaded || edited.status == Status::TooLarge);
    FUZZ_CHECK((edited.status == Status::TooLarge) == (bytes.size() > help::EditorSizeLimit));
    if (!viewed)
        return 0; // a reader that refuses the file says so elsewhere; nothing to compare
    const QList<QByteArray> lines = text::splitLines(bytes);
    FUZZ_CHECK(viewed->lines.size() == lines.size());
    if (edited.status == Status::Loaded)
        FUZZ_CHECK(edited.file.lines == viewed->lines && edited.file.encoding == viewed->encoding);
    if (lines.isEmpty())
        return 0;
    const auto saved = help::encode(
        viewed->lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), viewed->encoding);
    FUZZ_CHECK(saved.has_value());
    FUZZ_CHECK(*saved == text::joinLinesCrLf(lines));
    return 0;
}
