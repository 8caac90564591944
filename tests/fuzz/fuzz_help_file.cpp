// KorvaneHelp.txt as the viewer and the editor read it. Whatever the encoding found, the
// lines shown and saved unchanged give the file back with CR LF line ends.
#include "FuzzSupport.h"

#include "help/HelpText.h"
#include "settings/StationFiles.h"
#include "settings/TextLines.h"

namespace {

void checkViewer(const QByteArray &bytes, const QList<QByteArray> &lines,
                 const help::ViewerRead &viewed)
{
    // An input over the viewer's size limit gives no lines, only a notice, so the line checks
    // below are skipped.
    if (bytes.size() > help::ViewerSizeLimit) {
        FUZZ_CHECK(viewed.lines.isEmpty() && !viewed.notice.isEmpty());
        return;
    }
    // Lines past ViewerLineLimit are dropped, and the notice appears exactly when any line was
    // dropped.
    const qsizetype shown = qMin(lines.size(), help::ViewerLineLimit);
    FUZZ_CHECK(viewed.lines.size() == shown);
    FUZZ_CHECK(viewed.notice.isEmpty() == (lines.size() <= help::ViewerLineLimit));
    // Each shown line must equal its own raw bytes decoded with the one encoding detected for the
    // whole file.
    const help::Encoding encoding = help::detectEncoding(bytes);
    for (qsizetype i = 0; i < shown; ++i)
        FUZZ_CHECK(viewed.lines.at(i) == help::decode(lines.at(i), encoding));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString path = fuzz::writeScratchFile(station::helpFile, bytes);
    const QList<QByteArray> lines = text::splitLines(bytes);
    checkViewer(bytes, lines, help::readForViewer(path));

    const help::EditorRead edited = help::readForEditor(path, help::EditorSizeLimit);
    using Status = help::EditorRead::Status;
    // No other status may occur; TooLarge comes exactly when the bytes exceed EditorSizeLimit.
    FUZZ_CHECK(edited.status == Status::Loaded || edited.status == Status::TooLarge);
    FUZZ_CHECK((edited.status == Status::TooLarge) == (bytes.size() > help::EditorSizeLimit));
    if (edited.status != Status::Loaded || lines.isEmpty())
        return 0;
    FUZZ_CHECK(edited.file.lines.size() == lines.size());
    // The lines are joined with CR LF plus one closing CR LF, as the editor saves them; encoding
    // them back must succeed and give the raw lines joined with CR LF.
    const auto saved =
        help::encode(edited.file.lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                     edited.file.encoding);
    FUZZ_CHECK(saved.has_value());
    FUZZ_CHECK(*saved == text::joinLinesCrLf(lines));
    return 0;
}
