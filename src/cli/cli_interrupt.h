#pragma once

#include "abort_event.h"

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

class QThread;

namespace tavimor::cli {

// Call first in main(), before any thread exists: Ctrl-C then reaches the flow as an abort.
void block_interrupts();

// Ctrl-C sets the abort flag; the flow then runs its own clean-up and fails with FlowAborted.
class InterruptWatch {
public:
    explicit InterruptWatch(AbortEvent &abort);

    // Waits for `worker`, turning Ctrl-C into the abort flag meanwhile.
    void wait_for(QThread &worker);
    // The same until `ended` (asked every 20 ms or so, given the milliseconds it may wait) is true.
    void wait_until(const std::function<bool(int ms)> &ended);
    // Waits for `worker` at most `limit_ms`; Ctrl-C ends the wait at once. True when it ended.
    bool wait_at_most(QThread &worker, int limit_ms);

private:
    AbortEvent &m_abort;
#ifdef _WIN32
    static inline AbortEvent *s_abort = nullptr;
    static BOOL WINAPI handler(DWORD)
    {
        if (s_abort)
            s_abort->set();
        return TRUE;
    }
#else
    sigset_t m_set;
#endif
};

} // namespace tavimor::cli
