#pragma once

// Shared by the POSIX benches: CPU time, and the order statistics their figures are printed with.

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// User and system CPU seconds of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
inline double cpu_seconds(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The value below which `part` of the samples lie (the nearest sample; 0 for none).
inline double quantile(std::vector<double> v, double part)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::size_t(part * double(v.size() - 1) + 0.5)];
}

inline double median(const std::vector<double> &v)
{
    return quantile(v, 0.5);
}

} // namespace bench
