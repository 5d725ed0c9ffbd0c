// Rows follow modules across pages: a row counts as written only while its module, as far as the
// window knows, still holds what the row wrote. A flow on any other page that finds such a module
// and changes it, or may have, takes the row out of "done", and the page says which; a flow that
// leaves the role alone does not.

#include "clock.h"
#include "continuous.h"
#include "errors.h"
#include "flows.h"
#include "main_window.h"
#include "module_fixture.h"
#include "password.h"
#include "plans.h"
#include "scenario_pages.h"
#include "sim_module.h"
#include "window_pages.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using namespace tavimor;
using tavimor::testing::page;
using tavimor::testing::row;

namespace {

const PlanNode &node(const Plan &plan, const QString &key)
{
    for (const PlanNode &n : plan)
        if (n.key == key)
            return n;
    qFatal("no such node");
}

// A flow that ends as given, run from the page `from` as if its button had been pressed there.
void run_from(MainWindow &w, const QString &from, const std::optional<FlowResult> &result,
              const std::optional<Failure> &failure)
{
    w.go_to(from);
    const FlowFn fn = [result, failure](const FlowArgs &, const Progress &, AbortEvent *) -> FlowResult {
        if (!failure)
            return *result;
        FlowError(failure->message).rethrow_with(failure->changed, std::nullopt, failure->readout);
    };
    w.run_flow(Flow{FlowKind::id, fn}, FlowArgs{});
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 10000);
}

// What a real flow on SIM1 is given, by the page it runs from.
struct RealFlow {
    FlowKind kind;
    FlowArgs args;
};

RealFlow real_flow(const QString &from)
{
    if (from == QLatin1String("p2mp")) {
        // The one-to-one B module taken for the master of its one-to-many twin group.
        const Plan many = plan_p2mp(1, 1, QStringLiteral("std"));
        FlowArgs a;
        a.params = node(many, QStringLiteral("M")).params;
        a.others.emplace_back(node(many, QStringLiteral("S")).name, node(many, QStringLiteral("S")).params);
        a.force = true;
        return {FlowKind::write, a};
    }
    FlowArgs a; // the pairing-code page: code 5, encrypted when asked
    a.addr = pair_addr(5);
    a.ntid = pair_ntid(5);
    if (from == QLatin1String("id encrypted")) {
        a.encrypt = true;
        a.password = pair_password(5);
    }
    return {FlowKind::id, a};
}

FlowResult rewritten(const ModuleParams &before, const ModuleParams &after)
{
    FlowResult r;
    r.verified = true;
    r.before = before;
    r.readback = after;
    return r;
}

} // namespace

class TestRowsAcrossPages : public QObject {
    Q_OBJECT

private slots:
    void row_leaves_done_when_its_module_changes_data();
    void row_leaves_done_when_its_module_changes();
    void continuous_run_tells_module_by_module();
    void real_failure_takes_the_row_back_data();
    void real_failure_takes_the_row_back();
};

