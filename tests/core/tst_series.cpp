// Continuous writing against the in-process module simulator on virtual time: modules are taken
// off the adapter and others put in from the mode's own steps, as an installer would swap them.
// A run that does not end by itself is stopped after a few minutes of its own time and fails its
// test with a message.

#include "continuous.h"
#include "flow_fixture.h"
#include "flows.h"
#include "membership.h"
#include "plans.h"
#include "sim_module.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Channel 1, pairing code 7, standard distance: the master, then the receivers.
Plan group(bool encrypted = false) { return plan_p2mp(1, 7, QStringLiteral("std"), encrypted); }
ModuleParams receiver() { return group().at(1).params; }
ModuleParams master() { return group().at(0).params; }

// Longer than any run of these tests takes by itself.
constexpr double RUN_LIMIT = 300;     // seconds of the run's own (virtual) time
constexpr double RUN_LIMIT_REAL = 20; // seconds of the test's time

// One module an installer plugs in: what it holds, its serial rate, whether it refuses writes.
struct Module {
    ModuleParams params;
    int baud = 9600;
    bool rejects = false;
};

// Plays the installer: takes the module off once the mode is through with it, and puts the next
// one in `gap` seconds later, or, with no gap given, once the mode has seen the line empty. Runs
// inside the mode's own thread; tick() is called from the clock's pauses.
struct Installer {
    sim::SimModule &line;
    std::vector<Module> modules;
    Clock &clock;
    std::optional<double> gap;
    size_t plugged = 0;
    std::optional<double> next_at;
    QStringList outcomes;      // "done 1", "held 2", "failed", "conflict", "aborted"
    QList<int> writes;         // write commands each module received
    QList<ModuleParams> after; // what each module held when the mode was through with it
    QList<bool> arrived;       // each module's outcome carried the moment it was seen arriving
    QList<SeriesStep> steps;
    // What the host sent from a module's arrival to its outcome at another rate than the module's.
    QStringList off_rate;
    std::optional<qsizetype> arrived_at; // the host log's length at the last arrival
    std::function<void(const SeriesEvent &)> also;
    bool keep_asked = false; // a module asked about stays on the adapter

    void put(size_t i)
    {
        line.put_in(modules[i].params, modules[i].baud);
        line.behaviour().reject_writes = modules[i].rejects;
        line.clear_commands();
        plugged = i;
    }

    void tick()
    {
        if (next_at && clock.now() >= *next_at) {
            next_at.reset();
            put(plugged + 1);
        }
    }

    void on(const SeriesEvent &e)
    {
        steps << e.step;
        if (also)
            also(e);
        switch (e.step) {
        case SeriesStep::arrived:
            arrived_at = line.host_log().size();
            break;
        case SeriesStep::done:
        case SeriesStep::held:
        case SeriesStep::failed: {
            QString o = e.step == SeriesStep::done   ? QStringLiteral("done %1").arg(e.count)
                        : e.step == SeriesStep::held ? QStringLiteral("held %1").arg(e.count)
                                                     : QStringLiteral("failed");
            if (e.failure && e.failure->kind == FailKind::conflict)
                o = QStringLiteral("conflict");
            if (e.failure && e.failure->kind == FailKind::aborted)
                o = QStringLiteral("aborted");
            outcomes << o;
            writes << static_cast<int>(line.commands().filter(QStringLiteral("AT+WRIT=")).size());
            after << line.params();
            arrived << e.arrived.has_value();
            if (arrived_at) {
                const QString rate = QStringLiteral("%1 ").arg(modules[plugged].baud);
                for (const QString &sent : line.host_log().mid(*arrived_at))
                    if (!sent.startsWith(rate))
                        off_rate << sent;
                arrived_at.reset();
            }
            if (keep_asked && o == QLatin1String("conflict"))
                break;
            line.take_away();
            if (gap && plugged + 1 < modules.size())
                next_at = clock.now() + *gap;
            break;
        }
        case SeriesStep::gone:
            if (!gap && plugged + 1 < modules.size())
                put(plugged + 1);
            break;
        default:
            break;
        }
    }
};

