// Continuous writing on several adapters at once in the real window: three simulated adapters
// ticked on the one-to-many page, one press, one lane each. The adapter whose module holds the
// master's role stops at its question while the other two go on; the question is answered on its
// lane, or withdrawn once that module leaves, and answering it leaves the page where it is; a
// single press waits until every lane has ended; "中斷" ends them all, every port closed.

#include "clock.h"
#include "main_window.h"
#include "page_baud.h"
#include "page_check.h"
#include "page_id.h"
#include "page_look.h"
#include "membership.h"
#include "lanes_box.h"
#include "scenario_pages.h"
#include "sim_module.h"
#include "window_pages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tavimor;
using tavimor::testing::page;
using tavimor::testing::page_look;
using tavimor::testing::row;

namespace {

// Every press of every page built now that starts a flow of its own: the rows' "寫入這台", the
// lanes' start, the reads and writes of the pairing-code, baud and check pages.
QList<QAbstractButton *> presses(MainWindow &w)
{
    QList<QAbstractButton *> found;
    for (const QString &key : w.page_keys()) {
        QWidget *page = w.page_area(key)->widget();
        if (auto *scenario = qobject_cast<ScenarioPage *>(page))
            for (const auto &[node, r] : *scenario->rows)
                found << write_button(r);
        if (auto *p2mp = qobject_cast<PageP2MP *>(page))
            found << p2mp->lanes_box->start_button();
        if (auto *id = qobject_cast<PageID *>(page))
            found << id->btn_read << id->btn_pair << id->btn_adv;
        if (auto *baud = qobject_cast<PageBaud *>(page))
            found << baud->btn_read << baud->btn_set;
        if (auto *check = qobject_cast<PageCheck *>(page))
            found << check->btn_read << check->btn_factory;
    }
    return found;
}

const QString SIM1 = QStringLiteral("SIM1"), SIM2 = QStringLiteral("SIM2"), SIM3 = QStringLiteral("SIM3");

// The window on the one-to-many page with lanes started on `ports`, the module of `asked` holding
// the group's master role, so that its lane asks.
struct Lanes {
    explicit Lanes(std::map<QString, sim::SimModule *> modules)
        : sims(std::move(modules), monotonic_clock()),
          w(PortNameLister([] { return QStringList{SIM1, SIM2, SIM3}; }), sims.access())
    {
    }
    sim::SimPorts sims;
    MainWindow w;
    PageP2MP *p2mp = nullptr;
    LanesBox *box = nullptr;

    bool start(const QStringList &ports, sim::SimModule &asked)
    {
        w.resize(920, 640);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return false;
        w.go_to(QStringLiteral("p2mp"));
        p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
        if (!p2mp)
            return false;
        asked.set_params(p2mp->current_plan().at(0).params);
        box = p2mp->lanes_box;
        box->refresh_ports();
        for (const QString &port : ports) {
            if (!box->port_box(port))
                return false;
            box->port_box(port)->setChecked(true);
        }
        box->start_button()->click();
        return w.runner()->lane_ports() == ports;
    }
    [[nodiscard]] const Lane *lane(const QString &port) const { return box->lanes().lane(port); }
};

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
        // The lane waits on the module it asked about.
        QCOMPARE(w.runner()->lane_ports(), (QStringList{SIM1, SIM2, SIM3}));
        QTest::qWait(1500);
        QVERIFY(!two.changed());

        // A single press waits for the lanes: every page's presses are held with the reason as
        // their tooltip (the pages built before and after the lanes began), and one made all the
        // same changes nothing the page shows, the receiver row's continuous run included.
        QVERIFY(w.page_area(QStringLiteral("id")));
        const auto held = presses(w);
        QCOMPARE(held.size(), 2 + 2 + 1 + 3 + 3 + 2 + 2); // one-to-one, one-to-many, lanes, relay, id, baud, check
        for (QAbstractButton *b : held) {
            QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
            QCOMPARE(b->toolTip(), LANES_HOLD);
        }
        QVERIFY(box->lane_overwrite_button(SIM2)->isEnabled()); // the lane's own question stays open
        series_box(row(p2mp, QStringLiteral("S")))->setChecked(true);
        const QStringList before = page_look(*p2mp);
        p2mp->mk_write_handler(QStringLiteral("M"))();
        p2mp->mk_write_handler(QStringLiteral("S"))();
        QCOMPARE(page_look(*p2mp), before);
        QVERIFY(!p2mp->series().running());
        QCOMPARE(w.message_log()->toPlainText().split(QLatin1Char('\n')).filter(LANES_HOLD).size(), 2);
        QCOMPARE(w.runner()->lane_ports(), (QStringList{SIM1, SIM2, SIM3}));
        series_box(row(p2mp, QStringLiteral("S")))->setChecked(false);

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
        QCOMPARE(box->total_label()->text(), QStringLiteral("這一輪全部轉接器完成 4 台，共 4 台（3 個轉接器寫入中）"));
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
        QCOMPARE(box->total_label()->text(), QStringLiteral("這一輪全部轉接器完成 4 台，共 4 台（已全部停止）"));

