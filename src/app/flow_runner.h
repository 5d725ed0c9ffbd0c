#pragma once

#include "abort_event.h"
#include "errors.h"
#include "flow_thread.h"
#include "flows.h"
#include "message_log.h"
#include "page_kit.h"
#include "page_services.h"
#include "port_state.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor {

class JournalWriter;
struct AdapterInfo;
struct JournalRecord;

// How long releasing the runner waits for a running flow before leaving it to end on its own.
inline constexpr int CLOSE_WAIT_MS = 6000;

// The module that an ended flow changed, for the pages that did not run it: what it held before
// and what it holds now (proven), or, after a failure once a change went out, what it held before
// only. None when the flow changed nothing or never read the module.
[[nodiscard]] std::optional<ModuleChange> change_of(const FlowResult *result, const Failure *failure);

// Runs one flow at a time on a FlowThread, or continuous writing on several ports at once (one
// thread per port, "lanes"), and sees each through: its lines go to the log, its end to
// the page that started it, the module it changed to every other page, and one record per ended
// flow (per module of a continuous run) to the journal writer, which never waits. Keeps one
// PortState per port name, handed to every flow on that port. GUI thread.
class FlowRunner : public QObject {
    Q_OBJECT
public:
    // Every flow reaches its port through `access` (the platform's ports on real time unless told).
    explicit FlowRunner(LinkAccess access = {}, QObject *parent = nullptr);
    ~FlowRunner() override; // release()

    // Starts `flow` on `port` (the adapter as the port list shows it now, since it may be gone
    // by the end), started from the page `from`. Refused with a line in the log while a flow
    // still runs: then neither callback is ever called.
    // `records_of`, when given, makes the records of a flow that ended well in place of the one a
    // flow keeps; a failed one then keeps none.
    using RecordsOf = std::function<std::vector<JournalRecord>(const FlowResult &)>;
    bool run(const Flow &flow, const FlowArgs &args, const QString &port, const AdapterInfo &adapter,
             const QString &from, PageServices::OnOk on_ok = {}, PageServices::OnFail on_fail = {},
             RecordsOf records_of = {});
    // The link test on `ports` (each with its adapter as the list shows it now), run as one flow on
    // the first port and refused as run() is. Each port's scan has that port's state. One record
    // per pair it tested; none when it could not read the modules.
    bool run_link_test(const QList<std::pair<QString, AdapterInfo>> &ports, const QString &kind, const QString &from,
                       PageServices::LinkTestEnd on_end);
    // Continuous writing on several adapters at once: one run of `flow` per port of `ports` (each
    // with `args`, that port's own state and the adapter as the list shows it now), each on a
    // thread of its own. `on_step` hears every step of each run with its port, `on_end` each run's
    // end (a result or a failure). A port that already runs is refused, as is any port while a
    // single flow runs; a single flow is refused while a lane runs. Runs may be added on other
    // ports while some run (a lane answered after its question). False, with a line in the log,
    // when refused; nothing was started then.
    using LaneStep = PageServices::LaneStep;
    using LaneEnd = PageServices::LaneEnd;
    bool run_lanes(const Flow &flow, const FlowArgs &args, const QList<std::pair<QString, AdapterInfo>> &ports,
                   const QString &from, LaneStep on_step, LaneEnd on_end);
    // The ports whose lanes run now.
    [[nodiscard]] QStringList lane_ports() const { return m_lanes.keys(); }
    // As the "中斷" button: the running flow stops at its next poll (every lane's too).
    void abort();
    // Sets the abort flag and waits up to CLOSE_WAIT_MS for a running flow; one that still runs
    // is left to end on its own and deletes itself then.
    void release();

    // Every flow that ends from now on is kept by `journal`; none keeps no record.
    void set_journal(std::shared_ptr<JournalWriter> journal);
    [[nodiscard]] JournalWriter *journal() const { return m_journal.get(); }

    // What the flows keep between operations on `port`.
    [[nodiscard]] std::shared_ptr<PortState> port_state(const QString &port) { return m_ports.of(port); }
    // The most recently started flow thread; none before the first flow.
    [[nodiscard]] FlowThread *worker() const { return m_thread; }
    [[nodiscard]] AbortEvent &abort_event() const { return *m_abort_ev; }
    [[nodiscard]] bool busy() const { return m_busy; }

signals:
    void line(const QString &msg, tavimor::LogLevel level);
    // A flow starts on `port`, or (empty) the flow has ended: before its page hears of it.
    void held(const QString &port);
    // A flow run from page `from` changed a module, which every other page should hear of.
    void module_changed(const tavimor::ModuleChange &change, const QString &from);

private:
    // `tell`: the other pages hear of the module the flow changed (a continuous run tells them
    // module by module instead).
    void flow_end(const FlowResult *result, const Failure *failure, const QString &from,
                  const PageServices::OnOk &on_ok, const PageServices::OnFail &on_fail, bool tell);
    void tell(const FlowResult *result, const Failure *failure, const QString &from);
    void keep_record(JournalRecord record);

    // A thread that has ended, or one left to end on its own: deleted later.
    void retire(FlowThread *thread);

    std::shared_ptr<AbortEvent> m_abort_ev;
    QPointer<FlowThread> m_thread;
    QMap<QString, QPointer<FlowThread>> m_lanes; // by port, while they run
    bool m_busy = false;
    PortStates m_ports;
    std::shared_ptr<JournalWriter> m_journal;
};

} // namespace tavimor
