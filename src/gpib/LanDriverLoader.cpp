#include "LanDrivers.h"

#include "GpibStatus.h"
#include "TrustedLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <mutex>

namespace gpib {
namespace {

using Entry = const LanDriverTable *(*)();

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

// The module once, for every board after the first that names one of its drivers; a
// refusal is not kept, so a module installed meanwhile is found at the next board.
LanModule current()
{
    Source &s = source();
    std::lock_guard lock(s.mutex);
    if (s.table)
        return {s.table, {}};
    LanModule module = loadLanModule(lanModulePath());
    s.table = module.table;
    return module;
}

} // namespace

QString lanModulePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" KORVANE_LAN_MODULE));
}

LanModule loadLanModule(const QString &path)
{
    const LibraryChoice choice = trustedFile(path);
    if (!choice.refusal.isEmpty())
        return {nullptr, QStringLiteral("%1: %2").arg(path, choice.refusal)};
    // Once used, the module stays loaded for as long as the program runs (QLibrary unloads
    // only when asked): its drivers' code must outlive every driver it made.
    QLibrary library(choice.fileName);
    if (!library.load())
        return {nullptr, library.errorString()};
    const auto entry = reinterpret_cast<Entry>(library.resolve(KORVANE_LAN_ENTRY));
    const LanDriverTable *table = entry ? entry() : nullptr;
    if (!table || qstrcmp(table->build, KORVANE_VERSION) != 0) {
        library.unload();
        return {nullptr, QStringLiteral("%1 is not the LAN driver module of KorvaneTest %2")
                             .arg(choice.fileName, QStringLiteral(KORVANE_VERSION))};
    }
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
            ENEB, QStringLiteral("The prologix and vxi11 drivers cannot be loaded (%1). "
                                 "Reinstall the korvanetest package.")
                      .arg(module.refusal));
    const auto make = kind == LanDriver::Prologix ? module.table->prologix : module.table->vxi11;
    return make(settings);
}

} // namespace gpib
