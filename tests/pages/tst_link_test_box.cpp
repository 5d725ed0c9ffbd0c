// The scenario pages. "📡 測試這一組" box against simulated modules sharing one air on a virtual
// clock: the ports ticked, a group that passes, one that does not, modules of two groups named
// before anything is sent, a result that a later change of one of its modules no longer holds, a
// press with too few ports or refused by the window, and what each line and the banner say.

#include "scenario_fixture.h"

#include "clock.h"
#include "link_test_box.h"
#include "module_fixture.h"
#include "plans.h"
#include "port_ticks.h"
#include "sim_air.h"
#include "sim_module.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

Q_DECLARE_METATYPE(tavimor::ModuleChange)

using namespace tavimor;
using namespace tavimor::testing;

namespace {


} // namespace

class TestLinkTestBox : public QObject {
    Q_OBJECT

    VirtualClock m_clock;
    std::unique_ptr<sim::Air> m_air;
    std::vector<std::unique_ptr<sim::SimModule>> m_modules;
    std::unique_ptr<sim::SimPorts> m_ports;
    std::unique_ptr<FakeServices> m_fake;
    std::unique_ptr<ScenarioPage> m_page;

    // SIM1 … SIMn holding these values on one air, listed by the window; the page of `kind`.
    void set_up(const QString &kind, const std::vector<ModuleParams> &values)
    {
        m_air = std::make_unique<sim::Air>(m_clock);
        std::map<QString, sim::SimModule *> ports;
        QStringList names;
        for (size_t i = 0; i < values.size(); ++i) {
            m_modules.push_back(std::make_unique<sim::SimModule>(values[i], 9600));
            m_air->join(*m_modules.back());
            names << QStringLiteral("SIM%1").arg(i + 1);
            ports[names.back()] = m_modules.back().get();
        }
        m_ports = std::make_unique<sim::SimPorts>(ports, m_clock);
        m_fake = std::make_unique<FakeServices>();
        m_fake->reach(m_ports->access());
        m_fake->listed = ports_named(names);
        m_page = make_page(kind, m_fake.get());
        m_page->link_test->refresh_ports();
    }

    void tick(const QStringList &ports)
    {
        for (const QString &p : ports)
            m_page->link_test->ticks().box(p)->setChecked(true);
    }
    // The lines shown, without those that name each module (`named` gets them).
    QStringList lines(QStringList *named = nullptr) const
    {
        QStringList out;
        for (QLabel *l : m_page->link_test->shown()) {
            if (l->text().contains(QStringLiteral("：這台是"))) {
                if (named)
                    *named << l->text();
                continue;
            }
            out << l->text();
        }
        return out;
    }
    QLabel *line_starting(const QString &text) const
    {
        for (QLabel *l : m_page->link_test->shown())
            if (l->text().startsWith(text))
                return l;
        return nullptr;
    }
    bool banner_has(const QString &colour) const { return m_page->banner->styleSheet().contains(colour); }

private slots:
    void cleanup()
    {
        m_page.reset();
        m_fake.reset();
        m_ports.reset();
        m_modules.clear();
        m_air.reset();
    }

