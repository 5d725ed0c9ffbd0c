#include "port_runs.h"

#include "abort_event.h"

#include <climits>
#include <set>
#include <stdexcept>

namespace tavimor {

PortRuns::PortRuns(Runner &runner, Flow flow, std::vector<PortRun> runs, AbortEvent *abort)
    : m_runner(runner), m_flow(std::move(flow)), m_runs(std::move(runs)), m_abort(abort)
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
    while (!m_runner.wait(m_started, INT_MAX)) {
    }
}

QString PortRuns::work_name(const QString &port)
{
    return QStringLiteral("run on ") + port;
}

Started PortRuns::start()
{
    if (!m_started.isEmpty())
        return {};
    // All or none: the runner is used on this thread only, so what it takes now it takes below.
    if (m_runner.closing())
        return {Refusal::closing};
    for (const PortRunEnd &end : m_ends)
        if (m_runner.running(work_name(end.port)))
            return {Refusal::taken};
    for (size_t i = 0; i < m_runs.size(); ++i) {
        Work work;
        work.name = work_name(m_ends[i].port);
        work.run = [this, i](const Outbox &) {
            PortRunEnd end{m_ends[i].port, std::nullopt, std::nullopt};
            try {
                end.result = m_flow.fn(m_runs[i].args, m_runs[i].progress, m_abort);
            } catch (...) {
                end.failure = failure_of(std::current_exception());
            }
            m_ends[i] = std::move(end);
        };
        work.stop = [abort = m_abort] {
            if (abort)
                abort->set();
        };
        if (m_runner.start(std::move(work)))
            m_started << work_name(m_ends[i].port);
    }
    return {};
}

bool PortRuns::wait_for(int ms)
{
    return m_runner.wait(m_started, ms);
}

} // namespace tavimor
