/*
 * Sets, clears and waits on a flag that is written under the mutex but can be read without it.
 */
#include "abort_event.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavimor {

void AbortEvent::set()
{
    {
        // Without the lock, a store landing between a waiter's check of the flag and its going to
        // sleep would lose the notification, and the waiter would sleep out its time.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flag.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
}

void AbortEvent::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flag.store(false, std::memory_order_release);
}

bool AbortEvent::wait(double seconds)
{
    if (!(seconds > 0.0)) // also NaN
        return is_set();
    // Cap at a day so that the chrono conversion cannot overflow.
    const auto span = std::chrono::duration<double>(std::min(seconds, 86400.0));
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(span),
                         [this] { return m_flag.load(std::memory_order_acquire); });
}

} // namespace tavimor
