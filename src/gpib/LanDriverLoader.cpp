#include "LanDrivers.h"

#include "GpibStatus.h"
#include "TrustedLibrary.h"
#include "gpib/LanBuild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <mutex>

namespace gpib {
namespace {

using Entry = const LanDriverTable *(*)();

QString reinstall()
{
    return QStringLiteral(" The module comes with the program: reinstall the korvanetest "
                          "package.");
}

struct Source
{
    std::mutex mutex;
    const LanDriverTable *table = nullptr;
};

Source &source()
{
    static Source s;
    return s;
}

// The program's own folder as the kernel knows it, links resolved: read afresh, since Qt's
// application path is cached without a lock and a driver may be made on any thread.
QString programFolder()
{
#ifdef Q_OS_LINUX
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#else
    const QString program = QCoreApplication::applicationFilePath();
#endif
    return QFileInfo(program).path();
}

QString moduleIn(const QString &programFolder)
{
    return QDir::cleanPath(programFolder + QStringLiteral("/" KORVANE_LAN_MODULE));
}

// The module once, for every board after the first that names one of its drivers; a
// refusal is not kept, so a module installed meanwhile is found at the next board.
LanModule current()
{
    Source &s = source();
    std::lock_guard lock(s.mutex);
    if (s.table)
        return {s.table, {}};
    const QString folder = programFolder();
    LanModule module = loadLanModule(moduleIn(folder), folder);
    s.table = module.table;
    return module;
}

} // namespace

QString lanModulePath()
{
    return moduleIn(programFolder());
}

LanModule loadLanModule(const QString &path, const QString &programFolder)
{
    const LibraryChoice choice = trustedFile(path, programFolder);
    if (!choice.refusal.isEmpty())
        return {nullptr, QStringLiteral("%1: %2. The module and the folders it lies in must "
                                        "belong to root (or this user) and be writable by no "
                                        "one else.")
                             .arg(path, choice.refusal)};
    QLibrary library(choice.fileName);
    // A missing symbol is an error now, not a crash at a driver's first call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    if (!library.load())
        return {nullptr, library.errorString() + reinstall()};
    const auto entry = reinterpret_cast<Entry>(library.resolve(KORVANE_LAN_ENTRY));
    const LanDriverTable *table = entry ? entry() : nullptr;
    if (!table)
        return {
            nullptr,
            QStringLiteral("%1 is not KorvaneTest's module of LAN drivers.").arg(choice.fileName) +
                reinstall()};
    if (qstrcmp(table->build, KORVANE_LAN_BUILD) != 0)
        return {nullptr, QStringLiteral("%1 belongs to another build of KorvaneTest: after an "
                                        "upgrade, start the program again.")
                             .arg(choice.fileName)};
    return {table, {}};
}

void useLinkedLanDrivers(const LanDriverTable &table)
{
    Source &s = source();
    std::lock_guard lock(s.mutex);
    s.table = &table;
}

std::unique_ptr<GpibDriver> makeLanDriver(LanDriver kind, const BoardSettings &settings)
{
    const LanModule module = current();
    if (!module.table)
        return std::make_unique<FailingDriver>(
            ENEB, QStringLiteral("The prologix and vxi11 drivers cannot be loaded: %1")
                      .arg(module.refusal));
    const auto make = kind == LanDriver::Prologix ? module.table->prologix : module.table->vxi11;
    return make(settings);
}

} // namespace gpib
