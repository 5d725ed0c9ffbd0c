#pragma once

namespace tavimor {

class AbortEvent;

// Time source of every time limit and pause in the link and the flows. Production uses a
// monotonic clock; tests install a virtual clock so that seconds of protocol time cost nothing.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual double now() = 0;           // seconds, monotonic
    virtual void sleep(double seconds) = 0;
    // Abortable pause: returns true as soon as `abort` is set (also when it already was).
    virtual bool wait(AbortEvent &abort, double seconds) = 0;
};

[[nodiscard]] Clock &link_clock();
// Replace the process-wide clock (nullptr restores the monotonic one). Not thread-safe: set it
// before a flow starts.
void set_link_clock(Clock *clock);

// A clock that only moves when someone sleeps or waits on it.
class VirtualClock : public Clock {
public:
    double now() override { return m_now; }
    void sleep(double seconds) override { m_now += seconds; }
    bool wait(AbortEvent &abort, double seconds) override;
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now = 1000.0;
};

} // namespace tavimor
