// `tavimor-cli linktest` end to end: simulated modules on pseudo-terminals sharing one air, in this
// process (so that the test sees how each module was left) and as two tavimor-sim processes
// sharing an air through a folder.

#include "cli_run.h"
#include "module_fixture.h"
#include "plans.h"
#include "process_end.h"
#include "sim_air.h"
#include "sim_module.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <csignal>
#include <memory>

using namespace tavimor;
using tavimor::testing::node;
using namespace tavimor::cli_tests;

namespace {


QStringList link_args(const QStringList &ports, const QStringList &more = {})
{
    QStringList args{QStringLiteral("linktest")};
    for (const QString &p : ports)
        args << QStringLiteral("--port") << p;
    return args + more;
}

// Every module as the test must leave it: the settings it had, in normal mode.
void left_as_found(const sim::SimModule &m, const ModuleParams &had)
{
    QCOMPARE(m.params(), had);
    QVERIFY(!m.changed());
    QVERIFY(!m.in_command_mode());
    for (const QByteArray &sent : m.air_sent())
        QVERIFY2(sent.startsWith("LINKTEST "), sent.constData());
}

// A tavimor-sim process with these values on an air shared through `folder`; its device path once
// it has printed it.
struct SimProcess {
    QProcess p;
    QString port;
    SimProcess(const QString &folder, const QString &values)
    {
        p.start(QStringLiteral(TAVIMOR_SIM_PATH), {QStringLiteral("--air"), folder, QStringLiteral("--params"), values});
        if (p.waitForReadyRead(10000))
            port = QString::fromLocal8Bit(p.readLine()).trimmed();
    }
    ~SimProcess()
    {
        p.terminate();
        if (!tavimor::testing::has_ended(p, 5000)) {
            p.kill();
            p.waitForFinished();
        }
    }
};

// The values of a plan node as a read record gives them ("920,923,03,…").
QString record_of(const ModuleParams &p)
{
    QStringList fields;
    for (Key k : WRIT_ORDER)
        fields << (is_text_key(k) ? *p.text(k) : QStringLiteral("%1").arg(*p.num(k), 2, 10, QLatin1Char('0')));
    return fields.join(QLatin1Char(','));
}

} // namespace

class TestCliLinktest : public QObject {
    Q_OBJECT
private slots:
    void init() { journal_apart(); }
    void cleanup() { journal_back(); }

    // A one-to-many group: a line per pair, a record per pair, every module as it was.
    void group_passes_and_is_journaled()
    {
        sim::Air air(monotonic_clock());
        const Plan plan = plan_p2mp(2, 6, "std");
        sim::Behaviour near;
        near.rssi = -41;
        Module m(node(plan, "M"), 9600, near, &air), s1(node(plan, "S"), 19200, {}, &air), s2(node(plan, "S"), 9600, {}, &air);

        Run r = cli(link_args({m.port(), s1.port(), s2.port()}, {"--frames", "8"}));
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList({QStringLiteral("✅ %1「主機（發送台）」 ↔ %2「接收台」 通訊正常（8/8、8/8，訊號 -41 / -40 dBm）").arg(m.port(), s1.port()),
                                     QStringLiteral("✅ %1「主機（發送台）」 ↔ %2「接收台」 通訊正常（8/8、8/8，訊號 -41 / -40 dBm）").arg(m.port(), s2.port())}));
        QVERIFY2(r.err.contains("每台模組都已回到一般模式"), qPrintable(r.err));
        left_as_found(m.sim, node(plan, "M"));
        ModuleParams s_at_19200 = node(plan, "S");
        s_at_19200.buad = 4;
        left_as_found(s1.sim, s_at_19200);
        left_as_found(s2.sim, node(plan, "S"));

        r = cli(link_args({m.port(), s1.port()}, {"--frames", "3", "--json"}));
        QCOMPARE(r.code, 0);
        const QJsonObject o = json_of(r);
        QCOMPARE(o.value("a").toObject().value("port").toString(), m.port());
        // Two modules that both pages write alike, no page asking: named as the one-to-one page names them.
        QCOMPARE(o.value("b").toObject().value("role").toString(), QStringLiteral("B 台"));
        QCOMPARE(o.value("got_ab").toInt(), 3);
        QCOMPARE(o.value("sent_ba").toInt(), 3);
        QCOMPARE(o.value("b").toObject().value("rssi").toInt(), -40);
        QVERIFY(o.value("round_trip_ms").toInt() > 0);
        QCOMPARE(o.value("ok").toBool(), true);

