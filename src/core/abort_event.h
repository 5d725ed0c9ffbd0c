#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tavimor {

// The one flag shared by the GUI thread (sets it) and the worker (tests it and waits on it).
class AbortEvent {
public:
    void set();
    void clear();
    [[nodiscard]] bool is_set() const { return m_flag.load(std::memory_order_acquire); }
    // Waits up to `seconds` of real time; returns true as soon as the flag is set.
    bool wait(double seconds);

private:
    std::atomic<bool> m_flag{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

} // namespace tavimor