void TestRowsAcrossPages::row_leaves_done_when_its_module_changes_data()
{
    // One-to-one B and a one-to-many receiver of channel 1, code 1 are the same values.
    const ModuleParams b = node(plan_p2p(1, 1, QStringLiteral("std")), QStringLiteral("B")).params;
    const ModuleParams a = node(plan_p2p(1, 1, QStringLiteral("std")), QStringLiteral("A")).params;
    ModuleParams b_new_code = b;
    b_new_code.addr = QStringLiteral("0005");
    b_new_code.ntid = QStringLiteral("05");
    ModuleParams b_19200 = b;
    b_19200.buad = 4;

    QTest::addColumn<QString>("from");
    QTest::addColumn<std::optional<FlowResult>>("result");
    QTest::addColumn<std::optional<Failure>>("failure");
    QTest::addColumn<bool>("b_done");      // one-to-one B still "done"
    QTest::addColumn<int>("receivers");    // one-to-many receiver count afterwards (was 2)
    QTest::addColumn<QString>("banner");   // on the one-to-one page once B is not done

    Failure after_write;
    after_write.message = QStringLiteral("寫入後重連失敗（沒有回應）。");
    after_write.changed = Changed::params;
    after_write.readout = b;
    Failure before_write = after_write;
    before_write.changed = Changed::nothing;
    const QString rewritten_b = QStringLiteral("「B 台」寫過的模組已在別頁被改寫，這頁要再寫一次。");

    QTest::newRow("pairing code changed on the pairing-code page")
        << "id" << std::optional<FlowResult>(rewritten(b, b_new_code)) << std::optional<Failure>() << false << 1
        << rewritten_b;
    QTest::newRow("defaults restored on the check page")
        << "check" << std::optional<FlowResult>(rewritten(b, DEFAULTS())) << std::optional<Failure>() << false << 1
        << rewritten_b;
    QTest::newRow("serial rate changed: the role stays")
        << "baud" << std::optional<FlowResult>(rewritten(b, b_19200)) << std::optional<Failure>() << true << 2
        << QString();
    QTest::newRow("a module of another group changed")
        << "id" << std::optional<FlowResult>(rewritten(b_new_code, b)) << std::optional<Failure>() << true << 2
        << QString();
    // Whether it took is not known.
    QTest::newRow("failed once the write went out")
        << "id" << std::optional<FlowResult>() << std::optional<Failure>(after_write) << false << 1
        << QStringLiteral("「B 台」寫過的模組可能已在別頁被改寫，這頁要再寫一次。");
    QTest::newRow("failed before anything was sent")
        << "id" << std::optional<FlowResult>() << std::optional<Failure>(before_write) << true << 2
        << QString();
    // The page a flow ran from keeps its own rows; the others learn of it.
    QTest::newRow("rewritten as master on the one-to-many page")
        << "p2mp" << std::optional<FlowResult>(rewritten(b, a)) << std::optional<Failure>() << false << 2
        << rewritten_b;
}

void TestRowsAcrossPages::row_leaves_done_when_its_module_changes()
{
    QFETCH(QString, from);
    QFETCH(std::optional<FlowResult>, result);
    QFETCH(std::optional<Failure>, failure);
    QFETCH(bool, b_done);
    QFETCH(int, receivers);
    QFETCH(QString, banner);

    MainWindow w(PortNameLister([] { return QStringList(); }));
    auto *p2p = page<PageP2P>(w, QStringLiteral("p2p"));
    auto *p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
    QVERIFY(p2p && p2mp);

    // Both one-to-one modules written; two receivers written on the other page.
    const Plan pair = p2p->current_plan();
    for (const PlanNode &n : pair)
        p2p->write_done(row(p2p, n.key), n, rewritten(DEFAULTS(), n.params));
    QCOMPARE(p2p->next_hint(), QStringLiteral("全部寫完，把模組接回現場就能用了。"));
    const Plan many = p2mp->current_plan();
    const PlanNode &s = node(many, QStringLiteral("S"));
    p2mp->write_done(row(p2mp, QStringLiteral("S")), s, rewritten(DEFAULTS(), s.params));
    p2mp->write_done(row(p2mp, QStringLiteral("S")), s, rewritten(DEFAULTS(), s.params));
    QCOMPARE(row(p2mp, QStringLiteral("S"))->count(), 2);

    run_from(w, from, result, failure);

    NodeRow *b = row(p2p, QStringLiteral("B"));
    QCOMPARE(b->state() == NodeState::ok, b_done);
    QCOMPARE(row(p2p, QStringLiteral("A"))->state(), NodeState::ok);
    QCOMPARE(row(p2mp, QStringLiteral("S"))->count(), receivers);
    if (b_done) {
        QCOMPARE(p2p->next_hint(), QStringLiteral("全部寫完，把模組接回現場就能用了。"));
    } else {
        QVERIFY(p2p->next_hint() != QStringLiteral("全部寫完，把模組接回現場就能用了。"));
        QCOMPARE(p2p->banner->text(), banner);
    }
}

