#include "clock.h"

#include "abort_event.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavimor {

namespace {

class SteadyClock : public Clock {
public:
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override
    {
        if (seconds > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 86400.0)));
    }
    bool wait(AbortEvent &abort, double seconds) override { return abort.wait(seconds); }
};

} // namespace

Clock &monotonic_clock()
{
    static SteadyClock clock;
    return clock;
}

void VirtualClock::advance(double seconds)
{
    // The cap keeps one step within 1e18 ns, which fits in 64 bits; 0.01 s adds 10,000,000 ns.
    if (seconds > 0.0) // negative and NaN steps never move the clock back
        m_ns.fetch_add(std::llround(std::min(seconds, 1e9) * 1e9));
}

bool VirtualClock::wait(AbortEvent &abort, double seconds)
{
    if (abort.is_set())
        return true;
    advance(seconds);
    return false;
}

} // namespace tavimor
