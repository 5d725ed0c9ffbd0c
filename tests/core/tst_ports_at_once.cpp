// Continuous writing on several adapters at once, each run on its own thread against its own
// in-process simulated module line: one adapter's refusal stops only that adapter's module, no
// two runs open one port, and the password cache the ports share keeps its entries whole while
// several runs prove and remember passwords at the same moment.
//
// Each run's thread keeps a virtual time of its own (ThreadClock): a run's probes and the
// simulator's replies on that run's line follow one timeline, while the threads themselves run
// at once in real time, as the runs of several adapters do.

#include "abort_event.h"
#include "continuous.h"
#include "flow_fixture.h"
#include "flows.h"
#include "membership.h"
#include "plans.h"
#include "port_runs.h"
#include "port_state.h"
#include "sim_module.h"

#include <QElapsedTimer>
#include <QSet>
#include <QtTest>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

Plan group(bool encrypted) { return plan_p2mp(1, 7, QStringLiteral("std"), encrypted); }

ModuleParams factory_at(int baud)
{
    ModuleParams p = DEFAULTS();
    p.buad = *baud_code(baud);
    return p;
}

// Virtual time per thread: sleeping moves the sleeping thread's own time only. A thread that has
// run past `limit` seconds of its own time, or the whole test past `real_limit`, sets `stop`.
class ThreadClock : public Clock {
public:
    ThreadClock(AbortEvent &stop, double limit, double real_limit)
        : m_stop(stop), m_limit_ns(static_cast<std::int64_t>(limit * 1e9)),
          m_real_limit_ms(static_cast<qint64>(real_limit * 1000))
    {
        m_real.start();
    }

    double now() override { return static_cast<double>(START_NS + own()) * 1e-9; }
    void sleep(double seconds) override { advance(seconds); }
    bool wait(AbortEvent &abort, double seconds) override
    {
        if (abort.is_set())
            return true;
        advance(seconds);
        return abort.is_set();
    }
    [[nodiscard]] bool overran() const { return m_overran; }

private:
    static constexpr std::int64_t START_NS = 1000'000'000'000;

    std::int64_t own()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ns[std::this_thread::get_id()];
    }
    void advance(double seconds)
    {
        std::int64_t t = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            t = m_ns[std::this_thread::get_id()] += static_cast<std::int64_t>(seconds * 1e9);
        }
        if (t > m_limit_ns || m_real.elapsed() > m_real_limit_ms) {
            m_overran = true;
            m_stop.set();
        }
    }

    AbortEvent &m_stop;
    const std::int64_t m_limit_ns;
    const qint64 m_real_limit_ms;
    QElapsedTimer m_real;
    std::mutex m_mutex;
    std::map<std::thread::id, std::int64_t> m_ns;
    std::atomic<bool> m_overran{false};
};

// One module an installer plugs in on one adapter.
struct Module {
    ModuleParams params;
    int baud = 9600;
    bool rejects = false;
    std::optional<QString> password;
};

// One adapter's line and the installer at it: a module is taken off once the run is through with
// it, the next put in once the run has seen the line empty. Only the run's own thread touches it.
struct Adapter {
    QString port;
    std::vector<Module> modules;
    sim::SimModule line;
    size_t plugged = 0;
    QStringList outcomes;      // "done 1", "held 2", "failed"
    QList<ModuleParams> after; // what each module held when the run was through with it
    QStringList passwords;     // each module's radio password then

    void put(size_t i)
    {
        line.put_in(modules[i].params, modules[i].baud, modules[i].password);
        line.behaviour().reject_writes = modules[i].rejects;
        plugged = i;
    }