FlowArgs receiver_args(std::optional<int> count, Installer &installer, bool encrypted = false)
{
    FlowArgs a;
    a.port = PORT;
    a.params = group(encrypted).at(1).params;
    a.others = {{group(encrypted).at(0).name, group(encrypted).at(0).params}};
    if (encrypted)
        a.password = pair_password(7);
    a.count = count;
    a.on_series = [&installer](const SeriesEvent &e) { installer.on(e); };
    return a;
}

ModuleParams factory_at(int baud)
{
    ModuleParams p = DEFAULTS();
    p.buad = *baud_code(baud);
    return p;
}

struct Outcome {
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Module>)
Q_DECLARE_METATYPE(tavimor::ModuleParams)
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestSeries : public QObject, private FlowSuite {
    Q_OBJECT

    AbortEvent m_abort;
    std::shared_ptr<PortState> m_state; // the port's, of the last run

    // Runs the mode to its end on the ports `access` reaches; the installer's swaps happen as the
    // run's time goes by.
    Outcome run(FlowArgs args, const LinkAccess &access, Installer *installer = nullptr,
                const Progress &progress = noop)
    {
        m_state = std::make_shared<PortState>(access);
        args.state = m_state;
        m_clock->stop_after(RUN_LIMIT, RUN_LIMIT_REAL, m_abort);
        if (installer) {
            m_clock->on_sleep = [installer] { installer->tick(); };
            m_clock->on_wait = [installer](double) { installer->tick(); };
        }
        Outcome o;
        try {
            o.result = flow_series().fn(args, progress, &m_abort);
        } catch (...) {
            o.failure = failure_of(std::current_exception());
        }
        return o;
    }

    // Checks what every run with an installer leaves behind.
    static void check_counted(const Installer &installer)
    {
        for (int i = 0; i < installer.outcomes.size(); ++i) {
            if (!installer.outcomes[i].startsWith(QLatin1String("done"))
                && !installer.outcomes[i].startsWith(QLatin1String("held")))
                continue;
            // Every module counted holds the receiver's settings at its own serial rate.
            QVERIFY2(holds_node(installer.after[i], receiver()), qPrintable(describe(installer.after[i])));
            QCOMPARE(installer.after[i].buad, baud_code(installer.modules[static_cast<size_t>(i)].baud));
        }
        // A module is written on the link its probe found it on: nothing in between at another rate.
        QVERIFY2(installer.off_rate.isEmpty(), qPrintable(installer.off_rate.join(QLatin1Char('|'))));
        // The module there at the start was not seen arriving; every later one was.
        QList<bool> seen_arriving{false};
        while (seen_arriving.size() < installer.outcomes.size())
            seen_arriving << true;
        QCOMPARE(installer.arrived, seen_arriving);
    }

private slots:
    void init()
    {
        reset_state();
        m_abort.clear();
    }
    void cleanup()
    {
        QVERIFY2(!m_clock->overran(), "the run did not end by itself: stopped after its time limit");
    }

    // The next module goes in once the mode has seen the line empty.
    // What the page and the command line say of a module whose write failed: never "not written"
    // once a command that changes it went out.
    void failed_module_text_data()
    {
        QTest::addColumn<int>("changed"); // Changed
        QTest::addColumn<QString>("begins");
        QTest::newRow("refused before anything changed") << int(Changed::nothing) << QStringLiteral("❌ 這台沒寫成：");
        QTest::newRow("the read-back differed") << int(Changed::params)
                                                << QStringLiteral("⚠ 這台可能已經寫入，但沒能確認：");
    }
    void failed_module_text()
    {
        QFETCH(int, changed);
        QFETCH(QString, begins);
        SeriesEvent e{};
        e.step = SeriesStep::failed;
        e.failure = Failure{FailKind::failed, static_cast<Changed>(changed), QStringLiteral("寫入後回讀不一致")};
        const QString text = series_text(e);
        QVERIFY2(text.startsWith(begins + QStringLiteral("寫入後回讀不一致")), qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("沒寫成")), changed == int(Changed::nothing));
    }

    void modules_in_a_row_data()
    {
        QTest::addColumn<std::vector<Module>>("modules");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QList<int>>("writes");

        QTest::newRow("three receivers at three rates")
            << std::vector<Module>{{factory_at(9600), 9600}, {factory_at(19200), 19200}, {factory_at(38400), 38400}}
            << 3 << QStringList{"done 1", "done 2", "done 3"} << QList<int>{1, 1, 1};
        QTest::newRow("a receiver already written is counted, not written")
            << std::vector<Module>{{factory_at(9600), 9600}, {receiver(), 9600}, {factory_at(9600), 9600}} << 3
            << QStringList{"done 1", "held 2", "done 3"} << QList<int>{1, 0, 1};
        QTest::newRow("the receiver's values in another serial format are written")
            << std::vector<Module>{{factory_at(9600), 9600}, {with_serial(receiver(), 3, 0), 9600}} << 2
            << QStringList{"done 1", "done 2"} << QList<int>{1, 1};
        QTest::newRow("a refused write stops at that module; the next one resumes")
            << std::vector<Module>{{factory_at(9600), 9600}, {factory_at(9600), 9600, true}, {factory_at(9600), 9600}}
            << 2 << QStringList{"done 1", "failed", "done 2"} << QList<int>{1, 2, 1};
    }

    void modules_in_a_row()
    {
        QFETCH(std::vector<Module>, modules);
        QFETCH(int, count);
        QFETCH(QStringList, outcomes);
        QFETCH(QList<int>, writes);

        sim::SimModule line;
        Installer installer{line, modules, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);

        const Outcome o = run(receiver_args(count, installer), sims.access(), &installer);

        QVERIFY2(o.result, qPrintable(o.failure->message));
        QCOMPARE(installer.outcomes, outcomes);
        QCOMPARE(installer.writes, writes);
        QCOMPARE(sims.open_now(), 0);
        check_counted(installer);
        QCOMPARE(o.result->baud, modules.back().baud);
        // The next press on this port scans the rate the last module answered at first.
        QCOMPARE(m_state->preferred_baud(), std::optional<int>(modules.back().baud));
    }

    // A module at a slow rate is heard by a probe at that rate: at 1200 bps "+++" takes 25 ms to
    // reach the module and "Entered setup" (13 bytes) 108 ms to come back, 163 ms with the module's
    // 30 ms; the probe listens for the time the bytes take at the rate it probes.
    void module_at_a_slow_rate_is_heard()
    {
        sim::SimModule line;
        line.behaviour().reply_latency = 0.03;
        Installer installer{line, {{factory_at(9600), 9600}, {factory_at(1200), 1200}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);

        const Outcome o = run(receiver_args(2, installer), sims.access(), &installer);

        QVERIFY2(o.result, qPrintable(o.failure->message));
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "done 2"}));
        check_counted(installer);
    }

    // Modules that follow every reply with a line of their own, at its own time or landing 1 ms
    // after the next command goes out (a probe's "+++" too): a late line never answers "+++" and
    // never makes a module arrive; the run counts and writes what it does without such lines.
    void late_lines_change_nothing_data()
    {
        QTest::addColumn<QByteArray>("late_line");
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("landing");
        for (const QByteArray &line : {QByteArray("OK\r\n"), QByteArray("ERROR\r\n")})
            for (int ms : {45, 300, 600})
                for (bool landing : {false, true})
                    QTest::addRow("%s %d ms late%s", line.trimmed().constData(), ms,
                                  landing ? ", landing 1 ms after the next command" : "")
                        << line << ms / 1000.0 << landing;
    }

    void late_lines_change_nothing()
    {
        QFETCH(QByteArray, late_line);
        QFETCH(double, gap);
        QFETCH(bool, landing);
        sim::SimModule line;
        sim::Behaviour &b = line.behaviour();
        b.reply_latency = 0.02;
        b.late_line = late_line;
        b.late_gap = gap;
        if (landing)
            b.late_line_lands = 0.001;
        Installer installer{
            line, {{factory_at(9600), 9600}, {factory_at(19200), 19200}, {receiver(), 9600}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);

        const Outcome o = run(receiver_args(3, installer), sims.access(), &installer);

        QVERIFY2(o.result, qPrintable(o.failure->message));
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "done 2", "held 3"}));
        QCOMPARE(installer.writes, (QList<int>{1, 1, 0}));
        check_counted(installer);
        QCOMPARE(sims.open_now(), 0);
    }

    // Modules swapped by hand: the next one goes in `gap` seconds after the last was taken off,
    // however the mode's probes fall.
    void swapped_by_hand_data()
    {
        QTest::addColumn<std::vector<Module>>("modules");
        QTest::addColumn<double>("gap");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<bool>("silent_between"); // whether the mode saw the line empty

        const std::vector<Module> same_rate{{factory_at(9600), 9600}, {factory_at(9600), 9600}, {factory_at(9600), 9600}};
        QTest::newRow("one second, the same rate") << same_rate << 1.0 << QStringList{"done 1", "done 2", "done 3"}
                                                   << true;
        QTest::newRow("one second, other rates")
            << std::vector<Module>{{factory_at(9600), 9600}, {factory_at(38400), 38400}, {factory_at(1200), 1200}}
            << 1.0 << QStringList{"done 1", "done 2", "done 3"} << true;
        QTest::newRow("faster than a probe: told apart by its values")
            << same_rate << 0.1 << QStringList{"done 1", "done 2", "done 3"} << false;
        QTest::newRow("one second, a receiver already written at another rate")
            << std::vector<Module>{{factory_at(9600), 9600}, {with_rate_code(receiver(), 4), 19200}} << 1.0
            << QStringList{"done 1", "held 2"} << true;
        QTest::newRow("faster than a probe, after a refused write")
            << std::vector<Module>{{factory_at(9600), 9600}, {factory_at(9600), 9600, true}, {distinct_params(), 9600}}
            << 0.1 << QStringList{"done 1", "failed", "conflict"} << false;
    }

    void swapped_by_hand()
    {
        QFETCH(std::vector<Module>, modules);
        QFETCH(double, gap);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, silent_between);

        sim::SimModule line;
        Installer installer{line, modules, *m_clock, gap};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        FlowArgs args = receiver_args(std::nullopt, installer);
        installer.also = [&](const SeriesEvent &e) {
            const bool last = installer.plugged + 1 == installer.modules.size();
            if (last && (e.step == SeriesStep::done || e.step == SeriesStep::held))
                m_abort.set();
        };

        const Outcome o = run(args, sims.access(), &installer);

        QVERIFY(o.failure);
        QCOMPARE(installer.outcomes, outcomes);
        QCOMPARE(installer.steps.contains(SeriesStep::gone), silent_between);
        QCOMPARE(sims.open_now(), 0);
        check_counted(installer);
    }

    // A module that stays on the adapter is watched, once a second, and never written again.
    void module_left_plugged_is_written_once_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600") << 9600;
        QTest::newRow("57600") << 57600;
    }

    void module_left_plugged_is_written_once()
    {
        QFETCH(int, baud);
        sim::SimModule line(factory_at(baud), baud);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        auto plan = std::make_shared<FaultPlan>();
        QList<SeriesStep> steps;
        std::vector<double> probes; // when each "+++" went out after the write
        FlowArgs args;
        args.port = PORT;
        args.params = receiver();
        args.on_series = [&](const SeriesEvent &e) {
            steps << e.step;
            if (e.step == SeriesStep::done)
                line.clear_commands();
        };
        plan->script = [&](const QByteArray &sent) -> std::optional<QByteArray> {
            if (sent == "+++" && steps.contains(SeriesStep::done)) {
                probes.push_back(m_clock->now());
                if (probes.size() == 20)
                    m_abort.set();
            }
            return std::nullopt;
        };

        const Outcome o = run(args, with_faults(sims.access(), plan));

        QVERIFY(o.failure && o.failure->kind == FailKind::aborted);
        const QStringList after = line.commands();
        QVERIFY2(after.filter(QStringLiteral("AT+WRIT")).isEmpty(), qPrintable(after.join('|')));
        QCOMPARE(steps.count(SeriesStep::done), 1);
        QCOMPARE(steps.count(SeriesStep::arrived), 0);
        QCOMPARE(steps.count(SeriesStep::gone), 0);
        QVERIFY(!line.in_command_mode());
        QCOMPARE(sims.open_now(), 0);
        // About once a second, counted from the start of one probe to the start of the next.
        QCOMPARE(probes.size(), size_t(20));
        for (size_t i = 1; i < probes.size(); ++i)
            QVERIFY2(std::abs(probes[i] - probes[i - 1] - 1.0) < 0.05,
                     qPrintable(QStringLiteral("probe %1 came %2 s after the one before").arg(i).arg(probes[i] - probes[i - 1])));
    }

    // A module that stays but now and then does not answer "+++" as it should is still the same
    // module: neither counted again nor written again. Only two silent probes in a row count it
    // gone: anything heard between two silent ones shows it is still there.
    void module_that_stays_through_odd_replies_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies"); // served instead of the module's own, in turn
        const QByteArray silence;
        const QByteArray error("ERROR\r\n");
        const QByteArray radio("\x01\x03\x02\x00\x1a\x79\x8c", 7);
        QTest::newRow("one probe unanswered") << QList<QByteArray>{silence};
        QTest::newRow("answered with something else") << QList<QByteArray>{error, error, error};
        QTest::newRow("answered with radio data") << QList<QByteArray>{radio, radio, radio};
        QTest::newRow("unanswered and answered with something else by turns")
            << QList<QByteArray>{silence, error, silence, error, silence};
    }

    void module_that_stays_through_odd_replies()
    {
        QFETCH(QList<QByteArray>, replies);
        sim::SimModule line;
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        auto plan = std::make_shared<FaultPlan>();
        Installer installer{line, {{factory_at(9600), 9600}}, *m_clock};
        installer.put(0);
        FlowArgs args = receiver_args(std::nullopt, installer);
        args.on_series = [&](const SeriesEvent &e) { installer.steps << e.step; };
        int probes = 0; // at the module's rate, after its write
        int after = 0;  // of those, once every odd reply was served
        plan->script = [&](const QByteArray &sent) -> std::optional<QByteArray> {
            if (sent != "+++" || !installer.steps.contains(SeriesStep::done) || plan->writes.back().first != 9600)
                return std::nullopt;
            // The third probe after the write and the ones right after it at the module's rate.
            if (++probes >= 3 && !replies.isEmpty())
                return replies.takeFirst();
            if (replies.isEmpty() && ++after == 4)
                m_abort.set();
            return std::nullopt;
        };

        const Outcome o = run(args, with_faults(sims.access(), plan));

        QVERIFY(o.failure && o.failure->kind == FailKind::aborted);
        QVERIFY(replies.isEmpty()); // the odd replies were served
        QCOMPARE(installer.steps.count(SeriesStep::done), 1);
        QCOMPARE(installer.steps.count(SeriesStep::held), 0);
        QCOMPARE(installer.steps.count(SeriesStep::gone), 0);
        QCOMPARE(line.commands().filter(QStringLiteral("AT+WRIT")).size(), 1);
    }

    // A module taken off the adapter is counted gone after two silent probes at its rate, about
    // two seconds after it left.
    void gone_after_two_silent_probes()
    {
        sim::SimModule line;
        Installer installer{line, {{factory_at(9600), 9600}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        auto plan = std::make_shared<FaultPlan>();
        std::optional<size_t> left_at; // how much had been written when the module was taken off
        int probes = -1;
        installer.also = [&](const SeriesEvent &e) {
            if (e.step == SeriesStep::done)
                left_at = plan->writes.size();
            if (e.step == SeriesStep::gone) {
                probes = static_cast<int>(std::count_if(plan->writes.begin() + static_cast<std::ptrdiff_t>(*left_at),
                                                        plan->writes.end(), [](const auto &w) {
                                                            return w.first == 9600 && w.second == "+++";
                                                        }));
                m_abort.set();
            }
        };

        const Outcome o = run(receiver_args(std::nullopt, installer), with_faults(sims.access(), plan), &installer);

        QVERIFY(o.failure && o.failure->kind == FailKind::aborted);
        QCOMPARE(probes, 2);
    }

    // A module whose write failed before it could be read whole (its values unknown) and that stays
    // on the adapter is the same module: the probes that find it there do not write it again.
    void module_with_unknown_values_is_not_written_again()
    {
        sim::SimModule line;
        sim::Behaviour &b = line.behaviour();
        b.no_read_record = b.no_query_block = true;
        b.silent_queries = QStringList{"RELY"};
        line.set_params(factory_at(9600));
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        QList<SeriesStep> steps;
        FlowArgs args;
        args.port = PORT;
        args.params = receiver();
        args.on_series = [&](const SeriesEvent &e) { steps << e.step; };
        int probes = 0;
        auto plan = std::make_shared<FaultPlan>();
        plan->script = [&](const QByteArray &sent) -> std::optional<QByteArray> {
            if (sent == "+++" && steps.contains(SeriesStep::failed) && ++probes == 6)
                m_abort.set();
            return std::nullopt;
        };

        const Outcome o = run(args, with_faults(sims.access(), plan));

        QVERIFY(o.failure && o.failure->kind == FailKind::aborted);
        QCOMPARE(steps.count(SeriesStep::failed), 1);
        QCOMPARE(steps.count(SeriesStep::arrived), 0);
        QVERIFY(line.commands().filter(QStringLiteral("AT+WRIT")).isEmpty());
    }

    // The module is unplugged right after it answered a probe's "+++": the probe's read finds the
    // line silent and the watch goes on at once, without the long read-out meant for a module
    // that is there but gives no record; the module put in a second later is written.
    void unplugged_between_answer_and_read()
    {
        sim::SimModule line;
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        auto plan = std::make_shared<FaultPlan>();
        QList<SeriesStep> steps;
        FlowArgs args;
        args.port = PORT;
        args.params = receiver();
        args.count = 2;
        args.on_series = [&](const SeriesEvent &e) { steps << e.step; };
        int reads = 0;
        std::optional<double> put_at;
        QStringList sent_after; // what went out once the module was taken away
        plan->script = [&](const QByteArray &sent) -> std::optional<QByteArray> {
            if (reads >= 3)
                sent_after << QString::fromLatin1(sent).trimmed();
            if (!steps.contains(SeriesStep::done) || !sent.startsWith("AT+READ") || ++reads != 3)
                return std::nullopt;
            line.take_away();
            put_at = m_clock->now() + 1.0;
            return QByteArray(); // the record never comes
        };
        const auto tick = [&] {
            if (put_at && m_clock->now() >= *put_at) {
                put_at.reset();
                line.put_in(factory_at(19200), 19200);
            }
        };
        m_clock->on_sleep = tick;
        m_clock->on_wait = [&](double) { tick(); };

        const Outcome o = run(args, with_faults(sims.access(), plan));

        QVERIFY2(o.result, qPrintable(o.failure->message));
        QCOMPARE(steps.count(SeriesStep::done), 2);
        // Every module here gives the one-line record: nothing asks for the slow fall-backs.
        QVERIFY2(sent_after.filter(QStringLiteral("AT+QUEY")).isEmpty(), qPrintable(sent_after.join('|')));
        QVERIFY2(sent_after.filter(QStringLiteral("=?")).isEmpty(), qPrintable(sent_after.join('|')));
        QVERIFY(holds_node(line.params(), receiver()));
        QCOMPARE(line.params().buad, baud_code(19200));
        QCOMPARE(sims.open_now(), 0);
    }

    // A module holding the master's role, or another group's settings, is the question a single
    // press asks: the run ends there, with nothing written on that module.
    void module_of_another_role_stops_the_mode_data()
    {
        QTest::addColumn<ModuleParams>("held");
        QTest::newRow("the master of this group") << master();
        QTest::newRow("a module of another group") << distinct_params();
    }

    void module_of_another_role_stops_the_mode()
    {
        QFETCH(ModuleParams, held);
        sim::SimModule line;
        Installer installer{line, {{factory_at(9600), 9600}, {held, 9600}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        Recorder rec(*m_clock);

        const Outcome o = run(receiver_args(std::nullopt, installer), sims.access(), &installer, rec.sink());

        QVERIFY(o.failure);
        QCOMPARE(o.failure->kind, FailKind::conflict);
        QVERIFY(o.failure->readout.has_value());
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "conflict"}));
        QCOMPARE(installer.writes, (QList<int>{1, 0}));
        QVERIFY2(holds_node(installer.after[1], held), qPrintable(describe(installer.after[1])));
        QCOMPARE(sims.open_now(), 0);
        // The run has ended: nothing says it goes on by itself.
        QCOMPARE(rec.lines.filter(QStringLiteral("就會繼續")), QStringList());
    }

    // With answers given on the page (several adapters at once), a module of another role is asked
    // about and waited on: once it leaves, the question is withdrawn and the next module written;
    // told to overwrite it, the run writes that very module; told not to, it stays as it is.
    void a_question_waits_on_its_module_data()
    {
        QTest::addColumn<QString>("answer"); // "none" (the module is swapped), "overwrite", "no"
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QList<int>>("writes");
        QTest::newRow("swapped for the next") << "none" << QStringList{"done 1", "conflict", "done 2"} << QList<int>{1, 0, 1};
        QTest::newRow("overwritten") << "overwrite" << QStringList{"done 1", "conflict", "done 2"} << QList<int>{1, 0, 1};
        QTest::newRow("not overwritten") << "no" << QStringList{"done 1", "conflict"} << QList<int>{1, 0};
    }

    void a_question_waits_on_its_module()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, outcomes);
        QFETCH(QList<int>, writes);
        sim::SimModule line;
        Installer installer{line, {{factory_at(9600), 9600}, {master(), 9600}, {factory_at(9600), 9600}}, *m_clock};
        installer.put(0);
        installer.keep_asked = answer != QLatin1String("none");
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        SeriesAnswers answers;
        FlowArgs args = receiver_args(2, installer);
        args.answers = std::shared_ptr<SeriesAnswers>(&answers, [](SeriesAnswers *) {});
        int probes_after = -1; // pauses of the watch since the question, when nothing is overwritten
        installer.also = [&](const SeriesEvent &e) {
            if (e.step != SeriesStep::failed || !e.failure || e.failure->kind != FailKind::conflict)
                return;
            QVERIFY(e.failure->question.has_value());
            if (answer == QLatin1String("overwrite"))
                answers.overwrite(PORT);
            else if (answer == QLatin1String("no"))
                probes_after = 0;
        };
        m_clock->on_wait = [&](double) {
            installer.tick();
            if (probes_after >= 0 && ++probes_after == 10)
                m_abort.set(); // the installer gives up waiting: the module was left alone
        };
        m_clock->on_sleep = [&] { installer.tick(); };
        Recorder rec(*m_clock);

        const Outcome o = run(args, sims.access(), nullptr, rec.sink());

        QCOMPARE(installer.outcomes, outcomes);
        QCOMPARE(installer.writes, writes);
        // The module asked about was written only when the answer said so.
        QCOMPARE(holds_node(line.params(), receiver()), answer != QLatin1String("no"));
        if (answer == QLatin1String("none")) {
            QVERIFY(holds_node(installer.after[1], master()));
            QVERIFY(installer.steps.contains(SeriesStep::gone));
        }
        QCOMPARE(o.failure.has_value(), answer == QLatin1String("no"));
        if (o.failure)
            QCOMPARE(o.failure->kind, FailKind::aborted);
        // The question is said once, as a question; the run did not end at it.
        QCOMPARE(rec.lines.filter(QStringLiteral("（等回答，或換上下一台）")).size(), 1);
        QCOMPARE(rec.lines.filter(QStringLiteral("已停止在這台")), QStringList());
        QCOMPARE(sims.open_now(), 0);
        QVERIFY(!answers.take_overwrite(PORT)); // nothing left over for a later module
    }

    void confirmed_run_overwrites_only_the_first_module()
    {
        sim::SimModule line;
        Installer installer{line, {{master(), 9600}, {master(), 9600}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        FlowArgs args = receiver_args(std::nullopt, installer);
        args.force = true;
        ModuleParams warned = master();
        warned.buad = 3;
        args.warned = warned;

        const Outcome o = run(args, sims.access(), &installer);

        QVERIFY(o.failure && o.failure->kind == FailKind::conflict);
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "conflict"}));
        QVERIFY(holds_node(installer.after[0], receiver()));
        QVERIFY(holds_node(installer.after[1], master()));
    }

    void abort_ends_the_mode_data()
    {
        QTest::addColumn<bool>("during_write");
        QTest::newRow("while waiting for the next module") << false;
        QTest::newRow("while the next module is being written") << true;
    }

    void abort_ends_the_mode()
    {
        QFETCH(bool, during_write);
        sim::SimModule line;
        Installer installer{line, {{factory_at(9600), 9600}, {factory_at(19200), 19200}}, *m_clock};
        installer.put(0);
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        bool armed = false;
        installer.also = [&](const SeriesEvent &e) {
            if (!during_write && e.step == SeriesStep::waiting)
                m_abort.set();
            if (during_write && e.step == SeriesStep::writing && e.count == 1)
                armed = true;
        };
        Recorder rec(*m_clock);
        // The pause after the restart: the write command has gone out.
        m_clock->on_wait = [&](double seconds) {
            if (armed && seconds == REST_WAIT)
                m_abort.set();
        };

        const Outcome o = run(receiver_args(std::nullopt, installer), sims.access(), nullptr, rec.sink());

        QVERIFY(o.failure && o.failure->kind == FailKind::aborted);
        QCOMPARE(o.failure->maybe_written(), during_write);
        QCOMPARE(installer.outcomes,
                 during_write ? QStringList({"done 1", "aborted"}) : QStringList({"done 1"}));
        QCOMPARE(sims.open_now(), 0);
        QVERIFY(!line.in_command_mode());
        QCOMPARE(rec.lines.filter(QStringLiteral("就會繼續")), QStringList());
    }

    // The adapter pulled out and plugged back, while the mode waits, just as the next module
    // answers, or as its write starts (with encryption: while its radio password is proven, before
    // anything changes on it): silence while it is gone, then the next module is written,
    // encrypted or not, and no failure of an unforeseen kind is reported.
    void lost_adapter_counts_as_silence_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("when");
        QTest::newRow("while waiting") << false << "waiting";
        QTest::newRow("while waiting, encrypted") << true << "waiting";
        QTest::newRow("as the next module answers") << false << "answers";
        QTest::newRow("as the next module answers, encrypted") << true << "answers";
        QTest::newRow("as its write starts, encrypted") << true << "write";
    }

    void lost_adapter_counts_as_silence()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, when);
        sim::SimModule line;
        sim::SimPorts sims({{PORT, &line}}, *m_clock);
        auto plan = std::make_shared<FaultPlan>();
        plan->fault = Fault::unplug;
        Installer installer{line, {{factory_at(9600), 9600}, {factory_at(19200), 19200}}, *m_clock};
        installer.put(0);
        std::optional<double> back_at;
        const auto lose = [&] {
            plan->active = true;
            back_at = m_clock->now() + 3.0;
        };
        QList<SeriesEvent> failed;
        installer.also = [&](const SeriesEvent &e) {
            if (when == QLatin1String("waiting") && e.step == SeriesStep::gone)
                lose();
            if (e.step == SeriesStep::failed)
                failed << e;
        };
        // Lost with the first command that follows a "+++" the next module answered, or with the
        // first proof of a radio password on it.
        bool lost = false;
        plan->script = [&](const QByteArray &sent) -> std::optional<QByteArray> {
            const bool now = when == QLatin1String("answers") ? sent != "+++"
                             : when == QLatin1String("write") ? sent.startsWith("AT+VFPW")
                                                              : false;
            if (now && !lost && installer.plugged == 1) {
                lost = true;
                lose();
            }
            return std::nullopt;
        };

        m_clock->on_wait = [&](double) {
            if (back_at && m_clock->now() >= *back_at) {
                plan->active = false;
                back_at.reset();
            }
        };

        const Outcome o = run(receiver_args(2, installer, encrypted), with_faults(sims.access(), plan));

        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).failure.value_or(Failure{}).message));
        QVERIFY2(o.result, qPrintable(o.failure->message));
        QVERIFY(lost || when == QLatin1String("waiting"));
        QVERIFY(!plan->active);
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "done 2"}));
        QCOMPARE(line.params().uspw, encrypted ? 1 : 0);
        QCOMPARE(sims.open_now(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSeries)
#include "tst_series.moc"
