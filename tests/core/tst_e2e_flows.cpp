// The flows end to end: the real serial port code against the module simulator served on a
// pseudo-terminal, on real time.

#include "clock.h"
#include "flow_fixture.h"
#include "flows.h"
#include "late_lines.h"
#include "password.h"
#include "plans.h"
#include "sim_module.h"

#include <QtTest>
#include <thread>

using namespace tavimor;
using namespace tavimor::testing;

class TstE2eFlows : public QObject {
    Q_OBJECT

private slots:
    // Real time: the flows open the pseudo-terminals as real ports, on the system clock.
    void read_finds_module_at_19200()
    {
        const ModuleParams held = with_rate_code(plan_p2p(3, 17, QStringLiteral("far"))[1].params, 4);
        sim::SimModule module(held, 19200);
        module.behaviour().rssi = -55;
        sim::PtyHost host(module);
        QStringList lines;
        PortState state;

        const FlowResult r = flow_read_info(host.device_path(), [&](const QString &l) { lines << l; }, nullptr, &state);
        QVERIFY(r.readout);
        ModuleParams expected = held;
        expected.rssi = -55;
        QCOMPARE(describe(*r.readout), describe(expected));
        QVERIFY(lines.contains(QStringLiteral("已連上模組（19200 bps）")));
        QCOMPARE(state.preferred_baud(), std::optional<int>(19200));
        QVERIFY(!module.in_command_mode());
    }

    void write_node_keeps_module_rate()
    {
        const Plan plan = plan_p2p(2, 5, QStringLiteral("std"));
        sim::SimModule module(DEFAULTS(), 19200);
        sim::PtyHost host(module);
        QStringList lines;

        // The true argument goes with keeping the module's rate: the plan's parameters arrive with
        // rate code 4 and the line stays at 19200. The burst test below passes false and ends at
        // 9600 with the plan's own code.
        const FlowResult r = flow_write_node(host.device_path(), plan[0].params, [&](const QString &l) { lines << l; },
                                             nullptr, std::nullopt, true, {{plan[1].name, plan[1].params}});
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(r.baud, std::optional<int>(19200));
        QCOMPARE(describe(module.params()), describe(with_rate_code(plan[0].params, 4)));
        QCOMPARE(module.serial_baud(), 19200);
        QVERIFY(lines.contains(QStringLiteral("保留這台原本的鮑率 19200 bps")));
        QVERIFY(lines.contains(QStringLiteral("回讀比對一致")));
    }

    void set_baud_reconnects_at_new_rate()
    {
        const ModuleParams held = plan_p2mp(1, 40, QStringLiteral("xfar"))[0].params;
        sim::SimModule module(held, 9600);
        sim::PtyHost host(module);

        const FlowResult r = flow_set_baud(host.device_path(), 115200);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(r.unchanged, std::optional<bool>(false));
        QCOMPARE(module.serial_baud(), 115200);
        // Apart from the rate code, now 7, the parameters must be what the module held before.
        QCOMPARE(describe(module.params()), describe(with_rate_code(held, 7)));
        // The read-back ran on the new rate.
        QVERIFY(module.host_log().contains(QStringLiteral("115200 AT+READ=<0000>")));
    }

