#include "flow_runner.h"

#include "journal_record.h"
#include "journal_writer.h"

#include <QElapsedTimer>
#include <algorithm>

namespace tavimor {

namespace {

const QString BUSY_REFUSED = QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」");

} // namespace

std::optional<ModuleChange> change_of(const FlowResult *result, const Failure *failure)
{
    if (result && result->before && result->readback)
        return ModuleChange{*result->before, result->readback};
    if (failure && failure->maybe_written() && failure->readout)
        return ModuleChange{*failure->readout, std::nullopt};
    return std::nullopt;
}

FlowRunner::FlowRunner(LinkAccess access, QObject *parent)
    : QObject(parent), m_abort_ev(std::make_shared<AbortEvent>()), m_ports(std::move(access))
{
}

FlowRunner::~FlowRunner()
{
    release();
}

bool FlowRunner::run(const Flow &flow, const FlowArgs &args, const QString &port, const AdapterInfo &adapter,
                     const QString &from, PageServices::OnOk on_ok, PageServices::OnFail on_fail, RecordsOf records_of)
{
    if ((m_thread && m_thread->isRunning()) || !m_lanes.isEmpty()) {
        emit line(BUSY_REFUSED, LogLevel::warn);
        return false;
    }
    FlowArgs record = args;
    record.port = port;
    record.state = m_ports.of(port);
    m_abort_ev->clear();
    const RunRecords noted(flow.kind, record, adapter);

    auto *runner = new FlowThread(flow.fn, record, m_abort_ev, this);
    connect(
        runner, &FlowThread::progress, this, [this](const QString &l) { emit line(l, LogLevel::info); },
        Qt::QueuedConnection);
    // The page that started the flow shows where it stands: only a flow that did start reports.
    if (const PhaseSink on_phase = args.on_phase)
        connect(runner, &FlowThread::phase, this, [on_phase](FlowPhase p) { on_phase(p); }, Qt::QueuedConnection);
    // Continuous writing keeps one record per module, each as a single press would, and none for
    // the run itself; other pages learn of each module as it ends.
    const SeriesSink on_series = args.on_series;
    const bool per_module = static_cast<bool>(on_series);
    if (per_module)
        connect(
            runner, &FlowThread::series, this,
            [this, on_series, noted, from](const SeriesEvent &e) {
                if (std::optional<JournalRecord> module = noted.module(e)) {
                    tell(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr, from);
                    keep_record(std::move(*module));
                }
                on_series(e);
            },
            Qt::QueuedConnection);
    connect(
        runner, &FlowThread::ok, this,
        [this, on_ok, on_fail, noted, per_module, from, records_of](const FlowResult &r) {
            flow_end(&r, nullptr, from, on_ok, on_fail, !per_module);
            if (records_of) {
                for (JournalRecord &record : records_of(r))
                    keep_record(std::move(record));
            } else if (!per_module) {
                keep_record(noted.ended(&r, nullptr));
            }
        },
        Qt::QueuedConnection);
    connect(
        runner, &FlowThread::fail, this,
        [this, on_ok, on_fail, noted, per_module, from, records_of](const Failure &f) {
            flow_end(nullptr, &f, from, on_ok, on_fail, !per_module);
            if (!per_module && !records_of)
                keep_record(noted.ended(nullptr, &f));
        },
        Qt::QueuedConnection);

    // The previous runner has ended (checked above); only the newest one is kept.
    if (m_thread)
        m_thread->deleteLater();
    m_thread = runner;
    m_busy = true;
    emit held(port);
    runner->start();
    return true;
}

bool FlowRunner::run_link_test(const QList<std::pair<QString, AdapterInfo>> &ports, const QString &kind,
                               const QString &from, PageServices::LinkTestEnd on_end)
{
    if (ports.isEmpty())
        return false;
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
    return run(
        flow, FlowArgs{}, ports.first().first, ports.first().second, from,
        [on_end](const FlowResult &r) {
            if (on_end)
                on_end(r.link.get(), nullptr);
        },
        [on_end](const Failure &f) {
            if (on_end)
                on_end(nullptr, &f);
        },
        [adapters](const FlowResult &r) {
            return r.link ? link_records(*r.link, [&adapters](const QString &port) { return adapters.value(port); })
                          : std::vector<JournalRecord>{};
        });
}

bool FlowRunner::run_lanes(const Flow &flow, const FlowArgs &args, const QList<std::pair<QString, AdapterInfo>> &ports,
                           const QString &from, LaneStep on_step, LaneEnd on_end)
{
    QStringList taken;
    for (const auto &port : ports)
        if (m_lanes.contains(port.first))
            taken << port.first;
    if ((m_thread && m_thread->isRunning()) || !taken.isEmpty() || ports.isEmpty()) {
        emit line(taken.isEmpty() ? BUSY_REFUSED : QStringLiteral("%1 已經在連續寫入中").arg(taken.join(QStringLiteral("、"))),
                  LogLevel::warn);
        return false;
    }
    if (m_lanes.isEmpty())
        m_abort_ev->clear();
    for (const auto &[port, adapter] : ports) {
        FlowArgs lane = args;
        lane.port = port;
        lane.state = m_ports.of(port);
        lane.on_series = [](const SeriesEvent &) {}; // the thread hands the steps over by its signal
        const RunRecords noted(flow.kind, lane, adapter);
        auto *runner = new FlowThread(flow.fn, lane, m_abort_ev, this);
        const QString name = port;
        connect(
            runner, &FlowThread::progress, this,
            [this, name](const QString &l) { emit line(name + QStringLiteral("：") + l, LogLevel::info); },
            Qt::QueuedConnection);
        connect(
            runner, &FlowThread::series, this,
            [this, on_step, noted, from, name](const SeriesEvent &e) {
                // One record per module, as for one adapter; other pages learn of each module.
                if (std::optional<JournalRecord> module = noted.module(e)) {
                    tell(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr, from);
                    keep_record(std::move(*module));
                }
                if (on_step)
                    on_step(name, e);
            },
            Qt::QueuedConnection);
        const auto ended = [this, on_end, name, runner](const FlowResult *r, const Failure *f) {
            m_lanes.remove(name);
            retire(runner);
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
        connect(runner, &FlowThread::ok, this, [ended](const FlowResult &r) { ended(&r, nullptr); }, Qt::QueuedConnection);
        connect(runner, &FlowThread::fail, this, [ended](const Failure &f) { ended(nullptr, &f); }, Qt::QueuedConnection);
        m_lanes.insert(port, runner);
        runner->start();
    }
    if (!m_busy) {
        m_busy = true;
        emit held(ports.first().first);
    }
    return true;
}

void FlowRunner::retire(FlowThread *thread)
{
    if (!thread)
        return;
    if (thread->isFinished())
        thread->deleteLater();
    else
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void FlowRunner::flow_end(const FlowResult *result, const Failure *failure, const QString &from,
                          const PageServices::OnOk &on_ok, const PageServices::OnFail &on_fail, bool tell_others)
{
    m_busy = false;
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
    m_abort_ev->set();
    // Every lane first: each is waited for within the same limit, then left to end on its own.
    QElapsedTimer waited;
    waited.start();
    for (const QPointer<FlowThread> &lane : std::as_const(m_lanes)) {
        if (!lane || lane->parent() != this)
            continue;
        if (lane->wait(std::max<qint64>(0, CLOSE_WAIT_MS - waited.elapsed())))
            continue;
        lane->setParent(nullptr);
        connect(lane, &QThread::finished, lane, &QObject::deleteLater);
        if (lane->isFinished())
            lane->deleteLater();
    }
    m_lanes.clear();
    FlowThread *runner = m_thread;
    if (!runner || runner->parent() != this || !runner->isRunning())
        return; // nothing runs, or it was already left to end on its own
    if (runner->wait(CLOSE_WAIT_MS))
        return;
    // Still running: it must not be destroyed with the runner. It keeps the shared abort flag and
    // its port's state alive and deletes itself once it has ended.
    runner->setParent(nullptr);
    connect(runner, &QThread::finished, runner, &QObject::deleteLater);
    if (runner->isFinished())
        runner->deleteLater();
}

} // namespace tavimor
