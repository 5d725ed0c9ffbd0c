#include "flow_runner.h"

#include "journal_record.h"
#include "journal_writer.h"

#include <algorithm>

namespace tavimor {

namespace {

const QString BUSY_REFUSED = QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」");
const QString CLOSING_REFUSED = QStringLiteral("視窗正在關閉，不再開始新的動作。");

// The runner's names for the single flow and for the lane on a port.
const QString FLOW_WORK = QStringLiteral("flow");
const QString LANE_WORK = QStringLiteral("lane ");

} // namespace

// What a flow's thread hands to the GUI thread, each posted in order: its lines, its steps (a
// continuous run's), and its end.
struct FlowRunner::Sinks {
    std::function<void(const QString &)> progress;
    PhaseSink phase;                                 // empty: nobody listens
    std::function<void(const SeriesEvent &)> series; // empty: not a continuous run
    std::function<void(const FlowResult &)> ok;
    std::function<void(const Failure &)> fail;
};

std::optional<ModuleChange> change_of(const FlowResult *result, const Failure *failure)
{
    if (result && result->before && result->readback)
        return ModuleChange{*result->before, result->readback};
    if (failure && failure->maybe_written() && failure->readout)
        return ModuleChange{*failure->readout, std::nullopt};
    return std::nullopt;
}

FlowRunner::FlowRunner(LinkAccess access, QObject *parent)
    : QObject(parent), m_abort_ev(std::make_shared<AbortEvent>()), m_background(std::make_unique<Runner>()),
      m_ports(std::move(access))
{
    static const int registered = qRegisterMetaType<tavimor::FlowResult>("tavimor::FlowResult")
                                  + qRegisterMetaType<tavimor::Failure>("tavimor::Failure")
                                  + qRegisterMetaType<tavimor::SeriesEvent>("tavimor::SeriesEvent")
                                  + qRegisterMetaType<tavimor::FlowPhase>("tavimor::FlowPhase");
    Q_UNUSED(registered);
}

FlowRunner::~FlowRunner()
{
    m_abort_ev->set();
    m_background->close(0, 0);
}

Work FlowRunner::flow_work(const QString &name, const FlowFn &fn, FlowArgs args, std::shared_ptr<const Sinks> sinks) const
{
    Work w;
    w.name = name;
    w.stop = [abort = m_abort_ev] { abort->set(); };
    // Worker thread: the flow touches no widget; its lines, steps and end leave by the outbox.
    w.run = [fn, args = std::move(args), sinks, abort = m_abort_ev](const Outbox &out) mutable {
        args.on_phase = {}; // the page's, on the GUI thread: the phases leave by the outbox
        const Progress report([&out, sinks](const QString &line) { out.post([sinks, line] { sinks->progress(line); }); },
                              sinks->phase ? PhaseSink([&out, sinks](FlowPhase p) { out.post([sinks, p] { sinks->phase(p); }); })
                                           : PhaseSink());
        if (sinks->series)
            args.on_series = [&out, sinks](const SeriesEvent &e) { out.post([sinks, e] { sinks->series(e); }); };
        try {
            const FlowResult result = fn ? fn(args, report, abort.get()) : FlowResult{};
            out.post([sinks, result] { sinks->ok(result); });
        } catch (...) {
            out.post([sinks, failure = failure_of(std::current_exception())] { sinks->fail(failure); });
        }
    };
    return w;
}

FlowStart FlowRunner::refuse(FlowRefusal why, const QString &text)
{
    emit line(text, LogLevel::warn);
    return {why, text};
}

FlowStart FlowRunner::run(const Flow &flow, const FlowArgs &args, const QString &port, const AdapterInfo &adapter,
                          const QString &from, PageServices::OnOk on_ok, PageServices::OnFail on_fail,
                          PageServices::OnStart on_start, RecordsOf records_of)
{
    if (m_released || m_background->closing())
        return refuse(FlowRefusal::closing, CLOSING_REFUSED);
    if (!m_lanes.isEmpty())
        return refuse(FlowRefusal::lanes, LANES_HOLD);
    if (m_background->running(FLOW_WORK))
        return refuse(FlowRefusal::busy, BUSY_REFUSED);
    FlowArgs record = args;
    record.port = port;
    record.state = m_ports.of(port);
    const RunRecords noted(flow.kind, record, adapter);

    auto sinks = std::make_shared<Sinks>();
    sinks->progress = [this](const QString &l) { emit line(l, LogLevel::info); };
    // The page that started the flow shows where it stands: only a flow that did start reports.
    sinks->phase = args.on_phase;
    // Continuous writing keeps one record per module, each as a single press would, and none for
    // the run itself; other pages learn of each module as it ends.
    const SeriesSink on_series = args.on_series;
    const bool per_module = static_cast<bool>(on_series);
    if (per_module)
        sinks->series = [this, on_series, noted, from](const SeriesEvent &e) {
            if (std::optional<JournalRecord> module = noted.module(e)) {
                tell(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr, from);
                keep_record(std::move(*module));
            }
            on_series(e);
        };
    sinks->ok = [this, on_ok, on_fail, noted, per_module, from, records_of](const FlowResult &r) {
        flow_end(&r, nullptr, from, on_ok, on_fail, !per_module);
        if (records_of) {
            for (JournalRecord &record : records_of(r))
                keep_record(std::move(record));
        } else if (!per_module) {
            keep_record(noted.ended(&r, nullptr));
        }
    };
    sinks->fail = [this, on_ok, on_fail, noted, per_module, from, records_of](const Failure &f) {
        flow_end(nullptr, &f, from, on_ok, on_fail, !per_module);
        if (!per_module && !records_of)
            keep_record(noted.ended(nullptr, &f));
    };

    m_abort_ev->clear();
    if (!m_background->start(flow_work(FLOW_WORK, flow.fn, record, sinks)))
        return refuse(FlowRefusal::closing, CLOSING_REFUSED); // the only refusal left after the checks above
    m_busy = true;
    emit held(port);
    if (on_start)
        on_start();
    return {};
}

FlowStart FlowRunner::run_link_test(const QList<std::pair<QString, AdapterInfo>> &ports, const QString &kind,
                                    const QString &from, PageServices::LinkTestEnd on_end,
                                    PageServices::OnStart on_start)
{
    if (ports.isEmpty())
        return refuse(FlowRefusal::busy, BUSY_REFUSED);
    QStringList names;
    std::vector<std::shared_ptr<PortState>> states;
    QMap<QString, AdapterInfo> adapters;
    for (const auto &[port, adapter] : ports) {
        names << port;
        states.push_back(m_ports.of(port));
        adapters.insert(port, adapter);
    }
    const Flow flow{FlowKind::link, [names, states, kind](const FlowArgs &, const Progress &progress, AbortEvent *abort) {
                        std::vector<LinkPort> link_ports;
                        for (int i = 0; i < names.size(); ++i)
                            link_ports.push_back({names[i], states[static_cast<size_t>(i)].get()});
                        FlowResult r;
                        r.link = std::make_shared<const LinkTestResult>(
                            flow_link_test(link_ports, LINK_FRAMES, kind, progress, abort));
                        return r;
                    }};
    m_link_test = true; // before the start is told
    const FlowStart started = run(
        flow, FlowArgs{}, ports.first().first, ports.first().second, from,
        [on_end](const FlowResult &r) {
            if (on_end)
                on_end(r.link.get(), nullptr);
        },
        [on_end](const Failure &f) {
            if (on_end)
                on_end(nullptr, &f);
        },
        std::move(on_start),
        [adapters](const FlowResult &r) {
            return r.link ? link_records(*r.link, [&adapters](const QString &port) { return adapters.value(port); })
                          : std::vector<JournalRecord>{};
        });
    if (!started)
        m_link_test = false;
    return started;
}

FlowStart FlowRunner::run_lanes(const Flow &flow, const FlowArgs &args,
                                const QList<std::pair<QString, AdapterInfo>> &ports, const QString &from,
                                LaneStep on_step, LaneEnd on_end)
{
    if (m_released || m_background->closing())
        return refuse(FlowRefusal::closing, CLOSING_REFUSED);
    QStringList taken;
    for (const auto &port : ports)
        if (m_lanes.contains(port.first) || m_background->running(LANE_WORK + port.first))
            taken << port.first;
    if (!taken.isEmpty())
        return refuse(FlowRefusal::port_taken,
                      QStringLiteral("%1 已經在連續寫入中").arg(taken.join(QStringLiteral("、"))));
    if (m_background->running(FLOW_WORK) || ports.isEmpty())
        return refuse(FlowRefusal::busy, BUSY_REFUSED);
    if (m_lanes.isEmpty())
        m_abort_ev->clear();
    for (const auto &[port, adapter] : ports) {
        FlowArgs lane = args;
        lane.port = port;
        lane.state = m_ports.of(port);
        const RunRecords noted(flow.kind, lane, adapter);
        const QString name = port;
        auto sinks = std::make_shared<Sinks>();
        sinks->progress = [this, name](const QString &l) { emit line(name + QStringLiteral("：") + l, LogLevel::info); };
        sinks->series = [this, on_step, noted, from, name](const SeriesEvent &e) {
            // One record per module, as for one adapter; other pages learn of each module.
            if (std::optional<JournalRecord> module = noted.module(e)) {
                tell(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr, from);
                keep_record(std::move(*module));
            }
            if (on_step)
                on_step(name, e);
        };
        const auto ended = [this, on_end, name](const FlowResult *r, const Failure *f) {
            m_lanes.remove(name);
            if (f)
                emit line(name + QStringLiteral("：") + f->message,
                          f->kind == FailKind::failed ? LogLevel::err : LogLevel::warn);
            if (m_lanes.isEmpty()) {
                m_busy = false;
                emit held(QString());
            }
            if (on_end)
                on_end(name, r, f);
        };
        sinks->ok = [ended](const FlowResult &r) { ended(&r, nullptr); };
        sinks->fail = [ended](const Failure &f) { ended(nullptr, &f); };
        // Checked above: nothing runs on this port, and nothing refuses while this loop runs.
        if (m_background->start(flow_work(LANE_WORK + port, flow.fn, lane, sinks)))
            m_lanes.insert(port, true);
    }
    if (!m_busy) {
        m_busy = true;
        emit held(ports.first().first);
    }
    return {};
}

QStringList FlowRunner::flow_names() const
{
    QStringList names;
    for (const QString &name : m_background->running_names())
        if (name == FLOW_WORK || name.startsWith(LANE_WORK))
            names << name;
    return names;
}

bool FlowRunner::running() const
{
    return !flow_names().isEmpty();
}

void FlowRunner::flow_end(const FlowResult *result, const Failure *failure, const QString &from,
                          const PageServices::OnOk &on_ok, const PageServices::OnFail &on_fail, bool tell_others)
{
    m_busy = false;
    m_link_test = false;
    emit held(QString());
    if (tell_others)
        tell(result, failure, from);
    if (result) {
        // A link test has said how it ended, pair by pair, in its own lines.
        if (!result->link)
            emit line(QStringLiteral("完成"), LogLevel::ok);
        if (on_ok)
            on_ok(*result);
        return;
    }
    emit line(failure->message, failure->kind == FailKind::conflict ? LogLevel::warn : LogLevel::err);
    if (on_fail)
        on_fail(*failure);
}

void FlowRunner::tell(const FlowResult *result, const Failure *failure, const QString &from)
{
    if (const std::optional<ModuleChange> change = change_of(result, failure))
        emit module_changed(*change, from);
}

void FlowRunner::set_journal(std::shared_ptr<JournalWriter> journal)
{
    m_journal = std::move(journal);
}

void FlowRunner::keep_record(JournalRecord record)
{
    // After the page has had its result. The runner never waits for the journal: a journal
    // that cannot be written costs a line in the log, and the record waits.
    if (m_journal)
        m_journal->add(std::move(record));
}

void FlowRunner::abort()
{
    m_abort_ev->set();
    emit line(QStringLiteral("已要求中斷…"), LogLevel::warn);
}

void FlowRunner::release()
{
    m_released = true;
    m_abort_ev->set();
    // Every flow within the one limit; their ends (and records) heard before the journal closes.
    m_background->wait(flow_names(), CLOSE_WAIT_MS);
    m_background->deliver();
}

bool FlowRunner::close()
{
    m_released = true;
    m_abort_ev->set();
    return m_background->close(CLOSE_REST_MS, CLOSE_REST_MS);
}

} // namespace tavimor