// A continuous run changes one module after another: each one that a row elsewhere wrote takes one
// off that row, and the run's end (the last module again) takes nothing more.
void TestRowsAcrossPages::continuous_run_tells_module_by_module()
{
    MainWindow w(PortNameLister([] { return QStringList(); }));
    auto *p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
    QVERIFY(p2mp);
    const Plan many = p2mp->current_plan();
    const PlanNode &s = node(many, QStringLiteral("S"));
    const PlanNode &m = node(many, QStringLiteral("M"));
    for (int i = 0; i < 3; ++i)
        p2mp->write_done(row(p2mp, QStringLiteral("S")), s, rewritten(DEFAULTS(), s.params));

    // Two of those receivers rewritten as masters by a run on the relay page.
    const FlowResult forced = rewritten(s.params, m.params);
    const FlowFn series = [forced](const FlowArgs &a, const Progress &, AbortEvent *) -> FlowResult {
        a.on_series({SeriesStep::done, 1, 9600, forced, std::nullopt});
        a.on_series({SeriesStep::done, 2, 9600, forced, std::nullopt});
        return forced;
    };
    FlowArgs args;
    args.on_series = [](const SeriesEvent &) {};
    w.go_to(QStringLiteral("relay"));
    w.run_flow(Flow{FlowKind::write, series}, args);
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 10000);

    QCOMPARE(row(p2mp, QStringLiteral("S"))->count(), 1);
}

void TestRowsAcrossPages::real_failure_takes_the_row_back_data()
{
    QTest::addColumn<QString>("from");  // the page, and how its flow is set up (real_flow)
    QTest::addColumn<QString>("fault"); // "silent": no answer after the restart; "after STPW": the port
                                        // fails right after the new radio password was set
    QTest::newRow("pairing code, no answer after the restart") << "id" << "silent";
    QTest::newRow("encrypted pairing code, cut off after the new password") << "id encrypted" << "after STPW";
    QTest::newRow("forced rewrite as master, no answer after the restart") << "p2mp" << "silent";
}

// The same, through the flows themselves on a simulated module that holds the one-to-one B role:
// a flow that fails once something went out to the module tells the other pages which module it
// was, whichever step failed.
void TestRowsAcrossPages::real_failure_takes_the_row_back()
{
    QFETCH(QString, from);
    QFETCH(QString, fault);
    const ModuleParams b = node(plan_p2p(1, 1, QStringLiteral("std")), QStringLiteral("B")).params;
    const RealFlow flow = real_flow(from);

    VirtualClock clock;
    sim::SimModule module(b, 9600);
    sim::Behaviour &behaviour = module.behaviour();
    if (fault == QLatin1String("silent")) {
        behaviour.silent_after_restart = 1000;
    } else {
        // Where the new password goes out, from a run on a twin module without the fault.
        sim::SimModule twin(b, 9600);
        {
            sim::SimPorts sims({{QStringLiteral("SIM1"), &twin}}, clock);
            FlowArgs a = flow.args;
            a.port = QStringLiteral("SIM1");
            a.state = std::make_shared<PortState>(sims.access());
            (void)flow_for(flow.kind).fn(a, noop, nullptr);
        }
        const int stpw = static_cast<int>(twin.commands().indexOf(QRegularExpression(QStringLiteral("AT\\+STPW=.*"))));
        QVERIFY(stpw > 0);
        behaviour.unplug_after = stpw + 1;
    }

    {
        sim::SimPorts sims({{QStringLiteral("SIM1"), &module}}, clock);
        MainWindow w(PortNameLister([] { return QStringList{QStringLiteral("SIM1")}; }), sims.access());
        auto *p2p = page<PageP2P>(w, QStringLiteral("p2p"));
        QVERIFY(p2p);
        for (const PlanNode &n : p2p->current_plan())
            p2p->write_done(row(p2p, n.key), n, rewritten(DEFAULTS(), n.params));
        QCOMPARE(row(p2p, QStringLiteral("B"))->state(), NodeState::ok);

        w.go_to(from.section(QLatin1Char(' '), 0, 0));
        std::optional<Failure> failure;
        w.run_flow(flow_for(flow.kind), flow.args, {}, [&](const Failure &f) { failure = f; });
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);

        QVERIFY(failure);
        QVERIFY2(failure->maybe_written(), qPrintable(failure->message));
        QVERIFY(row(p2p, QStringLiteral("B"))->state() != NodeState::ok);
        QCOMPARE(row(p2p, QStringLiteral("A"))->state(), NodeState::ok);
        QCOMPARE(p2p->banner->text(), QStringLiteral("「B 台」寫過的模組可能已在別頁被改寫，這頁要再寫一次。"));
    }
}

QTEST_MAIN(TestRowsAcrossPages)
#include "tst_rows_across_pages.moc"
