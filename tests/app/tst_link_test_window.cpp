// The link test in the real window: two simulated adapters on one air ticked in the box of the
// one-to-one page, one press. The test runs as a flow does (the pages held, its lines in the log,
// "中斷" stops it) and keeps one record per pair; every module is left in normal mode as it was.

#include "journal.h"
#include "link_test_box.h"
#include "main_window.h"
#include "plans.h"
#include "port_ticks.h"
#include "scenario_pages.h"
#include "sim_air.h"
#include "sim_module.h"
#include "window_pages.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace tavimor;
using tavimor::testing::page;

namespace {

const QString SIM1 = QStringLiteral("SIM1"), SIM2 = QStringLiteral("SIM2");

} // namespace

class TestLinkTestWindow : public QObject {
    Q_OBJECT

private slots:
    void test_a_pair_then_interrupt()
    {
        sim::Air air(monotonic_clock());
        const Plan slow = plan_p2p(1, 6, QStringLiteral("xfar"));
        sim::SimModule a(slow.at(0).params), b(slow.at(1).params);
        air.join(a);
        air.join(b);
        sim::SimPorts sims({{SIM1, &a}, {SIM2, &b}}, monotonic_clock());
        MainWindow w(PortNameLister([] { return QStringList{SIM1, SIM2}; }), sims.access());
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        w.set_journal(journal);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.go_to(QStringLiteral("p2p"));
        auto *p2p = page<PageP2P>(w, QStringLiteral("p2p"));
        QVERIFY(p2p);
        LinkTestBox *box = p2p->link_test;
        box->refresh_ports();
        for (const QString &port : {SIM1, SIM2})
            box->ticks().box(port)->setChecked(true);

        // 超遠: 20 frames each way take some ten seconds; "中斷" while they go.
        box->start_button()->click();
        QVERIFY(w.busy());
        QTRY_VERIFY_WITH_TIMEOUT(b.air_heard() >= 2, 20000);
        w.abort_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
        QCOMPARE(p2p->banner->text(), QStringLiteral("⏹ 通訊測試已中斷，結果不完整"));
        QStringList shown;
        for (const QLabel *l : box->shown())
            shown << l->text();
        QVERIFY2(shown.join('\n').contains(QStringLiteral("⏹ SIM1「A 台」 ↔ SIM2「B 台」 已中斷")), qPrintable(shown.join('\n')));
        for (const sim::SimModule *m : {&a, &b}) {
            QVERIFY(!m->in_command_mode());
            QVERIFY(!m->changed());
        }
        QTRY_COMPARE_WITH_TIMEOUT(journal->records().size(), size_t(1), 5000);
        QCOMPARE(outcome_key(journal->records().at(0).outcome), QStringLiteral("aborted"));

        // The same pair at 標準 runs through; the log has its lines and no "完成".
        a.set_params(plan_p2p(1, 6, QStringLiteral("std")).at(0).params);
        b.set_params(plan_p2p(1, 6, QStringLiteral("std")).at(1).params);
        box->start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 30000);
        QCOMPARE(p2p->banner->text(), QStringLiteral("✅ 這一組通訊正常"));
        const QString log = w.message_log()->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("✅ SIM1「A 台」 ↔ SIM2「B 台」 通訊正常（20/20、20/20")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("完成")));
        QTRY_COMPARE_WITH_TIMEOUT(journal->records().size(), size_t(2), 5000);
        const JournalRecord r = journal->records().at(0);
        QCOMPARE(outcome_key(r.outcome), QStringLiteral("link_ok"));
        QCOMPARE(r.port, SIM1);
        QCOMPARE(r.peer_port, SIM2);
        QCOMPARE(r.link_got_out, std::optional<int>(20));
        for (const sim::SimModule *m : {&a, &b})
            QVERIFY(!m->in_command_mode());
    }
};

QTEST_MAIN(TestLinkTestWindow)
#include "tst_link_test_window.moc"
