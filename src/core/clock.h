#pragma once

#include <atomic>
#include <cstdint>

namespace tavimor {

class AbortEvent;

// Time source of every time limit and pause in the link and the flows. Production uses a
// monotonic clock; tests give their runs a virtual clock so that seconds of protocol time cost
// nothing.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual double now() = 0;           // seconds, monotonic
    virtual void sleep(double seconds) = 0;
    // Abortable pause: returns true as soon as `abort` is set (also when it already was).
    virtual bool wait(AbortEvent &abort, double seconds) = 0;
};

// The process's monotonic clock (steady_clock; pauses wait on the abort flag).
[[nodiscard]] Clock &monotonic_clock();

// A clock that only moves when someone sleeps or waits on it. Held in whole nanoseconds so that
// many 10 ms steps add up exactly; readable from any thread.
class VirtualClock : public Clock {
public:
    double now() override { return static_cast<double>(m_ns.load()) * 1e-9; }
    void sleep(double seconds) override { advance(seconds); }
    // Returns true at once when `abort` is set; otherwise lets `seconds` pass and returns false.
    bool wait(AbortEvent &abort, double seconds) override;
    void advance(double seconds);

private:
    std::atomic<std::int64_t> m_ns{1000'000'000'000};
};

} // namespace tavimor
