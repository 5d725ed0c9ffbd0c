// The demo as a newcomer meets it: two simulated ports, a read on SIM1, and a one-to-one write
// onto SIM2 that first asks about the role the module already holds; the record page lists all
// three, and nothing of it reaches the installer's journal on disk.

#include "build_settings.h"
#include "scenario_parts.h"
#include "clock.h"
#include "demo_rig.h"
#include "journal.h"
#include "flows.h"
#include "lanes_box.h"
#include "link_test.h"
#include "lora_link.h"
#include "main_window.h"
#include "page_check.h"
#include "page_journal.h"
#include "plans.h"
#include "scenario_pages.h"
#include "in_view.h"
#include "text_fits.h"
#include "window_pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTableView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>

using namespace tavimor;
using tavimor::testing::page;
using tavimor::testing::row;

class TestDemo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void read_then_write_pair_with_role_question();
    void continuous_writing_with_the_swap_button();
    void swap_button_follows_the_selected_port();
    void footer_buttons_in_the_tab_ring();
    void lanes_with_the_swap_all_button();
    void the_four_share_one_air();
    void demo_window_fits_data();
    void demo_window_fits();
};

void TestDemo::read_then_write_pair_with_role_question()
{
    VirtualClock clock; // the demo itself runs on the real clock; the test need not wait for it
    demo::DemoRig rig(clock);
    QFile::remove(Journal::default_path());
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    const QString dev_mark = build::PLACEHOLDER_SETTINGS ? QStringLiteral("（開發版設定）") : QString();
    QCOMPARE(w.windowTitle(), QStringLiteral("Tavimor  v1.1.1") + dev_mark + QStringLiteral("（示範模式）"));

    QComboBox *ports = w.port_selector();
    QCOMPARE(ports->count(), 4);
    QCOMPARE(ports->itemText(0), QStringLiteral("SIM1"));
    QCOMPARE(ports->itemText(1), QStringLiteral("SIM2"));
    QCOMPARE(ports->itemText(3), QStringLiteral("SIM4"));

    // Read SIM1 on the check page: found at 19200 after the scan.
    ports->setCurrentIndex(0);
    w.go_to(QStringLiteral("check"));
    auto *check = page<PageCheck>(w, QStringLiteral("check"));
    QVERIFY(check);
    check->btn_read->click();
    QTRY_COMPARE_WITH_TIMEOUT(check->banner->text(), QStringLiteral("✅ 讀取完成"), 20000);
    QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("已連上模組（19200 bps）")));
    QVERIFY(check->txt->toPlainText().contains(QStringLiteral("BUAD=4")));

    // One-to-one, channel 1, code 3: SIM2 already is B of that group.
    ports->setCurrentIndex(1);
    w.go_to(QStringLiteral("p2p"));
    auto *p2p = page<PageP2P>(w, QStringLiteral("p2p"));
    QVERIFY(p2p);
    code_input(p2p)->setValue(3);
    write_button(row(p2p, QStringLiteral("A")))->click();
    QTRY_VERIFY_WITH_TIMEOUT(p2p->banner->text().startsWith(QStringLiteral("⚠ 這台已經寫成「B 台」了")), 20000);
    QCOMPARE(row(p2p, QStringLiteral("A"))->state(), NodeState::idle);
    QCOMPARE(rig.sim2.params(), plan_p2p(1, 3, QStringLiteral("std")).at(1).params);

    write_button(row(p2p, QStringLiteral("A")))->click(); // the second press confirms
    QTRY_VERIFY_WITH_TIMEOUT(p2p->banner->text().startsWith(QStringLiteral("✅ 「A 台」設定完成！")), 20000);
    QCOMPARE(row(p2p, QStringLiteral("A"))->state(), NodeState::ok);
    QCOMPARE(rig.sim2.params(), plan_p2p(1, 3, QStringLiteral("std")).at(0).params);

    // The record page lists the three, newest first; the journal on disk was never made.
    w.go_to(QStringLiteral("journal"));
    auto *records = page<PageJournal>(w, QStringLiteral("journal"));
    QVERIFY(records);
    QTRY_VERIFY(!records->loading()); // read later: the window never waits for the journal
    const QAbstractItemModel *m = records->table()->model();
    int outcome_col = -1;
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == QStringLiteral("結果"))
            outcome_col = c;
    QVERIFY(outcome_col >= 0);
    QStringList outcomes;
    for (int r = 0; r < m->rowCount(); ++r)
        outcomes << m->index(r, outcome_col).data().toString();
    QCOMPARE(outcomes, (QStringList{"✅ 已回讀確認", "⚠ 角色衝突", "ℹ 已讀取"}));
    QVERIFY(!QFile::exists(Journal::default_path()));

    // Pictures for review, when asked for.
    const QString dir = qEnvironmentVariable("TAVIMOR_SHOTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        w.resize(920, 900);
        w.go_home();
        QVERIFY(w.grab().save(dir + QStringLiteral("/demo_home.png")));
        w.go_to(QStringLiteral("p2p"));
        QVERIFY(w.grab().save(dir + QStringLiteral("/demo_p2p.png")));
    }
}