    void on(const SeriesEvent &e)
    {
        switch (e.step) {
        case SeriesStep::done:
        case SeriesStep::held:
        case SeriesStep::failed:
            outcomes << (e.step == SeriesStep::done   ? QStringLiteral("done %1").arg(e.count)
                         : e.step == SeriesStep::held ? QStringLiteral("held %1").arg(e.count)
                                                      : QStringLiteral("failed"));
            after << line.params();
            passwords << line.password();
            line.take_away();
            break;
        case SeriesStep::gone:
            if (plugged + 1 < modules.size())
                put(plugged + 1);
            break;
        default:
            break;
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TstPortsAtOnce : public QObject {
    Q_OBJECT

    AbortEvent m_abort;
    std::unique_ptr<ThreadClock> m_clock;

    // One run per adapter at once, each with its port's state (whose runs reach their ports through
    // `sims`); every run's end.
    std::vector<PortRunEnd> run_all(std::vector<std::unique_ptr<Adapter>> &adapters, sim::SimPorts &sims,
                                    PortStates &states, bool encrypted, const std::vector<std::optional<int>> &counts)
    {
        std::map<QString, sim::SimModule *> lines;
        for (auto &a : adapters) {
            a->put(0);
            lines[a->port] = &a->line;
            sims.put(a->port, &a->line);
        }
        std::vector<PortRun> runs;
        for (size_t i = 0; i < adapters.size(); ++i) {
            Adapter *a = adapters[i].get();
            PortRun r;
            r.args.port = a->port;
            r.args.state = states.of(a->port);
            r.args.params = group(encrypted).at(1).params;
            r.args.others = {{group(encrypted).at(0).name, group(encrypted).at(0).params}};
            if (encrypted)
                r.args.password = pair_password(7);
            r.args.count = counts[i];
            r.args.on_series = [a](const SeriesEvent &e) { a->on(e); };
            runs.push_back(std::move(r));
        }
        Runner runner;
        PortRuns all(runner, flow_series(), std::move(runs), &m_abort);
        [&] { QVERIFY(all.start()); }();
        const bool ended = all.wait_for(60'000);
        if (!ended)
            m_abort.set();
        while (!all.wait_for(1000)) {
        }
        [&] { QVERIFY2(ended, "the runs did not end by themselves"); }();
        [&] { QCOMPARE(sims.open_now(), 0); }();
        // No port was refused because another run had it open.
        for (const auto &opened : sims.open_log())
            [&] { QVERIFY2(lines.count(opened.first), qPrintable(opened.first)); }();
        return all.ends();
    }

    static std::unique_ptr<Adapter> adapter(const QString &port, std::vector<Module> modules)
    {
        auto a = std::make_unique<Adapter>();
        a->port = port;
        a->modules = std::move(modules);
        return a;
    }

private slots:
    void init()
    {
        m_abort.clear();
        m_clock = std::make_unique<ThreadClock>(m_abort, 600, 45);
    }
    void cleanup()
    {
        QVERIFY2(!m_clock->overran(), "a run did not end by itself: stopped after its time limit");
    }

    // Three adapters, three modules each, swapped one after another; the second module on the
    // second adapter refuses its write. That adapter's run stops at it and goes on with the next;
    // the other two never notice.
    void one_refusal_stops_only_its_adapter()
    {
        std::vector<std::unique_ptr<Adapter>> adapters;
        adapters.push_back(adapter(QStringLiteral("COM7"), {{factory_at(9600), 9600}, {factory_at(9600), 9600},
                                                             {factory_at(9600), 9600}}));
        adapters.push_back(adapter(QStringLiteral("COM8"), {{factory_at(19200), 19200},
                                                             {factory_at(19200), 19200, true},
                                                             {factory_at(19200), 19200}}));
        adapters.push_back(adapter(QStringLiteral("COM9"), {{factory_at(38400), 38400},
                                                             {with_rate_code(group(false).at(1).params, *baud_code(9600)), 9600},
                                                             {factory_at(38400), 38400}}));
        sim::SimPorts sims({}, *m_clock);
        PortStates states(sims.access());
        const std::vector<PortRunEnd> ends = run_all(adapters, sims, states, false, {3, 2, 3});
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(adapters[0]->outcomes, (QStringList{"done 1", "done 2", "done 3"}));
        QCOMPARE(adapters[1]->outcomes, (QStringList{"done 1", "failed", "done 2"}));
        QCOMPARE(adapters[2]->outcomes, (QStringList{"done 1", "held 2", "done 3"}));
        for (size_t i = 0; i < adapters.size(); ++i) {
            const Adapter &a = *adapters[i];
            QCOMPARE(ends[i].port, a.port);
            QVERIFY2(ends[i].result, qPrintable(ends[i].failure ? ends[i].failure->message : QString()));
            for (int m = 0; m < a.outcomes.size(); ++m) {
                if (a.outcomes[m] == QLatin1String("failed")) {
                    QVERIFY2(!holds_node(a.after[m], group(false).at(1).params), qPrintable(describe(a.after[m])));
                    continue;
                }
                // Every module counted holds the receiver's settings at its own serial rate.
                QVERIFY2(holds_node(a.after[m], group(false).at(1).params), qPrintable(describe(a.after[m])));
                QCOMPARE(a.after[m].buad, baud_code(a.modules[size_t(m)].baud));
            }
            // Each port's state learned that port's rate, not another's.
            QCOMPARE(states.of(a.port)->preferred_baud(), std::optional<int>(a.modules.back().baud));
        }
    }

    // Modules on every adapter that follow each reply with a line of their own, at its own time or
    // landing 1 ms after the next command: no late line answers a probe or makes a module arrive on
    // any adapter, and every run counts what it would without such lines.
    void late_lines_on_every_adapter_data()
    {
        QTest::addColumn<QByteArray>("late_line");
        QTest::addColumn<bool>("landing");
        QTest::newRow("OK 0.3 s late") << QByteArray("OK\r\n") << false;
        QTest::newRow("ERROR 0.3 s late, landing 1 ms after the next command") << QByteArray("ERROR\r\n") << true;
    }
    void late_lines_on_every_adapter()
    {
        QFETCH(QByteArray, late_line);
        QFETCH(bool, landing);
        std::vector<std::unique_ptr<Adapter>> adapters;
        for (const char *port : {"COM7", "COM8", "COM9"}) {
            adapters.push_back(
                adapter(QString::fromLatin1(port), {{factory_at(9600), 9600}, {factory_at(19200), 19200}}));
            sim::Behaviour &b = adapters.back()->line.behaviour();
            b.reply_latency = 0.02;
            b.late_line = late_line;
            b.late_gap = 0.3;
            if (landing)
                b.late_line_lands = 0.001;
        }
        sim::SimPorts sims({}, *m_clock);
        PortStates states(sims.access());
        const std::vector<PortRunEnd> ends = run_all(adapters, sims, states, false, {2, 2, 2});
        if (QTest::currentTestFailed())
            return;
        for (size_t i = 0; i < adapters.size(); ++i) {
            QVERIFY2(ends[i].result, qPrintable(ends[i].failure ? ends[i].failure->message : QString()));
            QCOMPARE(adapters[i]->outcomes, (QStringList{"done 1", "done 2"}));
            for (const ModuleParams &after : adapters[i]->after)
                QVERIFY2(holds_node(after, group(false).at(1).params), qPrintable(describe(after)));
        }
    }

    // Encrypted receivers on three adapters at once. Each first module carries a radio password
    // that only the shared cache knows (one another run remembered); while one run proves its
    // module's password from the cache, the others remember the group's. Every module ends with
    // the group's password, and the cache holds each password once.
    void shared_password_cache_under_runs_at_once()
    {
        const QStringList own{QStringLiteral("c0ffee01"), QStringLiteral("c0ffee02"), QStringLiteral("c0ffee03")};
        sim::SimPorts sims({}, *m_clock);
        PortStates states(sims.access());
        for (const QString &pw : own)
            states.passwords().remember(pw);
        std::vector<std::unique_ptr<Adapter>> adapters;
        const QStringList ports{QStringLiteral("COM7"), QStringLiteral("COM8"), QStringLiteral("COM9")};
        for (int i = 0; i < 3; ++i) {
            std::vector<Module> modules;
            modules.push_back({factory_at(9600), 9600, false, own[i]});
            for (int m = 0; m < 3; ++m)
                modules.push_back({factory_at(9600), 9600, false, std::nullopt});
            adapters.push_back(adapter(ports[i], std::move(modules)));
        }
        const std::vector<PortRunEnd> ends = run_all(adapters, sims, states, true, {4, 4, 4});
        if (QTest::currentTestFailed())
            return;

        const QString target = pair_password(7);
        for (size_t i = 0; i < adapters.size(); ++i) {
            QVERIFY2(ends[i].result, qPrintable(ends[i].failure ? ends[i].failure->message : QString()));
            QCOMPARE(adapters[i]->outcomes, (QStringList{"done 1", "done 2", "done 3", "done 4"}));
            QCOMPARE(adapters[i]->passwords, QStringList(4, target));
        }
        const QStringList recent = states.passwords().recent();
        QCOMPARE(recent.value(0), target);
        QCOMPARE(QSet<QString>(recent.begin(), recent.end()).size(), recent.size());
        for (const QString &pw : own)
            QVERIFY2(recent.contains(pw), qPrintable(recent.join(QLatin1Char(' '))));
    }

    // Runs that would share a port or a port's state are refused before any starts.
    void runs_never_share_a_port_or_state_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<std::vector<int>>("states"); // which state each run gets
        QTest::addColumn<bool>("refused");

        QTest::newRow("three ports, three states") << QStringList{"COM7", "COM8", "COM9"} << std::vector<int>{0, 1, 2}
                                                   << false;
        QTest::newRow("one port twice") << QStringList{"COM7", "COM8", "COM7"} << std::vector<int>{0, 1, 2} << true;
        QTest::newRow("one port twice, spelled with a space") << QStringList{"COM7", " COM7 "}
                                                              << std::vector<int>{0, 1} << true;
        QTest::newRow("one state on two ports") << QStringList{"COM7", "COM8"} << std::vector<int>{0, 0} << true;
        QTest::newRow("a run without a state") << QStringList{"COM7", "COM8"} << std::vector<int>{0, -1} << true;
        QTest::newRow("a run without a port") << QStringList{"COM7", ""} << std::vector<int>{0, 1} << true;
    }

    void runs_never_share_a_port_or_state()
    {
        QFETCH(QStringList, ports);
        QFETCH(std::vector<int>, states);
        QFETCH(bool, refused);

        std::vector<std::shared_ptr<PortState>> made{std::make_shared<PortState>(), std::make_shared<PortState>(),
                                                     std::make_shared<PortState>()};
        std::atomic<int> called{0};
        const Flow counting{FlowKind::read, [&](const FlowArgs &, const Progress &, AbortEvent *) {
                                ++called;
                                return FlowResult{};
                            }};
        std::vector<PortRun> runs;
        for (int i = 0; i < ports.size(); ++i) {
            PortRun r;
            r.args.port = ports[i];
            if (states[size_t(i)] >= 0)
                r.args.state = made[size_t(states[size_t(i)])];
            runs.push_back(std::move(r));
        }
        try {
            Runner runner;
            PortRuns all(runner, counting, std::move(runs), &m_abort);
            QVERIFY(all.start());
            QVERIFY(all.wait_for(10'000));
            QVERIFY(!refused);
            QCOMPARE(called.load(), int(ports.size()));
        } catch (const std::invalid_argument &) {
            QVERIFY(refused);
            QCOMPARE(called.load(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TstPortsAtOnce)
#include "tst_ports_at_once.moc"