    // The real port code meets an adapter that hands replies over in bursts 30 ms apart and a
    // module that follows every reply with a stray "OK" line 30 ms later.
    void bursts_and_late_lines_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("node write") << true;
    }
    void bursts_and_late_lines()
    {
        QFETCH(bool, write);
        const Plan plan = plan_p2p(2, 23, QStringLiteral("std"));
        const ModuleParams held = with_rate_code(plan[1].params, 4);
        sim::SimModule module(held, 19200);
        // Times are in seconds: a reply starts after 0.02, its bursts come 0.03 apart and the
        // stray line follows 0.03 later. These delays really elapse, as the links run on the
        // system clock.
        sim::Behaviour &b = module.behaviour();
        b.burst_gap = 0.03;
        b.late_line = "OK\r\n";
        b.late_gap = 0.03;
        b.reply_latency = 0.02;
        sim::PtyHost host(module);

        if (write) {
            const FlowResult r = flow_write_node(host.device_path(), plan[0].params, noop, nullptr, std::nullopt, false);
            QCOMPARE(r.verified, std::optional<bool>(true));
            QCOMPARE(describe(module.params()), describe(plan[0].params));
            QCOMPARE(module.serial_baud(), 9600);
        } else {
            const FlowResult r = flow_read_info(host.device_path());
            QVERIFY(r.readout);
            ModuleParams expected = held;
            // This test leaves the simulator's rssi alone, so the reading expected is -40 and not
            // the -55 set in the first test.
            expected.rssi = -40;
            QCOMPARE(describe(*r.readout), describe(expected));
        }
        QVERIFY(!module.in_command_mode());
    }

    // Each flow through the real port code against a module that follows every reply with a late
    // "OK" or "ERROR", also more than 0.35 s later: the same result and the same module as the
    // in-process run without that line.
    void late_lines_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("gap");
        const QByteArray ok("OK\r\n");
        const QByteArray error("ERROR\r\n");
        QTest::newRow("read, single queries with OK, OK 120 ms") << Which::read << Dialect::single_ok << ok << 0.12;
        QTest::newRow("read, single queries only, ERROR 450 ms") << Which::read << Dialect::single << error << 0.45;
        QTest::newRow("write node, MHz write refused, OK 80 ms")
            << Which::write_node << Dialect::mhz_write_refused << ok << 0.08;
        QTest::newRow("write node, MHz write refused, ERROR 500 ms")
            << Which::write_node << Dialect::mhz_write_refused << error << 0.5;
        QTest::newRow("set baud, QUEY block only, OK 180 ms") << Which::set_baud << Dialect::query_block << ok << 0.18;
        QTest::newRow("set id with encryption, READ record, OK 250 ms")
            << Which::set_id_encrypted << Dialect::read_record << ok << 0.25;
        QTest::newRow("set id with encryption, READ record, OK 600 ms")
            << Which::set_id_encrypted << Dialect::read_record << ok << 0.6;
        QTest::newRow("restore defaults, Hz frequencies, OK 45 ms") << Which::factory << Dialect::hz << ok << 0.045;
    }
    void late_lines()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(QByteArray, line);
        QFETCH(double, gap);
        const double latency = 0.02;
        const Outcome clean = run_in_process(which, dialect, latency, std::nullopt);
        Late late;
        late.line = line;
        late.gap = gap;
        const std::unique_ptr<sim::SimModule> module = module_for(which, dialect, latency, late);
        sim::PtyHost host(*module);
        compare_outcomes(run_flow(which, host.device_path(), *module), clean);
    }

    void factory_from_38400()
    {
        sim::SimModule module(with_rate_code(plan_p2p(1, 9, QStringLiteral("far"), true)[0].params, 5), 38400);
        sim::PtyHost host(module);

        const FlowResult r = flow_factory(host.device_path());
        QVERIFY(r.readout);
        ModuleParams got = *r.readout;
        // The readout carries a signal reading that DEFAULTS() lacks; left in, it would print as a
        // number against "-" and fail the comparison.
        got.rssi.reset();
        QCOMPARE(describe(got), describe(DEFAULTS()));
        QCOMPARE(describe(module.params()), describe(DEFAULTS()));
        // The module started at 38400, so its line rate must have moved along with the parameters.
        QCOMPARE(module.serial_baud(), 9600);
    }

    // Two adapters at once, each port's flow on a thread of its own with its own state: both
    // modules get their group's radio password, and the shared cache remembers both.
    void two_ports_at_once()
    {
        sim::SimModule first;
        sim::SimModule second;
        sim::PtyHost first_host(first);
        sim::PtyHost second_host(second);
        PortStates ports;
        const auto job = [&ports](const QString &port, int code, QString *failure) {
            FlowArgs args;
            args.port = port;
            args.state = ports.of(port);
            args.addr = pair_addr(code);
            args.ntid = pair_ntid(code);
            args.encrypt = true;
            args.password = pair_password(code);
            try {
                (void)flow_for(FlowKind::id).fn(args, noop, nullptr);
            } catch (const std::exception &e) {
                *failure = QString::fromUtf8(e.what());
            }
        };
        QString first_failure, second_failure;
        std::thread a(job, first_host.device_path(), 5, &first_failure);
        std::thread b(job, second_host.device_path(), 9, &second_failure);
        a.join();
        b.join();
        QVERIFY2(first_failure.isEmpty(), qPrintable(first_failure));
        QVERIFY2(second_failure.isEmpty(), qPrintable(second_failure));
        QCOMPARE(first.password(), pair_password(5));
        QCOMPARE(second.password(), pair_password(9));
        const QStringList remembered = ports.passwords().recent();
        QVERIFY(remembered.contains(pair_password(5)));
        QVERIFY(remembered.contains(pair_password(9)));
        QCOMPARE(ports.of(first_host.device_path())->preferred_baud(), std::optional<int>(9600));
        QCOMPARE(ports.of(second_host.device_path())->preferred_baud(), std::optional<int>(9600));
    }
};

QTEST_GUILESS_MAIN(TstE2eFlows)
#include "tst_e2e_flows.moc"
