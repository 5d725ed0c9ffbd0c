#pragma once

// Several flows at once, one per port, each on a thread of its own, so that a module on one
// adapter never waits for another's: an office writes a box of receivers on a hub of adapters.

#include "errors.h"
#include "flows.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavimor {

class AbortEvent;

// One port's run: its arguments (its port and that port's own state) and where its progress goes.
struct PortRun {
    FlowArgs args;
    Progress progress = noop;
};

// How one port's run ended.
struct PortRunEnd {
    QString port;
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
};

// Runs `flow` once per port, all at once. Nothing is shared between the runs but what is made for
// it: the abort flag (so that one "中斷" or Ctrl-C ends all) and what the ports' states share (the
// locked password cache). A run's steps and progress reach its own sinks on its own thread.
class PortRuns {
public:
    // Refuses (std::invalid_argument) a run without a port or a state, and two runs on one port
    // or on one state: a port is opened by one run only, and a state is one port's.
    PortRuns(Flow flow, std::vector<PortRun> runs, AbortEvent *abort);
    // Waits for every run that was started; set the abort flag first to end them.
    ~PortRuns();
    PortRuns(const PortRuns &) = delete;
    PortRuns &operator=(const PortRuns &) = delete;

    void start();
    // Waits at most `ms` milliseconds; true once every run has ended.
    bool wait_for(int ms);
    [[nodiscard]] int size() const { return static_cast<int>(m_runs.size()); }
    // Every run's end, in the order the runs were given; valid once wait_for() returned true.
    [[nodiscard]] const std::vector<PortRunEnd> &ends() const { return m_ends; }

private:
    Flow m_flow;
    std::vector<PortRun> m_runs;
    AbortEvent *m_abort;
    std::vector<PortRunEnd> m_ends;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
};

} // namespace tavimor
