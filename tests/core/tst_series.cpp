// Continuous writing against the in-process module simulator on virtual time: modules are taken
// off the adapter and others put in from the mode's own steps, as an installer would swap them.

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
Plan group() { return plan_p2mp(1, 7, QStringLiteral("std")); }
ModuleParams receiver() { return group().at(1).params; }
ModuleParams master() { return group().at(0).params; }

// One module an installer plugs in: what it holds, its serial rate, whether it refuses writes.
struct Module {
    ModuleParams params;
    int baud = 9600;
    bool rejects = false;
};

// Plays the installer: takes the module off once the mode is through with it, and puts the next
// one in once the mode has seen the line empty. Runs inside the mode's own thread.
struct Installer {
    sim::SimModule &line;
    std::vector<Module> modules;
    size_t plugged = 0;
    QStringList outcomes;   // "done 1", "held 2", "failed", "conflict", "aborted"
    QList<int> writes;      // write commands each module received
    QList<ModuleParams> after; // what each module held when the mode was through with it
    QList<bool> arrived;       // each module's outcome carried the moment it was seen arriving
    std::function<void(const SeriesEvent &)> also;

    void put(size_t i)
    {
        line.put_in(modules[i].params, modules[i].baud);
        line.behaviour().reject_writes = modules[i].rejects;
        line.clear_commands();
        plugged = i;
    }

    void on(const SeriesEvent &e)
    {
        if (also)
            also(e);
        switch (e.step) {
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
            line.take_away();
            break;
        }
        case SeriesStep::gone:
            if (plugged + 1 < modules.size())
                put(plugged + 1);
            break;
        default:
            break;
        }
    }
};

FlowArgs receiver_args(std::optional<int> count, Installer &installer)
{
    FlowArgs a;
    a.port = PORT;
    a.params = receiver();
    a.others = {{group().at(0).name, master()}};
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

} // namespace

Q_DECLARE_METATYPE(std::vector<Module>)
Q_DECLARE_METATYPE(tavimor::ModuleParams)

class TestSeries : public QObject, private FlowSuite {
    Q_OBJECT

private slots:
    void init() { reset_state(); }
    void cleanup() { release_clock(); }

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
        Installer installer{line, modules};
        installer.put(0);
        sim::FactoryGuard guard({{PORT, &line}}, *m_clock);
        AbortEvent abort;

        const FlowResult last = flow_series().fn(receiver_args(count, installer), noop, &abort);

        QCOMPARE(installer.outcomes, outcomes);
        QCOMPARE(installer.writes, writes);
        QCOMPARE(guard.open_now(), 0);
        // The module there at the start was not seen arriving; every later one was.
        QList<bool> seen_arriving{false};
        while (seen_arriving.size() < installer.outcomes.size())
            seen_arriving << true;
        QCOMPARE(installer.arrived, seen_arriving);
        for (int i = 0; i < installer.outcomes.size(); ++i) {
            if (installer.outcomes[i] == QLatin1String("failed"))
                continue;
            // Every module counted holds the receiver's settings at its own serial rate.
            QVERIFY2(holds_node(installer.after[i], receiver()), qPrintable(describe(installer.after[i])));
            QCOMPARE(installer.after[i].buad, baud_code(modules[static_cast<size_t>(i)].baud));
        }
        QCOMPARE(last.baud, modules.back().baud);
    }

    // A module that stays on the adapter is watched, never written again, until the abort.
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
        Installer installer{line, {}};
        QList<SeriesStep> steps;
        sim::FactoryGuard guard({{PORT, &line}}, *m_clock);
        AbortEvent abort;
        FlowArgs args = receiver_args(std::nullopt, installer);
        args.on_series = [&](const SeriesEvent &e) {
            steps << e.step;
            if (e.step == SeriesStep::done)
                line.clear_commands();
        };
        int pauses = 0;
        m_clock->on_wait = [&](double) {
            if (++pauses == 30)
                abort.set();
        };
        const double start = m_clock->now();

        QVERIFY_THROWS_EXCEPTION(FlowAborted, flow_series().fn(args, noop, &abort));

        // Still probed all along, but never read or written again.
        QVERIFY(m_clock->now() - start > 20.0);
        const QStringList after = line.commands();
        QVERIFY(after.contains(QStringLiteral("+++")));
        QVERIFY2(after.filter(QStringLiteral("AT+WRIT")).isEmpty(), qPrintable(after.join('|')));
        QVERIFY2(after.filter(QStringLiteral("AT+READ")).isEmpty(), qPrintable(after.join('|')));
        QCOMPARE(steps.count(SeriesStep::done), 1);
        QCOMPARE(steps.count(SeriesStep::arrived), 0);
        QVERIFY(!line.in_command_mode());
        QCOMPARE(guard.open_now(), 0);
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
        Installer installer{line, {{factory_at(9600), 9600}, {held, 9600}}};
        installer.put(0);
        sim::FactoryGuard guard({{PORT, &line}}, *m_clock);
        AbortEvent abort;

        try {
            (void)flow_series().fn(receiver_args(std::nullopt, installer), noop, &abort);
            QFAIL("the mode went past a module of another role");
        } catch (const FlowError &e) {
            QCOMPARE(e.failure().kind, FailKind::conflict);
            QVERIFY(e.failure().readout.has_value());
        }
        QCOMPARE(installer.outcomes, (QStringList{"done 1", "conflict"}));
        QCOMPARE(installer.writes, (QList<int>{1, 0}));
        QVERIFY2(holds_node(installer.after[1], held), qPrintable(describe(installer.after[1])));
        QCOMPARE(guard.open_now(), 0);
    }

    void confirmed_run_overwrites_only_the_first_module()
    {
        sim::SimModule line;
        Installer installer{line, {{master(), 9600}, {master(), 9600}}};
        installer.put(0);
        sim::FactoryGuard guard({{PORT, &line}}, *m_clock);
        AbortEvent abort;
        FlowArgs args = receiver_args(std::nullopt, installer);
        args.force = true;
        ModuleParams warned = master();
        warned.buad = 3;
        args.warned = warned;

        QVERIFY_THROWS_EXCEPTION(FlowError, flow_series().fn(args, noop, &abort));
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
        Installer installer{line, {{factory_at(9600), 9600}, {factory_at(19200), 19200}}};
        installer.put(0);
        sim::FactoryGuard guard({{PORT, &line}}, *m_clock);
        AbortEvent abort;
        bool armed = false;
        installer.also = [&](const SeriesEvent &e) {
            if (!during_write && e.step == SeriesStep::waiting)
                abort.set();
            if (during_write && e.step == SeriesStep::writing && e.count == 1)
                armed = true;
        };
        // The pause after the restart: the write command has gone out.
        m_clock->on_wait = [&](double seconds) {
            if (armed && seconds == REST_WAIT)
                abort.set();
        };

        try {
            (void)flow_series().fn(receiver_args(std::nullopt, installer), noop, &abort);
            QFAIL("the mode did not end on abort");
        } catch (const FlowAborted &e) {
            QCOMPARE(e.maybe_written(), during_write);
        }
        QCOMPARE(installer.outcomes,
                 during_write ? QStringList({"done 1", "aborted"}) : QStringList({"done 1"}));
        QCOMPARE(guard.open_now(), 0);
        QVERIFY(!line.in_command_mode());
    }
};

QTEST_GUILESS_MAIN(TestSeries)
#include "tst_series.moc"
