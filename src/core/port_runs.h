#pragma once

// Several flows at once, one per port, each on a thread of its own, so that a module on one
// adapter never waits for another's: an office writes a box of receivers on a hub of adapters.

#include "errors.h"
#include "flows.h"
#include "runner.h"

#include <QString>
#include <optional>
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

// Runs `flow` once per port, all at once, each run a work of `runner` of its own. Nothing is
// shared between the runs but what is made for it: the abort flag (so that one "中斷" or Ctrl-C
// ends all) and what the ports' states share (the locked password cache). A run's steps and
// progress reach its own sinks on its own thread.
class PortRuns {
public:
    // Refuses (std::invalid_argument) a run without a port or a state, and two runs on one port
    // or on one state: a port is opened by one run only, and a state is one port's. `runner`
    // outlives this.
    PortRuns(Runner &runner, Flow flow, std::vector<PortRun> runs, AbortEvent *abort);
    // Waits for every run that was started; set the abort flag first to end them.
    ~PortRuns();
    PortRuns(const PortRuns &) = delete;
    PortRuns &operator=(const PortRuns &) = delete;

    // Starts every run, or none when the runner takes none of them now (it is closing, or runs
    // one of these ports already).
    [[nodiscard]] Started start();
    // Waits at most `ms` milliseconds; true once every run that was started has ended.
    bool wait_for(int ms);
    [[nodiscard]] int size() const { return static_cast<int>(m_runs.size()); }
    // Every run's end, in the order the runs were given; valid once wait_for() returned true.
    [[nodiscard]] const std::vector<PortRunEnd> &ends() const { return m_ends; }

    // The name of the runner's work that runs `port`.
    [[nodiscard]] static QString work_name(const QString &port);

private:
    Runner &m_runner;
    Flow m_flow;
    std::vector<PortRun> m_runs;
    AbortEvent *m_abort;
    // Each written by its own run's thread before the runner sees that run end, and read only
    // once the runner has seen it: the runner's lock orders the two.
    std::vector<PortRunEnd> m_ends;
    QStringList m_started;
};

} // namespace tavimor
