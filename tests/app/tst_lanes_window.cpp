// Continuous writing on several adapters at once in the real window: three simulated adapters
// ticked on the one-to-many page, one press, one lane each. The adapter whose module holds the
// master's role stops at its question while the other two go on; the question is answered on its
// lane; a single press waits until every lane has ended; "中斷" ends them all, every port closed.

#include "clock.h"
#include "main_window.h"
#include "membership.h"
#include "lanes_box.h"
#include "scenario_pages.h"
#include "sim_module.h"
#include "window_pages.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace tavimor;
using tavimor::testing::page;
using tavimor::testing::row;

namespace {

const QString SIM1 = QStringLiteral("SIM1"), SIM2 = QStringLiteral("SIM2"), SIM3 = QStringLiteral("SIM3");

} // namespace

class TestLanesWindow : public QObject {
    Q_OBJECT

private slots:
    void lanes_run_at_once_and_answer_alone()
    {
        sim::SimModule one, two, three(DEFAULTS(), 19200);
        sim::SimPorts sims({{SIM1, &one}, {SIM2, &two}, {SIM3, &three}}, monotonic_clock());
        MainWindow w(PortNameLister([] { return QStringList{SIM1, SIM2, SIM3}; }), sims.access());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.go_to(QStringLiteral("p2mp"));
        auto *p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
        QVERIFY(p2mp);
        // The second adapter's module is this group's master already.
        two.set_params(p2mp->current_plan().at(0).params);
        const ModuleParams receiver = p2mp->current_plan().at(1).params;
        LanesBox *box = p2mp->lanes_box;
        box->refresh_ports();
        for (const QString &port : {SIM1, SIM2, SIM3}) {
            QVERIFY2(box->port_box(port), qPrintable(port));
            box->port_box(port)->setChecked(true);
        }
        box->start_button()->click();
        QCOMPARE(w.runner()->lane_ports(), (QStringList{SIM1, SIM2, SIM3}));

        // Two lanes write their module; the third stops at its question, alone.
        const auto lane = [&](const QString &port) { return box->lanes().lane(port); };
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM1)->count, 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM3)->count, 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM2)->state, LaneState::question, 20000);
        QCOMPARE(lane(SIM2)->count, 0);
        QVERIFY(!two.changed()); // nothing written on the question
        QVERIFY(lane(SIM1)->running);
        QVERIFY(lane(SIM3)->running);
        QVERIFY(box->lane_overwrite_button(SIM2)->isVisibleTo(box));
        QVERIFY(!box->lane_overwrite_button(SIM1)->isVisibleTo(box));
        QCOMPARE(box->lane_state_label(SIM2)->text(), QStringLiteral("❓ 這台要先確認"));
        QCOMPARE(w.runner()->lane_ports(), (QStringList{SIM1, SIM3}));

        // A single press waits for the lanes.
        write_button(row(p2mp, QStringLiteral("M")))->click();
        QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("上一個動作還在進行中")));
        QCOMPARE(w.runner()->lane_ports(), (QStringList{SIM1, SIM3}));

        // The question answered on its lane: that module is overwritten, the others went on.
        box->lane_overwrite_button(SIM2)->click();
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM2)->count, 1, 20000);
        QVERIFY(holds_node(two.params(), receiver));

        // Another module on the first adapter: only that lane counts it.
        one.take_away();
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM1)->state, LaneState::waiting, 15000);
        one.put_in(DEFAULTS(), 9600);
        QTRY_COMPARE_WITH_TIMEOUT(lane(SIM1)->count, 2, 20000);
        QCOMPARE(lane(SIM3)->count, 1);
        QCOMPARE(box->lanes().total(), 4);
        QCOMPARE(row(p2mp, QStringLiteral("S"))->count(), 4);
        QVERIFY(box->total_label()->text().startsWith(QStringLiteral("全部轉接器共完成 4 台")));
        // Each port kept its own rate.
        QCOMPARE(w.runner()->port_state(SIM3)->preferred_baud(), std::optional<int>(19200));
        QCOMPARE(w.runner()->port_state(SIM1)->preferred_baud(), std::optional<int>(9600));

        // "中斷" ends every lane, every port closed.
        w.abort_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 15000);
        QVERIFY(w.runner()->lane_ports().isEmpty());
        for (const QString &port : {SIM1, SIM2, SIM3}) {
            QVERIFY2(!lane(port)->running, qPrintable(port));
            QCOMPARE(lane(port)->state, LaneState::ended);
        }
        QCOMPARE(sims.open_now(), 0);
        QVERIFY(!one.in_command_mode() && !two.in_command_mode() && !three.in_command_mode());
        QVERIFY(box->total_label()->text().startsWith(QStringLiteral("全部轉接器共完成 4 台（已全部停止）")));
    }
};

QTEST_MAIN(TestLanesWindow)
#include "tst_lanes_window.moc"
