#pragma once

#include "abort_event.h"
#include "errors.h"
#include "flows.h"
#include "message_log.h"
#include "page_kit.h"
#include "page_services.h"
#include "port_state.h"
#include "runner.h"

#include <QMap>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor {

class JournalWriter;
struct AdapterInfo;
struct JournalRecord;

// How long closing waits for a running flow (and every lane) before leaving it to end on its own.
inline constexpr int CLOSE_WAIT_MS = 6000;
// How long closing then gives the rest of the background work (a server's sending, the
// company's records) before leaving it to end on its own: none of it keeps a record.
inline constexpr int CLOSE_REST_MS = 500;

// Why a single press waits while lanes run: the tooltip of the held presses and the refusal's
// line in the log.
inline const QString LANES_HOLD = QStringLiteral("多個轉接器正在同時連續寫入：等每個轉接器都停下來才能單獨讀寫；要停就按「中斷」。");

// The module that an ended flow changed, for the pages that did not run it: what it held before
// and what it holds now (proven), or, after a failure once a change went out, what it held before
// only. None when the flow changed nothing or never read the module.
[[nodiscard]] std::optional<ModuleChange> change_of(const FlowResult *result, const Failure *failure);

// Runs one flow at a time, or continuous writing on several ports at once (one run per port,
// "lanes"), each as a work of the window's runner of background work, and sees each through: its
// lines go to the log, its end to the page that started it, the module it changed to every other
// page, and one record per ended flow (per module of a continuous run) to the journal writer,
// which never waits. Keeps one PortState per port name, handed to every flow on that port. The
// same runner carries the window's other background work (background()). GUI thread.
class FlowRunner : public QObject {
    Q_OBJECT
public:
    // Every flow reaches its port through `access` (the platform's ports on real time unless told).
    explicit FlowRunner(LinkAccess access = {}, QObject *parent = nullptr);
    // Sets the abort flag and closes the runner at once: what still runs is left to end on its
    // own, and nothing it says is heard any more (the pages may be gone).
    ~FlowRunner() override;

    // Starts `flow` on `port` (the adapter as the port list shows it now, since it may be gone
    // by the end), started from the page `from`; `on_start` is called once it has started, before
    // this returns. Refused with a line in the log while a flow or a lane runs or the window
    // closes: then none of the callbacks is ever called.
    // `records_of`, when given, makes the records of a flow that ended well in place of the one a
    // flow keeps; a failed one then keeps none.
    using RecordsOf = std::function<std::vector<JournalRecord>(const FlowResult &)>;
    FlowStart run(const Flow &flow, const FlowArgs &args, const QString &port, const AdapterInfo &adapter,
                  const QString &from, PageServices::OnOk on_ok = {}, PageServices::OnFail on_fail = {},
                  PageServices::OnStart on_start = {}, RecordsOf records_of = {});
    // The link test on `ports` (each with its adapter as the list shows it now), run as one flow on
    // the first port and refused as run() is. Each port's scan has that port's state. One record
    // per pair it tested; none when it could not read the modules.
    FlowStart run_link_test(const QList<std::pair<QString, AdapterInfo>> &ports, const QString &kind,
                            const QString &from, PageServices::LinkTestEnd on_end, PageServices::OnStart on_start);
    // Continuous writing on several adapters at once: one run of `flow` per port of `ports` (each
    // with `args`, that port's own state and the adapter as the list shows it now), each on a
    // thread of its own. `on_step` hears every step of each run with its port, `on_end` each run's
    // end (a result or a failure). A port that already runs is refused, as is any port while a
    // single flow runs; a single flow is refused while a lane runs. Runs may be added on other
    // ports while some run (a lane answered after its question). Refused with a line in the log:
    // nothing was started then.
    using LaneStep = PageServices::LaneStep;
    using LaneEnd = PageServices::LaneEnd;
    FlowStart run_lanes(const Flow &flow, const FlowArgs &args, const QList<std::pair<QString, AdapterInfo>> &ports,
                        const QString &from, LaneStep on_step, LaneEnd on_end);
    // The ports whose lanes run now.
    [[nodiscard]] QStringList lane_ports() const { return m_lanes.keys(); }
    // What runs now talks to several ports: lanes, or the link test.
    [[nodiscard]] bool on_several_ports() const { return !m_lanes.isEmpty() || m_link_test; }
    // As the "中斷" button: the running flow stops at its next poll (every lane's too).
    void abort();
    // Closing, first: no flow starts any more; sets the abort flag and waits up to CLOSE_WAIT_MS
    // for the running flow or lanes; what they said on their way out is heard (their records
    // reach the journal writer). One that still runs is left for close().
    void release();
    // Closing, last (after the journal writer has finished): every other background work is
    // asked to stop and given CLOSE_REST_MS; what still runs then, a flow among it, is left to
    // end on its own (Runner::left_running()). True when nothing was left.
    bool close();

    // Every flow that ends from now on is kept by `journal`; none keeps no record.
    void set_journal(std::shared_ptr<JournalWriter> journal);
    [[nodiscard]] JournalWriter *journal() const { return m_journal.get(); }

    // What the flows keep between operations on `port`.
    [[nodiscard]] std::shared_ptr<PortState> port_state(const QString &port) { return m_ports.of(port); }
    [[nodiscard]] AbortEvent &abort_event() const { return *m_abort_ev; }
    // The window is busy from a start until the flow's (or the last lane's) end has been heard.
    [[nodiscard]] bool busy() const { return m_busy; }
    // A flow's or a lane's thread still runs (a moment longer than busy()).
    [[nodiscard]] bool running() const;
    [[nodiscard]] Runner &background() { return *m_background; }

signals:
    void line(const QString &msg, tavimor::LogLevel level);
    // A flow starts on `port`, or (empty) the flow has ended: before its page hears of it.
    void held(const QString &port);
    // A flow run from page `from` changed a module, which every other page should hear of.
    void module_changed(const tavimor::ModuleChange &change, const QString &from);

private:
    struct Sinks;
    [[nodiscard]] Work flow_work(const QString &name, const FlowFn &fn, FlowArgs args,
                                 std::shared_ptr<const Sinks> sinks) const;
    [[nodiscard]] QStringList flow_names() const;
    FlowStart refuse(FlowRefusal why, const QString &text);

    // `tell`: the other pages hear of the module the flow changed (a continuous run tells them
    // module by module instead).
    void flow_end(const FlowResult *result, const Failure *failure, const QString &from,
                  const PageServices::OnOk &on_ok, const PageServices::OnFail &on_fail, bool tell);
    void tell(const FlowResult *result, const Failure *failure, const QString &from);
    void keep_record(JournalRecord record);

    std::shared_ptr<AbortEvent> m_abort_ev;
    // Owned here, so that it goes before anything its posted work reaches.
    std::unique_ptr<Runner> m_background;
    QMap<QString, bool> m_lanes; // by port, while they run
    bool m_busy = false;
    bool m_link_test = false; // the single flow running is the link test
    bool m_released = false;
    PortStates m_ports;
    std::shared_ptr<JournalWriter> m_journal;
};

} // namespace tavimor
