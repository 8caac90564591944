// A library an operator could plant for another to load: its constructor, which runs at the
// moment the library is loaded, writes a marker naming the user it ran as. It exports the
// calls the driver resolves, so that only the loading rule can keep it out.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void ranAsLoader()
{
    const char *marker = std::getenv("KORVANE_PLANTED_MARKER");
    if (!marker)
        return;
    if (FILE *file = std::fopen(marker, "a")) {
        std::fprintf(file, "loaded as uid %d\n", int(::getuid()));
        std::fclose(file);
    }
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) void SendIFC(int) {}
__attribute__((visibility("default"))) void Send(int, unsigned short, const void *, long, int) {}
__attribute__((visibility("default"))) int ibonl(int, int)
{
    return 0;
}
__attribute__((visibility("default"))) int ThreadIbsta()
{
    return 0;
}
__attribute__((visibility("default"))) int ThreadIberr()
{
    return 0;
}
__attribute__((visibility("default"))) long ThreadIbcntl()
{
    return 0;
}
}
