#include "flow_thread.h"

#include "errors.h"

namespace tavimor {

FlowThread::FlowThread(FlowFn fn, FlowArgs args, std::shared_ptr<AbortEvent> abort_ev, QObject *parent)
    : QThread(parent), m_fn(std::move(fn)), m_args(std::move(args)), m_abort(std::move(abort_ev))
{
    static const int registered = qRegisterMetaType<tavimor::FlowResult>("tavimor::FlowResult")
                                  + qRegisterMetaType<tavimor::Failure>("tavimor::Failure")
                                  + qRegisterMetaType<tavimor::SeriesEvent>("tavimor::SeriesEvent")
                                  + qRegisterMetaType<tavimor::FlowPhase>("tavimor::FlowPhase");
    Q_UNUSED(registered);
}

// Worker thread: the flow touches no widget; its lines and its outcome leave by signals only.
void FlowThread::run()
{
    const Progress report([this](const QString &line) { emit progress(line); },
                          [this](FlowPhase p) { emit phase(p); });
    // The caller's step handler belongs to the GUI thread: the steps leave by the signal instead.
    if (m_args.on_series)
        m_args.on_series = [this](const SeriesEvent &e) { emit series(e); };
    FlowResult result;
    try {
        if (m_fn)
            result = m_fn(m_args, report, m_abort.get());
    } catch (...) {
        emit fail(failure_of(std::current_exception()));
        return;
    }
    emit ok(result);
}

} // namespace tavimor
