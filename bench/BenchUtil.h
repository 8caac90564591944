#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>

namespace bench {

// Median wall time of `runs` calls, in microseconds; `before` runs untimed before each.
inline double medianMicros(int runs, const std::function<void()> &work,
                           const std::function<void()> &before = {})
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        if (before)
            before();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<size_t>(runs / 2)];
}

// Bytes the heap holds for the program right now.
inline long heapInUse()
{
    const auto info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd); // small blocks and mapped ones
}

inline void verdict(const char *what, double value, double limit)
{
    std::printf("%-58s %8.2f (target <= %.2f) %s\n", what, value, limit,
                value <= limit ? "ok" : "OVER");
}

} // namespace bench