        // Every lane has ended: the presses are back, with their own tooltips; the master row
        // never showed a write; leaving the page and coming back asks for no abort.
        for (QAbstractButton *b : presses(w)) {
            QVERIFY2(b->isEnabled(), qPrintable(b->text()));
            QVERIFY2(b->toolTip().isEmpty(), qPrintable(b->text()));
        }
        QCOMPARE(row(p2mp, QStringLiteral("M"))->state(), NodeState::idle);
        QCOMPARE(p2mp->topo->states().at(QStringLiteral("M")), NodeState::idle);
        const auto aborts = [&w] {
            return w.message_log()->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral("已要求中斷…")).size();
        };
        QCOMPARE(aborts(), 1);
        const QStringList after = page_look(*p2mp);
        w.go_home();
        w.go_to(QStringLiteral("p2mp"));
        QCOMPARE(aborts(), 1);
        QCOMPARE(page_look(*p2mp), after);
        QVERIFY(!p2mp->banner->message().text.contains(QStringLiteral("正在寫入")));
    }

    // The module asked about is swapped for the next one: the question does not outlive it, and
    // the lane reads and writes the next module; the one asked about was never written.
    void a_question_is_withdrawn_when_its_module_leaves()
    {
        sim::SimModule one, two;
        Lanes l({{SIM1, &one}, {SIM2, &two}});
        QVERIFY(l.start({SIM1, SIM2}, two));
        QTRY_COMPARE_WITH_TIMEOUT(l.lane(SIM2)->state, LaneState::question, 20000);
        QVERIFY(l.box->lane_next_button(SIM2)->isVisibleTo(l.box));

        two.take_away();
        QTRY_COMPARE_WITH_TIMEOUT(l.lane(SIM2)->state, LaneState::waiting, 15000);
        QVERIFY(!l.box->lane_overwrite_button(SIM2)->isVisibleTo(l.box));
        QVERIFY(!l.box->lane_next_button(SIM2)->isVisibleTo(l.box));
        QVERIFY(!two.changed());
        two.put_in(DEFAULTS(), 9600);
        QTRY_COMPARE_WITH_TIMEOUT(l.lane(SIM2)->count, 1, 20000);
        QVERIFY(holds_node(two.params(), l.p2mp->current_plan().at(1).params));
        l.w.abort_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!l.w.busy(), 15000);
    }

    // "不改寫，換下一台後繼續" pressed from the keyboard: the module asked about stays as it is,
    // the lane waits for the next one, and the page does not move, the focus in view.
    void not_overwriting_keeps_the_page_where_it_is()
    {
        sim::SimModule two;
        Lanes l({{SIM2, &two}});
        QVERIFY(l.start({SIM2}, two));
        QTRY_COMPARE_WITH_TIMEOUT(l.lane(SIM2)->state, LaneState::question, 20000);
        QPushButton *next = l.box->lane_next_button(SIM2);
        QScrollArea *area = l.w.page_area(QStringLiteral("p2mp"));
        area->ensureWidgetVisible(next);
        next->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QVERIFY(area->verticalScrollBar()->value() > 0); // the lanes sit below the fold at 920 × 640
        QLabel *state = l.box->lane_state_label(SIM2);
        const auto in_view = [&] {
            const QRect r(state->mapTo(area->viewport(), QPoint(0, 0)), state->size());
            return area->viewport()->rect().contains(r);
        };
        QVERIFY(in_view());

        QTest::keyClick(next, Qt::Key_Space);
        QCOMPARE(l.lane(SIM2)->state, LaneState::waiting);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        // The lane shrank by its question: the page moves no further than that, the lane in view.
        QVERIFY(area->verticalScrollBar()->value() > 0);
        QVERIFY(in_view());
        QTest::qWait(1500); // the lane's run probes the module meanwhile
        QVERIFY(in_view());
        QVERIFY(!two.changed());
        QVERIFY(l.lane(SIM2)->running);

        // The next Tab goes on from the lane, not from the page's top.
        QWidget *before = QApplication::focusWidget();
        QVERIFY(before && l.box->isAncestorOf(before));
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now && now != back_button(l.p2mp));
        l.w.abort_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!l.w.busy(), 15000);
    }

    // "中斷" pressed with the mouse while the lanes are in view: the page stays where it is, so
    // that how each lane ended ("⏹ 已停止", or that its module may be written) is in view.
    void interrupting_keeps_the_lanes_in_view()
    {
        sim::SimModule one, two;
        Lanes l({{SIM1, &one}, {SIM2, &two}});
        QVERIFY(l.start({SIM1, SIM2}, two));
        l.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&l.w));
        QTRY_COMPARE_WITH_TIMEOUT(l.lane(SIM2)->state, LaneState::question, 20000);
        QScrollArea *area = l.w.page_area(QStringLiteral("p2mp"));
        QLabel *state = l.box->lane_state_label(SIM1);
        area->ensureWidgetVisible(state);
        QApplication::processEvents();
        QVERIFY(area->verticalScrollBar()->value() > 0); // the lanes sit below the fold at 920 × 640
        const auto in_view = [&] {
            const QRect r(state->mapTo(area->viewport(), QPoint(0, 0)), state->size());
            return area->viewport()->rect().contains(r);
        };
        QVERIFY(in_view());

        QTest::mouseClick(l.w.abort_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!l.w.busy(), 15000);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        QCOMPARE(l.lane(SIM1)->state, LaneState::ended);
        QVERIFY2(in_view(), qPrintable(QString::number(area->verticalScrollBar()->value())));
    }
};

QTEST_MAIN(TestLanesWindow)
#include "tst_lanes_window.moc"
