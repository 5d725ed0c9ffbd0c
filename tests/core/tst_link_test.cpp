// The link test against the simulated air: every deployment passing, and the faults an installer
// meets (another channel, code, distance, encryption on one side, another radio password, a
// relay missing, a lossy receiver, an adapter pulled, 中斷, a module that does not come back to
// setup mode). Whatever happens, every module is left with its settings and password as they were,
// in normal mode, and nothing but test frames went over the air.

#include "abort_event.h"
#include "channels.h"
#include "flow_fixture.h"
#include "link_test.h"
#include "plans.h"
#include "sim_air.h"
#include "sim_module.h"

#include <QtTest>
#include <map>
#include <memory>

using namespace tavimor;
using namespace tavimor::testing;

namespace {


// Modules on one air; those with a port sit on an adapter, the others are powered elsewhere.
struct Rig {
    explicit Rig(Clock &clock) : air(clock) {}

    sim::Air air;
    std::vector<std::unique_ptr<sim::SimModule>> modules;
    std::map<QString, sim::SimModule *> on_ports;
    QStringList ports; // in the order they are ticked
    struct Before {
        ModuleParams params;
        QString password;
    };
    std::vector<Before> before;

    sim::SimModule &add(const QString &port, const ModuleParams &p, int baud = 9600)
    {
        modules.push_back(std::make_unique<sim::SimModule>(p, baud));
        sim::SimModule &m = *modules.back();
        air.join(m);
        if (!port.isEmpty()) {
            on_ports[port] = &m;
            ports << port;
        }
        return m;
    }
    // The state every module must be left in, taken once the rig is set up.
    void snapshot()
    {
        for (const auto &m : modules)
            before.push_back({m->params(), m->password()});
    }
};

} // namespace

class TstLinkTest : public QObject, public FlowSuite {
    Q_OBJECT

private slots:
    void init() { reset_state(); }

    void groups_and_faults_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expect");  // passed, refused, failed, aborted
        QTest::addColumn<QStringList>("verdicts"); // each pair's verdict begins so
        QTest::addColumn<QString>("told");    // a problem, note or left note contains it