// The receivers of a one-to-many group written in a row on SIM1: one press, then the demo's
// "模擬換下一台" stands in for unplugging one module and plugging in the next.
void TestDemo::continuous_writing_with_the_swap_button()
{
    VirtualClock clock;
    demo::DemoRig rig(clock);
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    QPushButton *swap = demo::add_swap_button(w, rig);
    QCOMPARE(swap->text(), QStringLiteral("模擬換下一台（SIM1）"));

    PageP2MP *p2mp = testing::start_receivers_run(w);
    QVERIFY(p2mp);
    NodeRow *receivers = row(p2mp, QStringLiteral("S"));
    QTRY_VERIFY_WITH_TIMEOUT(receivers->count() == 1, 20000);
    const ModuleParams want = plan_p2mp(1, 1, QStringLiteral("std")).at(1).params;
    ModuleParams first = want;
    first.buad = 4; // SIM1's own 19200 is kept
    QCOMPARE(rig.sim1.params(), first);

    QVERIFY(swap->isEnabled()); // while the run goes on
    swap->click();
    QVERIFY(!rig.sim1.present());
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim1.present(), 10000);
    QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("（示範）SIM1 已接上下一台模組（出廠設定，9600 bps）")));
    QTRY_VERIFY_WITH_TIMEOUT(receivers->count() == 2, 30000);
    QCOMPARE(rig.sim1.params(), want); // the next module came at 9600
    QTRY_VERIFY_WITH_TIMEOUT(p2mp->banner->text() == QStringLiteral("✅ 這一輪第 2 台完成，請換下一台（共 2 台）"), 5000);

    w.abort_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
    QCOMPARE(p2mp->banner->text(), QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 2 台。要再開始，按「寫入這台」。"));
    QVERIFY(w.message_log()->toPlainText().endsWith(QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 2 台。要再開始，按「寫入這台」。")));
    QCOMPARE(receivers->count(), 2);
}

// The advice of a question on SIM2 ("換上下一台") followed with the demo's button: it swaps the
// module of the port selected, and says which; the demo's record page says where its records live.
void TestDemo::swap_button_follows_the_selected_port()
{
    VirtualClock clock;
    demo::DemoRig rig(clock);
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    QPushButton *swap = demo::add_swap_button(w, rig);
    w.port_selector()->setCurrentIndex(1);
    QCOMPARE(w.selected_port(), QStringLiteral("SIM2"));
    QCOMPARE(swap->text(), QStringLiteral("模擬換下一台（SIM2）"));
    QVERIFY(swap->toolTip().contains(QStringLiteral("SIM2")));

    swap->click();
    QVERIFY(!rig.sim2.present());
    QVERIFY(rig.sim1.present());
    QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("（示範）SIM2 的模組已拔下")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim2.present(), 10000);
    QCOMPARE(rig.sim2.params(), DEFAULTS()); // fresh from the factory: no longer the B of pairing code 3
    QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("（示範）SIM2 已接上下一台模組")));

    w.go_to(QStringLiteral("journal"));
    auto *records = page<PageJournal>(w, QStringLiteral("journal"));
    QVERIFY(records);
    QVERIFY2(records->server_text().contains(QStringLiteral("記憶體")), qPrintable(records->server_text()));
    QVERIFY(!records->server_text().contains(QStringLiteral("這台電腦")));
}

// The demo's buttons in the footer are reached by Tab like every other button: after the log's,
// then round to the page's way back; Shift+Tab the other way.
void TestDemo::footer_buttons_in_the_tab_ring()
{
    VirtualClock clock;
    demo::DemoRig rig(clock);
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    QPushButton *swap = demo::add_swap_button(w, rig);
    QPushButton *swap_all = demo::add_swap_all_button(w, rig);
    w.resize(920, 640);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.go_to(QStringLiteral("p2mp"));
    w.log_toggle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.log_toggle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(swap));
    QTest::keyClick(swap, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(swap_all));
    QTest::keyClick(swap_all, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("back"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(swap_all));
    // Space presses it there.
    QTest::keyClick(swap_all, Qt::Key_Space);
    QVERIFY(!rig.sim3.present());
}