    // Every scenario page has the box, below the rows.
    void below_the_rows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("one-to-one") << "p2p";
        QTest::newRow("one-to-many") << "p2mp";
        QTest::newRow("relay chain") << "relay";
    }
    void below_the_rows()
    {
        QFETCH(QString, kind);
        set_up(kind, {DEFAULTS(), DEFAULTS()});
        QVERIFY(m_page->link_test);
        QCOMPARE(m_page->link_test->title(), QStringLiteral("📡 測試這一組"));
        QVERIFY(m_page->body->indexOf(m_page->link_test) > m_page->body->indexOf(m_page->nodes_box()));
        QCOMPARE(m_page->link_test->start_button()->text(), QStringLiteral("▶ 開始測試"));
    }

    // The ports ticked, in the list's order; a tick stays while its port stays listed.
    void ticks_kept()
    {
        set_up("p2p", {DEFAULTS(), DEFAULTS(), DEFAULTS()});
        tick({"SIM3", "SIM1"});
        QCOMPARE(m_page->link_test->chosen_ports(), QStringList({"SIM1", "SIM3"}));
        m_fake->listed = ports_named({"SIM3", "SIM2"});
        m_page->link_test->refresh_ports();
        QCOMPARE(m_page->link_test->chosen_ports(), QStringList({"SIM3"}));
        QVERIFY(!m_page->link_test->ticks().box("SIM1"));
    }

    // A group that passes: one line per pair, the banner green.
    void group_passes()
    {
        const Plan plan = plan_p2mp(1, 8, "std");
        set_up("p2mp", {node(plan, "M"), node(plan, "S"), node(plan, "S")});
        tick({"SIM1", "SIM2", "SIM3"});
        QVERIFY(m_page->link_test->start());
        QCOMPARE(m_fake->link_tests, QList<QStringList>{QStringList({"SIM1", "SIM2", "SIM3"})});
        QStringList named;
        const QStringList shown = lines(&named);
        // Each module by its values, then each pair's verdict and its round trip.
        QCOMPARE(named, QStringList({QStringLiteral("SIM1：這台是一對一「A 台」／一對多「主機（發送台）」（頻道 1，配對碼 8；兩頁寫的設定一樣）"),
                                     QStringLiteral("SIM2：這台是一對一「B 台」／一對多「接收台」（頻道 1，配對碼 8；兩頁寫的設定一樣）"),
                                     QStringLiteral("SIM3：這台是一對一「B 台」／一對多「接收台」（頻道 1，配對碼 8；兩頁寫的設定一樣）")}));
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown[0], QStringLiteral("✅ SIM1「主機（發送台）」 ↔ SIM2「接收台」 通訊正常（20/20、20/20，訊號 -40 / -40 dBm）"));
        QVERIFY2(shown[1].startsWith(QStringLiteral("來回約 ")), qPrintable(shown[1]));
        QCOMPARE(shown[2], QStringLiteral("✅ SIM1「主機（發送台）」 ↔ SIM3「接收台」 通訊正常（20/20、20/20，訊號 -40 / -40 dBm）"));
        QCOMPARE(m_page->banner->text(), QStringLiteral("✅ 這一組通訊正常：2 對都通過"));
        QVERIFY(banner_has(QLatin1String(COLOR_OK)));
        for (const auto &m : m_modules)
            QVERIFY(!m->in_command_mode() && !m->changed());
    }

    // A pair that did not pass: the verdict in red, what to check under it, the banner red.
    void pair_fails()
    {
        const Plan plan = plan_p2p(2, 4, "far");
        set_up("p2p", {node(plan, "A"), node(plan, "B")});
        m_modules[1]->behaviour().air_loss = 1.0;
        tick({"SIM1", "SIM2"});
        QVERIFY(m_page->link_test->start());
        const QStringList shown = lines();
        QVERIFY2(shown.value(0).startsWith(QStringLiteral("❌ SIM2「B 台」 收不到 SIM1「A 台」（0/20）")), qPrintable(shown.join('\n')));
        QVERIFY(line_starting(QStringLiteral("❌"))->styleSheet().contains(QLatin1String(COLOR_FAIL)));
        QVERIFY2(shown.value(1).contains(QStringLiteral("一個方向正常、另一個方向一個都沒收到。請檢查：")), qPrintable(shown.value(1)));
        QCOMPARE(m_page->banner->text(), QStringLiteral("❌ 1 對沒有通過，請看「📡 測試這一組」裡的說明"));
        QVERIFY(banner_has(QLatin1String(COLOR_FAIL)));
    }

    void a_tested_module_changed_data()
    {
        const Plan plan = plan_p2mp(1, 8, "std");
        const ModuleParams master = node(plan, "M");
        const ModuleParams receiver = node(plan, "S");
        ModuleParams faster = master;
        faster.buad = 4;
        QTest::addColumn<ModuleChange>("change");
        QTest::addColumn<bool>("here");
        QTest::addColumn<QString>("said"); // empty: nothing
        const QString master_written = QStringLiteral(
            "⚠ 測試後，有一台模組被改寫了，它原本的設定和 SIM1 上的模組一樣：下面的結果不一定還算數，要確認請再按「開始測試」。");
        QTest::newRow("written into another group, on another page")
            << ModuleChange{master, node(plan_p2mp(2, 8, "std"), "M")} << false << master_written;
        QTest::newRow("written into another group, on this page")
            << ModuleChange{master, node(plan_p2mp(2, 8, "std"), "M")} << true << master_written;
        // Both receivers hold the same values: either may be the one.
        QTest::newRow("may have been written")
            << ModuleChange{receiver, std::nullopt} << false
            << QStringLiteral("⚠ 測試後，有一台模組可能已被改寫，它原本的設定和 SIM2、SIM3 上的模組一樣：下面的結果不一定還算數，要確認請再按「開始測試」。");
        QTest::newRow("a new serial rate only") << ModuleChange{master, faster} << false << QString();
        QTest::newRow("rewritten with the same values") << ModuleChange{receiver, receiver} << true << QString();
        QTest::newRow("a module the test did not see")
            << ModuleChange{DEFAULTS(), node(plan_p2mp(1, 9, "std"), "M")} << false << QString();
    }

    // A module the result was tested with changes afterwards: the box says, once and above every
    // line of the result, that the result may no longer hold, until the next test. A change that
    // leaves what the air link depends on (a serial rate), or a module the test did not see, says
    // nothing.
    void a_tested_module_changed()
    {
        QFETCH(ModuleChange, change);
        QFETCH(bool, here);
        QFETCH(QString, said);
        const Plan plan = plan_p2mp(1, 8, "std");
        set_up("p2mp", {node(plan, "M"), node(plan, "S"), node(plan, "S")});
        tick({"SIM1", "SIM2", "SIM3"});
        QVERIFY(m_page->link_test->start());
        const QStringList before = lines();
        QVERIFY(before.value(0).startsWith(QStringLiteral("✅")));
        for (int i = 0; i < 2; ++i)
            m_page->module_changed(change, here);
        QCOMPARE(lines(), said.isEmpty() ? before : QStringList{said} + before);
        if (!said.isEmpty())
            QCOMPARE(m_page->link_test->shown().first()->text(), said);
        // The next test holds afresh, and a change after it is told again.
        QVERIFY(m_page->link_test->start());
        QCOMPARE(lines(), before);
        m_page->module_changed(change, here);
        QCOMPARE(lines(), said.isEmpty() ? before : QStringList{said} + before);
    }

    // A test after a passing one that has no result to speak of (modules of two groups, a module
    // not read): a change of a module the passing one was made with says nothing.
    void nothing_tested_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("modules of two groups") << "SIM3" << QStringLiteral("❌ 這兩台不是同一組：SIM1 與 SIM3 的配對碼不同（4／5）。");
        QTest::newRow("a module not read") << "GONE" << QStringLiteral("❌ GONE：無法開啟 GONE");
    }
    void nothing_tested()
    {
        QFETCH(QString, port);
        QFETCH(QString, shown);
        const ModuleParams a = node(plan_p2p(1, 4, "std"), "A");
        set_up("p2p", {a, node(plan_p2p(1, 4, "std"), "B"), node(plan_p2p(1, 5, "std"), "B")});
        m_fake->listed = ports_named({"SIM1", "SIM2", "SIM3", "GONE"});
        m_page->link_test->refresh_ports();
        tick({"SIM1", "SIM2"});
        QVERIFY(m_page->link_test->start());
        QVERIFY(lines().value(0).startsWith(QStringLiteral("✅")));
        m_page->link_test->ticks().box("SIM2")->setChecked(false);
        tick({port});
        QVERIFY(m_page->link_test->start());
        const QStringList before = lines();
        QVERIFY2(before.value(0).startsWith(shown), qPrintable(before.join('\n')));
        m_page->module_changed({a, std::nullopt}, false);
        QCOMPARE(lines(), before);
    }

    // Modules of two groups: named before anything is sent.
    void not_one_group()
    {
        set_up("p2p", {node(plan_p2p(1, 4, "std"), "A"), node(plan_p2p(1, 5, "std"), "B")});
        tick({"SIM1", "SIM2"});
        QVERIFY(m_page->link_test->start());
        QCOMPARE(lines(), QStringList{QStringLiteral("❌ 這兩台不是同一組：SIM1 與 SIM2 的配對碼不同（4／5）。")});
        QCOMPARE(m_page->banner->text(),
                 QStringLiteral("❌ 這兩台不是同一組：SIM1 與 SIM2 的配對碼不同（4／5）。沒有送任何測試封包。"));
        QCOMPARE(m_air->frames_sent(), 0);
    }

    // A module that cannot be read: the test did not happen, and the box says why.
    void module_not_found()
    {
        set_up("p2p", {DEFAULTS(), DEFAULTS()});
        m_fake->listed = ports_named({"SIM1", "SIM2", "GONE"});
        m_page->link_test->refresh_ports();
        tick({"SIM1", "GONE"});
        QVERIFY(m_page->link_test->start());
        QVERIFY2(lines().value(0).startsWith(QStringLiteral("❌ GONE：無法開啟 GONE")), qPrintable(lines().join('\n')));
        QVERIFY(m_page->banner->text().startsWith(QStringLiteral("❌ 通訊測試沒做成：GONE：")));
        QVERIFY(!m_modules[0]->in_command_mode());
    }

    // While lanes run, the window holds the page's presses: this one too, with the reason.
    void held_while_lanes_run()
    {
        set_up("p2mp", {DEFAULTS(), DEFAULTS()});
        QPushButton *start = m_page->link_test->start_button();
        m_page->hold_presses(QStringLiteral("多個轉接器正在同時連續寫入"));
        QVERIFY(!start->isEnabled());
        QCOMPARE(start->toolTip(), QStringLiteral("多個轉接器正在同時連續寫入"));
        m_page->hold_presses(QString());
        QVERIFY(start->isEnabled());
    }

    // Too few ports, or the window refusing: nothing starts and the lines stay as they were.
    void nothing_started_data()
    {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("banner");
        QTest::newRow("no port") << QStringList{} << false << "請勾選至少兩個轉接器：同一組的模組各接一個。";
        QTest::newRow("one port") << QStringList{"SIM1"} << false << "請勾選至少兩個轉接器：同一組的模組各接一個。";
        QTest::newRow("refused by the window") << QStringList{"SIM1", "SIM2"} << true << "";
    }
    void nothing_started()
    {
        QFETCH(QStringList, ticked);
        QFETCH(bool, refused);
        QFETCH(QString, banner);
        set_up("relay", {DEFAULTS(), DEFAULTS()});
        const QString before = m_page->banner->text();
        tick(ticked);
        m_fake->refuse_link_test = refused;
        QVERIFY(!m_page->link_test->start());
        QVERIFY(m_fake->link_tests.isEmpty());
        QVERIFY(lines().isEmpty());
        QCOMPARE(m_page->banner->text(), banner.isEmpty() ? before : banner);
    }
};

QTEST_MAIN(TestLinkTestBox)
#include "tst_link_test_box.moc"
