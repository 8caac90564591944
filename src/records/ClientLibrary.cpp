/*
 * Reaches an engine's client library that the process has already loaded, its functions by name,
 * and the raw connection handle held inside Qt's driver.
 */
#include "ClientLibrary.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <dlfcn.h>

namespace records::client {

void *loadedLibrary(const char *soname)
{
    // RTLD_NOLOAD makes dlopen return null instead of loading a library that is not yet loaded.
    return ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
}

void *symbol(void *library, const char *name)
{
    return ::dlsym(library, name);
}

void *driverHandle(const QSqlDatabase &db, std::initializer_list<const char *> typeNames)
{
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    for (const char *type : typeNames) {
        if (qstrcmp(handle.typeName(), type) == 0)
            return *static_cast<void *const *>(handle.constData());
    }
    return nullptr;
}

} // namespace records::client