// Three of the demo's adapters written at once from the one-to-many page, then every module
// swapped with "模擬全部換下一台": each lane writes its next one.
// A group written on SIM1 and SIM3 talks over the demo's air; with SIM3 on another channel the test
// names the difference before anything is sent.
void TestDemo::the_four_share_one_air()
{
    VirtualClock clock;
    demo::DemoRig rig(clock);
    PortStates states(rig.access());
    const auto write = [&](const QString &port, const Plan &plan, int node) {
        (void)flow_write_node(port, plan.at(static_cast<size_t>(node)).params, noop, nullptr, std::nullopt, true,
                              {}, false, std::nullopt, states.of(port).get());
    };
    const auto test = [&] {
        return flow_link_test({{QStringLiteral("SIM1"), states.of(QStringLiteral("SIM1")).get()},
                               {QStringLiteral("SIM3"), states.of(QStringLiteral("SIM3")).get()}});
    };
    write(QStringLiteral("SIM1"), plan_p2p(2, 5, QStringLiteral("far")), 0);
    write(QStringLiteral("SIM3"), plan_p2p(2, 5, QStringLiteral("far")), 1);
    LinkTestResult r = test();
    QVERIFY(r.passed());
    QCOMPARE(link_verdict(r.facts(r.pairs.at(0))),
             QStringLiteral("✅ SIM1「A 台」 ↔ SIM3「B 台」 通訊正常（20/20、20/20，訊號 -40 / -40 dBm）"));
    QVERIFY(!rig.sim2.in_command_mode() && rig.sim2.air_heard() == 0); // of another group: heard nothing

    write(QStringLiteral("SIM3"), plan_p2p(3, 5, QStringLiteral("far")), 1);
    r = test();
    QVERIFY(!r.passed());
    QCOMPARE(r.problems, QStringList{QStringLiteral("這兩台不是同一組：SIM1 與 SIM3 的頻道不同（頻道 2／頻道 3）。")});
}

void TestDemo::lanes_with_the_swap_all_button()
{
    demo::DemoRig rig(monotonic_clock()); // three runs at once, each on real time
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    QPushButton *swap_all = demo::add_swap_all_button(w, rig);
    QCOMPARE(swap_all->text(), QStringLiteral("模擬全部換下一台"));
    w.go_to(QStringLiteral("p2mp"));
    auto *p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
    QVERIFY(p2mp);
    LanesBox *box = p2mp->lanes_box;
    box->refresh_ports();
    const QStringList used{QStringLiteral("SIM1"), QStringLiteral("SIM3"), QStringLiteral("SIM4")};
    for (const QString &port : used)
        box->port_box(port)->setChecked(true);
    box->start_button()->click();
    for (const QString &port : used)
        QTRY_COMPARE_WITH_TIMEOUT(box->lanes().lane(port)->count, 1, 20000);

    QVERIFY(swap_all->isEnabled());
    swap_all->click();
    QVERIFY(!rig.sim3.present());
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim3.present(), 10000);
    QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("（示範）SIM1～SIM4 都已接上下一台模組")));
    for (const QString &port : used)
        QTRY_COMPARE_WITH_TIMEOUT(box->lanes().lane(port)->count, 2, 30000);
    QCOMPARE(box->lanes().total(), 6);
    QVERIFY(!rig.sim2.changed()); // not ticked: never written

    // A picture for review, when asked for: the lanes and both swap buttons at 920 × 640.
    if (const QString dir = qEnvironmentVariable("TAVIMOR_SHOTS"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        demo::add_swap_button(w, rig);
        w.resize(920, 640);
        w.page_area(QStringLiteral("p2mp"))->ensureWidgetVisible(box->total_label(), 0, 0);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        QVERIFY(w.grab().save(dir + QStringLiteral("/demo_lanes.png")));
    }

    w.abort_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
}

void TestDemo::demo_window_fits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("two_relays");
    QTest::addColumn<int>("height");
    for (int height : {700, 640}) {
        for (const char *key : {"home", "p2p", "p2mp", "relay", "id", "baud", "check", "journal"})
            QTest::addRow("%s, %d", key, height) << QString::fromLatin1(key) << false << height;
        QTest::addRow("relay, two relays, %d", height) << QStringLiteral("relay") << true << height;
    }
}

// The demo's window with its swap buttons shows every page's header and main actions at
// 920 × 640 as the wizard's own window does: the receivers' "連續寫入" box and the second relay's
// button included.
void TestDemo::demo_window_fits()
{
    QFETCH(QString, key);
    QFETCH(bool, two_relays);
    QFETCH(int, height);
    VirtualClock clock;
    demo::DemoRig rig(clock);
    const auto window = demo::start_demo_window(*qApp, rig);
    MainWindow &w = *window;
    demo::add_swap_button(w, rig);
    demo::add_swap_all_button(w, rig);
    w.resize(920, height);
    QCOMPARE(w.size(), QSize(920, height));
    w.go_to(key);
    if (two_relays)
        two_relays_input(page<ScenarioPage>(w, key))->setChecked(true);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    QStringList out = tavimor::testing::out_of_view(w, key);
    // Nor is any of its texts cut, the swap buttons' included.
    out << tavimor::testing::texts_that_do_not_fit(&w);
    QVERIFY2(out.isEmpty(), qPrintable(out.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
