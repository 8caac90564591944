// A stand-in for a GPIB library, exporting the C functions a station's library has. It
// records every call and returns the status the test sets, kept per thread as the real
// libraries keep it. Built once per symbol set:
// - NI-488.2 for Linux, 64-bit ni4882.h: ThreadIbsta, ThreadIberr and ThreadIbcnt returning
//   unsigned long, no ThreadIbcntl, ibconfig with IbcTMO (0x3), NLend = 1;
// - linux-gpib (gpib/ib.h, lib/gpib_version_script): ThreadIbcnt as int and ThreadIbcntl as
//   long, its own extensions AsyncIbsta and gpib_error_string, NLend = 2
//   (FAKE_LINUX_GPIB);
// - a library without Send (FAKE_MISSING_SEND), which no driver can use.
#include <cstdio>
#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
thread_local int g_sta = 0;
thread_local int g_err = 0;
thread_local long g_cnt = 0;
int g_nextSta = 0x0120;
int g_nextErr = 0;
long g_nextCnt = -1; // -1: the count of bytes given
std::string g_log;

void finish(long count)
{
    g_sta = g_nextSta;
    g_err = g_nextErr;
    g_cnt = g_nextCnt < 0 ? count : g_nextCnt;
}
} // namespace

FAKE_EXPORT void SendIFC(int board)
{
    g_log += "SendIFC " + std::to_string(board) + "\n";
    finish(0);
}

#ifndef FAKE_MISSING_SEND
FAKE_EXPORT void Send(int board, unsigned short address, const void *buffer, long count, int eot)
{
    g_log += "Send " + std::to_string(board) + " " + std::to_string(address) + " " +
             std::to_string(count) + " " + std::to_string(eot) + " [" +
             std::string(static_cast<const char *>(buffer), static_cast<size_t>(count)) + "]\n";
    finish(count);
}
#endif

FAKE_EXPORT int ibonl(int ud, int v)
{
    g_log += "ibonl " + std::to_string(ud) + " " + std::to_string(v) + "\n";
    finish(0);
    return g_sta;
}

FAKE_EXPORT int ThreadIbsta()
{
    return g_sta;
}
FAKE_EXPORT int ThreadIberr()
{
    return g_err;
}
FAKE_EXPORT int ibconfig(int ud, int option, int value)
{
    g_log += "ibconfig " + std::to_string(ud) + " " + std::to_string(option) + " " +
             std::to_string(value) + "\n";
    g_sta = 0x0100;
    g_err = 0;
    g_cnt = 0;
    return g_sta;
}

#ifdef FAKE_LINUX_GPIB
FAKE_EXPORT int ThreadIbcnt()
{
    return static_cast<int>(g_cnt);
}
FAKE_EXPORT long ThreadIbcntl()
{
    return g_cnt;
}
FAKE_EXPORT int AsyncIbsta()
{
    return 0;
}
FAKE_EXPORT const char *gpib_error_string(int)
{
    return "fake";
}
#else
FAKE_EXPORT unsigned long ThreadIbcnt()
{
    return static_cast<unsigned long>(g_cnt);
}
#endif

// Controls for the tests.
FAKE_EXPORT void FakeGpibSetResult(int sta, int err, long cnt)
{
    g_nextSta = sta;
    g_nextErr = err;
    g_nextCnt = cnt;
}
FAKE_EXPORT const char *FakeGpibLog()
{
    return g_log.c_str();
}
FAKE_EXPORT void FakeGpibReset()
{
    g_log.clear();
    FakeGpibSetResult(0x0120, 0, -1);
}
