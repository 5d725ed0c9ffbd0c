#pragma once

#include "abort_event.h"
#include "errors.h"
#include "flow_result.h"
#include "flows.h"

#include <QString>
#include <QThread>
#include <memory>

namespace tavimor {

// Runs exactly one flow on its own thread and reports through three signals, which the main
// window receives queued on the GUI thread. Each run emits exactly one of ok and fail, after the
// last progress line. No failure leaves run().
class FlowThread : public QThread {
    Q_OBJECT
public:
    // The abort flag is shared so that a runner detached at close never outlives it.
    FlowThread(FlowFn fn, FlowArgs args, std::shared_ptr<AbortEvent> abort_ev, QObject *parent = nullptr);

signals:
    void progress(const QString &line);
    void ok(const tavimor::FlowResult &result);
    void fail(const tavimor::Failure &failure);
    // Continuous writing: each step of the run, as it happens (before ok or fail).
    void series(const tavimor::SeriesEvent &event);
    // Each phase the flow reaches with its module, as it reaches it (before ok or fail).
    void phase(tavimor::FlowPhase phase);

protected:
    void run() override;

private:
    FlowFn m_fn;
    FlowArgs m_args;
    std::shared_ptr<AbortEvent> m_abort;
};

} // namespace tavimor
