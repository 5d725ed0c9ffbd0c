#include "cli_interrupt.h"

#include <QElapsedTimer>
#include <QThread>

#ifndef _WIN32
#include <ctime>
#endif

namespace tavimor::cli {

namespace {

#ifndef _WIN32
sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

} // namespace

void block_interrupts()
{
#ifndef _WIN32
    // Every thread started later inherits the mask, so only sigtimedwait() ever takes the signal.
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

InterruptWatch::InterruptWatch(AbortEvent &abort) : m_abort(abort)
{
#ifdef _WIN32
    s_abort = &abort;
    SetConsoleCtrlHandler(&InterruptWatch::handler, TRUE);
#else
    m_set = interrupt_set();
#endif
}

void InterruptWatch::wait_for(QThread &worker)
{
    wait_until([&worker](int ms) { return worker.wait(ms); });
}

void InterruptWatch::wait_until(const std::function<bool(int ms)> &ended)
{
#ifdef _WIN32
    while (!ended(20)) {
    }
#else
    while (!ended(0)) {
        timespec slice{0, 20 * 1000 * 1000};
        if (sigtimedwait(&m_set, nullptr, &slice) > 0)
            m_abort.set();
    }
#endif
}

bool InterruptWatch::wait_at_most(QThread &worker, int limit_ms)
{
    QElapsedTimer t;
    t.start();
    while (!worker.wait(0)) {
        // A flag set before the call also ends the wait, unless the worker has already finished.
        if (m_abort.is_set() || t.elapsed() >= limit_ms)
            return false;
#ifdef _WIN32
        worker.wait(20);
#else
        timespec slice{0, 20 * 1000 * 1000};
        if (sigtimedwait(&m_set, nullptr, &slice) > 0)
            m_abort.set();
#endif
    }
    return true;
}

} // namespace tavimor::cli