        QTest::newRow("one-to-one") << "p2p" << "passed" << QStringList{"✅ P1「A 台」 ↔ P2「B 台」 通訊正常（20/20、20/20，訊號 -45 / -47 dBm）"} << "";
        QTest::newRow("one-to-one at other serial rates") << "p2p rates" << "passed" << QStringList{"✅"} << "";
        QTest::newRow("one-to-many: the master and each receiver")
            << "p2mp" << "passed" << QStringList{"✅ P1「主機（發送台）」 ↔ P2「接收台」", "✅ P1「主機（發送台）」 ↔ P3「接收台」"} << "";
        QTest::newRow("relay chain, its relay powered elsewhere") << "relay1" << "passed" << QStringList{"✅ P1「A 台（甲地）」 ↔ P2「B 台（乙地）」"} << "";
        QTest::newRow("two relays, powered elsewhere") << "relay2" << "passed" << QStringList{"✅"} << "";
        QTest::newRow("relay chain with its relay ticked too") << "relay1 ticked" << "passed" << QStringList{"✅"} << "";
        QTest::newRow("encryption on both, same password") << "p2p enc" << "passed" << QStringList{"✅"} << "開了加密";
        QTest::newRow("receiver on another channel") << "p2p channel" << "refused" << QStringList{} << "頻道不同（頻道 1／頻道 2）";
        QTest::newRow("receiver of another pairing code") << "p2p code" << "refused" << QStringList{} << "配對碼不同（3／4）";
        QTest::newRow("receiver on another distance") << "p2p distance" << "refused" << QStringList{} << "距離不同（標準／超遠）";
        QTest::newRow("encryption on one side only") << "p2p enc one" << "refused" << QStringList{} << "加密不同（P2 開、P1 關）";
        QTest::newRow("another radio password") << "p2p password" << "failed"
            << QStringList{"❌ P2「B 台」 收不到 P1「A 台」（0/20），P1「A 台」 收不到 P2「B 台」（0/20）"} << "開了加密";
        QTest::newRow("relay missing from the chain") << "relay1 missing" << "failed"
            << QStringList{"❌ P2「B 台（乙地）」 收不到 P1「A 台（甲地）」（0/20），P1「A 台（甲地）」 收不到 P2「B 台（乙地）」（0/20）"} << "";
        QTest::newRow("lossy receiver: the counts as they happened") << "p2p lossy" << "failed" << QStringList{"❌ P2「B 台」 只收到 P1「A 台」 的"} << "";
        QTest::newRow("one receiver of two on another channel") << "p2mp channel" << "refused" << QStringList{}
            << "這兩台不是同一組：P1 與 P3 的頻道不同（頻道 2／頻道 3）。";
        QTest::newRow("adapter pulled in the middle") << "p2p pulled" << "failed"
            << QStringList{"❌ P1「A 台」 ↔ P2「B 台」 沒測完：P2「B 台」 的轉接器在測試途中斷線"} << "P2 的轉接器斷線；模組當時在一般模式";
        QTest::newRow("master pulled: the later receiver is not tested") << "p2mp pulled" << "failed"
            << QStringList{"❌ P1「主機（發送台）」 ↔ P2「接收台」 沒測完", "❌ P1「主機（發送台）」 ↔ P3「接收台」 沒測完"} << "P1 的轉接器斷線";
        QTest::newRow("中斷 in the middle") << "p2p abort" << "aborted" << QStringList{"⏹ P1「A 台」 ↔ P2「B 台」 已中斷"} << "";
        QTest::newRow("a module that does not come back to setup mode") << "p2p no return" << "passed"
            << QStringList{"✅ P1「A 台」 ↔ P2「B 台」 通訊正常（20/20、20/20，訊號 -45 / — dBm）"} << "P2 測完後叫不回設定模式";
    }
    void groups_and_faults()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expect);
        QFETCH(QStringList, verdicts);
        QFETCH(QString, told);

        Rig rig(*m_clock);
        const QStringList words = setup.split(' ');
        const QString kind = words[0];
        const QString fault = words.value(1);
        const bool enc = fault.startsWith("enc") || fault == "password";
        std::vector<sim::SimModule *> ends;
        if (kind == "p2p") {
            const Plan plan = plan_p2p(1, 3, "std", enc);
            const bool one_side = fault == "enc" && words.value(2) == "one";
            ModuleParams a = node(one_side ? plan_p2p(1, 3, "std") : plan, "A");
            ModuleParams b = node(plan, "B");
            if (fault == "channel")
                b = node(plan_p2p(2, 3, "std"), "B");
            else if (fault == "code")
                b = node(plan_p2p(1, 4, "std"), "B");
            else if (fault == "distance")
                b = node(plan_p2p(1, 3, "xfar"), "B");
            const bool rates = fault == "rates";
            ends.push_back(&rig.add("P1", a, rates ? 19200 : 9600));
            ends.push_back(&rig.add("P2", b, rates ? 2400 : 9600));
            if (enc && !one_side)
                ends[0]->set_password(pair_password(3));
            if (enc)
                ends[1]->set_password(fault == "password" ? pair_password(4) : pair_password(3));
        } else if (kind == "p2mp") {
            const Plan plan = plan_p2mp(2, 9, "far");
            ends.push_back(&rig.add("P1", node(plan, "M")));
            ends.push_back(&rig.add("P2", node(plan, "S")));
            ends.push_back(&rig.add("P3", node(fault == "channel" ? plan_p2mp(3, 9, "far") : plan, "S")));
        } else {
            const int levels = kind == "relay2" ? 2 : 1;
            const Plan plan = plan_relay(3, 5, "std", levels);
            ends.push_back(&rig.add("P1", node(plan, "A")));
            ends.push_back(&rig.add("P2", node(plan, "B")));
            if (fault != "missing")
                rig.add(fault == "ticked" ? "P3" : "", node(plan, "R1"));
            if (levels == 2)
                rig.add("", node(plan, "R2"));
        }
        ends[0]->behaviour().rssi = -45;
        ends[1]->behaviour().rssi = -47;
        if (fault == "lossy") {
            ends[1]->behaviour().air_loss = 0.25;
            ends[1]->behaviour().air_seed = 3;
        }
        if (fault == "pulled")
            (kind == "p2mp" ? ends[0] : ends[1])->behaviour().unplug_after = kind == "p2mp" ? 6 : 8;
        if (fault == "no")
            ends[1]->behaviour().enter_answers = 1; // its read, then never again
        AbortEvent abort;
        if (fault == "abort") {
            // 中斷 while the frames of the first way are on the air.
            m_clock->on_sleep = [clock = m_clock.get(), stop_at = m_clock->now() + 3.0, &abort] {
                if (clock->now() > stop_at)
                    abort.set();
            };
        }
        rig.snapshot();
        sim::SimPorts guard(rig.on_ports, *m_clock);

        std::vector<LinkPort> ports;
        std::vector<std::unique_ptr<PortState>> states;
        for (const QString &p : rig.ports) {
            states.push_back(std::make_unique<PortState>(guard.access()));
            ports.push_back({p, states.back().get()});
        }
        Recorder rec(*m_clock);
        const LinkTestResult r = flow_link_test(ports, LINK_FRAMES, {}, rec.sink(), &abort);

        QCOMPARE(r.passed(), expect == "passed");
        QCOMPARE(r.aborted, expect == "aborted");
        QCOMPARE(r.group.has_value(), expect != "refused");
        QStringList got;
        for (const LinkPairRun &p : r.pairs)
            got << link_verdict(r.facts(p));
        QCOMPARE(got.size(), verdicts.size());
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got[i].startsWith(verdicts[i]), qPrintable(got[i]));
        if (!told.isEmpty())
            QVERIFY2((r.problems + r.notes + r.left_notes()).join('\n').contains(told),
                     qPrintable((r.problems + r.notes + r.left_notes()).join('\n')));
        if (expect == "refused") {
            QVERIFY(r.pairs.empty());
            QCOMPARE(rig.air.frames_sent(), 0); // nothing was sent
        }
        if (fault == "lossy") {
            // What the page shows is what happened at the receiver: every frame it missed on the
            // air is one fewer counted, none more.
            QCOMPARE(r.pairs[0].there.received, LINK_FRAMES - ends[1]->air_lost());
            QCOMPARE(r.pairs[0].back.received, LINK_FRAMES);
        }
        if (fault == "abort") // what went before 中斷 is told as it was
            QVERIFY(r.pairs[0].there.sent > 0 && r.pairs[0].there.received >= r.pairs[0].there.sent - 1);
        if (fault == "pulled" && kind == "p2mp")
            QVERIFY(!r.pairs[1].started); // nothing went out for the receiver after the master left

        // Every module left as it was found: its settings and password, in normal mode.
        for (size_t i = 0; i < rig.modules.size(); ++i) {
            const sim::SimModule &m = *rig.modules[i];
            QCOMPARE(describe(m.params()), describe(rig.before[i].params));
            QCOMPARE(m.password(), rig.before[i].password);
            QVERIFY(!m.changed());
            QVERIFY2(!m.in_command_mode(), qPrintable(QString::number(i)));
            // Nothing but test frames went out on the air: no command, no "+++".
            for (const QByteArray &sent : m.air_sent()) {
                QVERIFY2(sent.startsWith("LINKTEST "), sent.constData());
                QVERIFY(!sent.contains('+'));
                QVERIFY(!sent.toUpper().contains("AT"));
            }
        }
        QCOMPARE(guard.open_now(), 0);
    }

    // 中斷 while the modules are read: nothing is sent, and the module already in setup mode
    // leaves it.
    void interrupted_while_reading()
    {
        Rig rig(*m_clock);
        const Plan plan = plan_p2p(2, 7, "std");
        sim::SimModule &a = rig.add("P1", node(plan, "A"));
        rig.add("P2", node(plan, "B"));
        sim::SimPorts guard(rig.on_ports, *m_clock);
        PortState one(guard.access()), two(guard.access());
        AbortEvent abort;
        m_clock->on_sleep = [&a, &abort] {
            if (a.in_command_mode())
                abort.set();
        };
        const LinkTestResult r = flow_link_test({{"P1", &one}, {"P2", &two}}, LINK_FRAMES, {}, noop, &abort);
        QVERIFY(r.aborted);
        QVERIFY(r.pairs.empty());
        QVERIFY(!r.passed());
        QCOMPARE(rig.air.frames_sent(), 0);
        for (const auto &m : rig.modules)
            QVERIFY(!m->in_command_mode());
        QCOMPARE(guard.open_now(), 0);
    }

    // A module that cannot be read ends the test before anything is sent, naming its port, with
    // every module already read out of setup mode.
    void unreadable_module()
    {
        Rig rig(*m_clock);
        const Plan plan = plan_p2p(1, 3, "std");
        sim::SimModule &a = rig.add("P1", node(plan, "A"));
        rig.on_ports["P2"] = nullptr; // held by another program
        rig.ports << "P2";
        sim::SimPorts guard(rig.on_ports, *m_clock);
        PortState one(guard.access()), two(guard.access());
        std::vector<LinkPort> ports{{"P1", &one}, {"P2", &two}};
        try {
            (void)flow_link_test(ports);
            QFAIL("no failure");
        } catch (const FlowError &e) {
            QVERIFY2(e.message().startsWith("P2：無法開啟 P2"), qPrintable(e.message()));
        }
        QVERIFY(!a.in_command_mode());
        QCOMPARE(rig.air.frames_sent(), 0);
        QCOMPARE(guard.open_now(), 0);
    }

    void options_refused_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("message");
        QTest::newRow("one port") << QStringList{"P1"} << 20 << "至少要勾兩個轉接器（各接一台模組）才能測。";
        QTest::newRow("a port twice") << QStringList{"P1", "P1"} << 20 << "P1 勾了兩次：每個轉接器只能用一次。";
        QTest::newRow("no frames") << QStringList{"P1", "P2"} << 0 << "測試封包數需在 1~200";
        QTest::newRow("too many frames") << QStringList{"P1", "P2"} << 201 << "測試封包數需在 1~200";
    }
    void options_refused()
    {
        QFETCH(QStringList, ports);
        QFETCH(int, frames);
        QFETCH(QString, message);
        sim::SimModule m;
        sim::SimPorts guard({{"P1", &m}, {"P2", &m}}, *m_clock);
        PortState state(guard.access());
        std::vector<LinkPort> lp;
        for (const QString &p : ports)
            lp.push_back({p, &state});
        try {
            (void)flow_link_test(lp, frames);
            QFAIL("no failure");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(guard.open_count(), 0);
    }

    // Frames carry nothing a module could take as a command, and each frame is awaited no longer
    // than its air time at the group's distance mode plus the serial time and the margin.
    void frames_and_waits_data()
    {
        QTest::addColumn<QString>("distance");
        for (const DistMode &m : DIST_MODES())
            QTest::newRow(qPrintable(m.key)) << m.key;
    }
    void frames_and_waits()
    {
        QFETCH(QString, distance);
        const QByteArray f = link_frame("0a1b2c", 7, 20);
        QCOMPARE(f, QByteArrayLiteral("LINKTEST 07/20 0a1b2c\r\n"));
        QCOMPARE(link_frame("0a1b2c", 7, 150), QByteArrayLiteral("LINKTEST 007/150 0a1b2c\r\n"));
        const ModuleParams a = node(plan_p2p(1, 1, distance), "A");
        LinkGroup g;
        g.band = *a.band;
        g.spft = *a.spft;
        g.cdrt = *a.cdrt;
        const double air = f.size() * 8.0 / air_baud(g.spft, g.band, g.cdrt);
        const double serial = f.size() * 10.0 / 9600 + f.size() * 10.0 / 19200;
        QCOMPARE(link_frame_floor(static_cast<int>(f.size()), 9600, 19200, g), serial + air);
        QCOMPARE(link_frame_wait(static_cast<int>(f.size()), 9600, 19200, g), serial + air + LINK_MARGIN);
        g.relay_group = true;
        g.relays = 2;
        QCOMPARE(link_frame_floor(static_cast<int>(f.size()), 9600, 19200, g), serial + 3 * air);
    }
};

QTEST_GUILESS_MAIN(TstLinkTest)
#include "tst_link_test.moc"
