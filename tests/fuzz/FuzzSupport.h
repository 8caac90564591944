#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the libFuzzer targets: a scratch folder for readers that take a path, and a
// check that stops the run (the fuzzer keeps the input that broke it).
namespace fuzz {

// A private folder that lives as long as the process, in memory where /dev/shm allows it.
QString scratchFolder();
// Replaces a file in the scratch folder with exactly these bytes; returns its path.
QString writeScratchFile(const QString &name, const QByteArray &bytes);

// The input bytes. Work that grows faster than the input shows only on long inputs, which
// mutation reaches slowly, so an input "prefix M middle M suffix" (M the two bytes 1F 1E,
// which mutation seldom makes) stands for the prefix, the middle repeated up to PumpedSize
// bytes, and the suffix.
constexpr qsizetype PumpedSize = 200000;
QByteArray bytesOf(const uint8_t *data, size_t size);

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzz::fail(#condition, __FILE__, __LINE__);                                            \
    } while (false)