        // Three records, one per pair, none counted as a module.
        r = cli({"journal", "--json"});
        const QJsonArray all = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(all.size(), 3);
        for (const QJsonValue &v : all) {
            QCOMPARE(v.toObject().value("operation").toString(), QStringLiteral("link"));
            QCOMPARE(v.toObject().value("outcome").toString(), QStringLiteral("link_ok"));
            QCOMPARE(v.toObject().value("port").toString(), m.port());
        }
    }

    // Modules that do not form one group: named, nothing sent, exit 1.
    void not_one_group()
    {
        sim::Air air(monotonic_clock());
        const ModuleParams a = node(plan_p2p(1, 3, "std"), "A"), b = node(plan_p2p(2, 3, "std"), "B");
        Module ma(a, 9600, {}, &air), mb(b, 9600, {}, &air);
        Run r = cli(link_args({ma.port(), mb.port()}));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("這兩台不是同一組：%1 與 %2 的頻道不同（頻道 1／頻道 2）。").arg(ma.port(), mb.port())),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        r = cli(link_args({ma.port(), mb.port()}, {"--json"}));
        QCOMPARE(r.code, 1);
        QCOMPARE(json_of(r).value("group").toBool(true), false);
        QCOMPARE(json_of(r).value("problems").toArray().size(), 1);
        QCOMPARE(air.frames_sent(), 0);
        left_as_found(ma.sim, a);
        left_as_found(mb.sim, b);
        r = cli({"journal", "--json"});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0); // no pair was tested
    }

    // A receiver that hears nothing: the verdict says what was seen, what to check follows.
    void deaf_receiver_fails()
    {
        sim::Air air(monotonic_clock());
        const Plan plan = plan_p2p(1, 9, "std");
        sim::Behaviour deaf;
        deaf.air_loss = 1.0;
        Module a(node(plan, "A"), 9600, {}, &air), b(node(plan, "B"), 9600, deaf, &air);
        const Run r = cli(link_args({a.port(), b.port()}, {"--frames", "4"}));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.startsWith(QStringLiteral("❌ %1「B 台」 收不到 %2「A 台」（0/4）").arg(b.port(), a.port())), qPrintable(r.out));
        // Under the verdict, what was seen, then each thing to check as an item of its list.
        QVERIFY2(r.err.contains(QStringLiteral("\n  一個方向正常、另一個方向一個都沒收到。請檢查：\n"
                                               "  ・%1「B 台」 的天線有沒有接好\n"
                                               "  ・兩台相隔 1 公尺以上，再測一次看看是否一樣\n")
                                    .arg(b.port())),
                 qPrintable(r.err));
        left_as_found(a.sim, node(plan, "A"));
        left_as_found(b.sim, node(plan, "B"));
        const Run j = cli({"journal", "--json"});
        QCOMPARE(QJsonDocument::fromJson(j.out.toUtf8()).array().at(0).toObject().value("outcome").toString(),
                 QStringLiteral("link_failed"));
    }

    // Ctrl-C in the middle of the frames: exit 130, every module in normal mode as it was.
    void interrupted()
    {
        sim::Air air(monotonic_clock());
        const Plan plan = plan_p2p(3, 2, "xfar");
        Module a(node(plan, "A"), 9600, {}, &air), b(node(plan, "B"), 9600, {}, &air);
        QProcess p;
        keep_journal_apart(p);
        p.start(QStringLiteral(TAVIMOR_CLI_PATH), link_args({a.port(), b.port()}, {"--frames", "200"}));
        QVERIFY(p.waitForStarted());
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(p.readAllStandardError())).contains("測試 "), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(b.sim.air_heard() >= 2, 20000); // frames are on the air
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(tavimor::testing::has_ended(p, 15000));
        err += QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(err.contains("每台模組都已回到一般模式"), qPrintable(err));
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith(QStringLiteral("⏹ ")));
        left_as_found(a.sim, node(plan, "A"));
        left_as_found(b.sim, node(plan, "B"));
    }

    // Two tavimor-sim processes sharing one air through a folder: a group that passes, then one
    // on another channel that is named.
    void two_simulators_share_an_air()
    {
        QTemporaryDir air;
        const Plan plan = plan_relay(2, 4, "far", 1);
        SimProcess a(air.path(), record_of(node(plan, "A")));
        SimProcess relay(air.path(), record_of(node(plan, "R1"))); // powered elsewhere: on no port
        SimProcess b(air.path(), record_of(node(plan, "B")));
        QVERIFY(!a.port.isEmpty() && !b.port.isEmpty() && !relay.port.isEmpty());
        Run r = cli(link_args({a.port, b.port}, {"--frames", "5"}));
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("✅ %1「A 台（甲地）」 ↔ %2「B 台（乙地）」 通訊正常（5/5、5/5，訊號 -40 / -40 dBm）")
                                      .arg(a.port, b.port));

        SimProcess other(air.path(), record_of(node(plan_relay(3, 4, "far", 1), "B")));
        r = cli(link_args({a.port, other.port}));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("頻道不同（頻道 2／頻道 3）"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCliLinktest)
#include "tst_cli_linktest.moc"
