#include "port_runs.h"

#include <chrono>
#include <set>
#include <stdexcept>

namespace tavimor {

PortRuns::PortRuns(Flow flow, std::vector<PortRun> runs, AbortEvent *abort)
    : m_flow(std::move(flow)), m_runs(std::move(runs)), m_abort(abort)
{
    std::set<QString> ports;
    std::set<const PortState *> states;
    for (const PortRun &r : m_runs) {
        const QString port = r.args.port.trimmed();
        if (port.isEmpty() || !r.args.state)
            throw std::invalid_argument("each run needs its port and that port's state");
        if (!ports.insert(port).second || !states.insert(r.args.state.get()).second)
            throw std::invalid_argument("two runs on one port or one port state");
        m_ends.push_back(PortRunEnd{port, std::nullopt, std::nullopt});
    }
}

PortRuns::~PortRuns()
{
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
}

void PortRuns::start()
{
    if (!m_threads.empty())
        return;
    m_running = static_cast<int>(m_runs.size());
    for (size_t i = 0; i < m_runs.size(); ++i) {
        m_threads.emplace_back([this, i] {
            PortRunEnd end{m_ends[i].port, std::nullopt, std::nullopt};
            try {
                end.result = m_flow.fn(m_runs[i].args, m_runs[i].progress, m_abort);
            } catch (...) {
                end.failure = failure_of(std::current_exception());
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ends[i] = std::move(end);
            --m_running;
            m_ended.notify_all();
        });
    }
}

bool PortRuns::wait_for(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_running == 0; });
}

} // namespace tavimor
