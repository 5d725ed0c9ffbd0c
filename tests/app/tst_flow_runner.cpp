// The flow runner of the main window: progress, results and failure texts, busy state, refusal
// while busy, abort, the port held by a running flow, and closing the window while a flow runs.
// The flows here are the test's own functions, except for the abort during a real read.

#include "abort_event.h"
#include "clock.h"
#include "errors.h"
#include "gate.h"
#include "lora_link.h"
#include "main_window.h"
#include "port_bar.h"
#include "runner.h"
#include "sim_module.h"
#include "value_error.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace tavimor;
using tavimor::testing::Gate;

Q_DECLARE_METATYPE(std::function<void()>)

namespace {

const QString BUSY = QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」");

struct Outcome {
    int ok_calls = 0, fail_calls = 0;
    FlowResult result;
    QString failure;
    Failure failed;
    bool on_gui_thread = true;
};

// Callbacks that record what reached the page.
std::pair<PageServices::OnOk, PageServices::OnFail> record(const std::shared_ptr<Outcome> &out)
{
    return {[out](const FlowResult &r) {
                ++out->ok_calls;
                out->result = r;
                out->on_gui_thread &= QThread::currentThread() == qApp->thread();
            },
            [out](const Failure &f) {
                ++out->fail_calls;
                out->failure = f.message;
                out->failed = f;
                out->on_gui_thread &= QThread::currentThread() == qApp->thread();
            }};
}

// The runner as a page calls it, with a flow of no particular kind.
FlowStart run(MainWindow &w, FlowFn fn, const FlowArgs &args, PageServices::OnOk on_ok = {},
              PageServices::OnFail on_fail = {})
{
    return w.run_flow(Flow{FlowKind::read, std::move(fn)}, args, std::move(on_ok), std::move(on_fail));
}

// A flow that does nothing until the test opens the gate.
FlowFn held_until(const std::shared_ptr<Gate> &gate)
{
    return [gate](const FlowArgs &, const Progress &, AbortEvent *) {
        gate->wait();
        return FlowResult{};
    };
}

PortNameLister ports(const QStringList &names)
{
    return [names] { return names; };
}

QStringList items(const QComboBox *cmb)
{
    QStringList out;
    for (int i = 0; i < cmb->count(); ++i)
        out << cmb->itemText(i);
    return out;
}

// Log entries after the ready line: (message, colour of the message).
QList<std::pair<QString, QString>> log_after_ready(MainWindow &w)
{
    QList<std::pair<QString, QString>> out;
    QTextBlock b = w.message_log()->document()->firstBlock().next();
    for (; b.isValid(); b = b.next()) {
        QString colour;
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().position() - b.position() >= 9)
                colour = it.fragment().charFormat().foreground().color().name();
        out.append({b.text().mid(9), colour});
    }
    return out;
}

void wait_idle(MainWindow &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.runner()->running(), 5000);
}

QPushButton *refresh_button(MainWindow &w) { return w.findChild<QPushButton *>(QStringLiteral("refresh")); }

bool idle_look(MainWindow &w)
{
    return w.page_stack()->isEnabled() && w.port_selector()->isEnabled() && !w.abort_button()->isEnabled()
           && refresh_button(w)->isEnabled()
           && w.state_label()->text() == QStringLiteral("● 待命")
           && w.state_label()->styleSheet() == QStringLiteral("color:#888;font-weight:bold;");
}

bool busy_look(MainWindow &w)
{
    // The port list stays as it is while a module is being talked to: no refresh either.
    return !w.page_stack()->isEnabled() && !w.port_selector()->isEnabled() && w.abort_button()->isEnabled()
           && !refresh_button(w)->isEnabled()
           && w.state_label()->text() == QStringLiteral("● 通訊中…")
           && w.state_label()->styleSheet() == QStringLiteral("color:#b06000;font-weight:bold;");
}

} // namespace

class TestFlowRunner : public QObject {
    Q_OBJECT

private slots:
    void progress_in_order_then_done()
    {
        MainWindow w(ports({QStringLiteral("COM3"), QStringLiteral("COM4")}));
        w.port_selector()->setCurrentText(QStringLiteral("COM4"));
        w.abort_event().set(); // left over from an earlier abort: cleared by the new run
        auto gate = std::make_shared<Gate>();
        auto seen = std::make_shared<FlowArgs>();
        auto abort_seen = std::make_shared<std::atomic<bool>>(true);
        const FlowFn fn = [gate, seen, abort_seen](const FlowArgs &a, const Progress &progress, AbortEvent *abort) {
            *seen = a;
            *abort_seen = abort->is_set();
            progress(QStringLiteral("第一步"));
            progress(QStringLiteral("第二步"));
            gate->wait();
            progress(QStringLiteral("第三步"));
            FlowResult r;
            r.verified = true;
            r.baud = 19200;
            return r;
        };
        FlowArgs args;
        args.port = QStringLiteral("COM9"); // replaced by the selected port
        args.baud = 19200;
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);

        run(w, fn, args, on_ok, on_fail);
        QVERIFY(busy_look(w));
        gate->open();
        wait_idle(w);

        QVERIFY(idle_look(w));
        QCOMPARE(seen->port, QStringLiteral("COM4"));
        QCOMPARE(seen->baud, std::optional<int>(19200));
        QVERIFY(!*abort_seen);
        QCOMPARE(out->ok_calls, 1);
        QCOMPARE(out->fail_calls, 0);
        QVERIFY(out->on_gui_thread);
        QCOMPARE(out->result.baud, std::optional<int>(19200));
        QCOMPARE(out->result.verified, std::optional<bool>(true));
        const QList<std::pair<QString, QString>> expected = {{"第一步", "#333333"},
                                                             {"第二步", "#333333"},
                                                             {"第三步", "#333333"},
                                                             {"完成", "#0a8f08"}};
        QCOMPARE(log_after_ready(w), expected);
    }

    // The phases a flow reports reach the page that started it on the GUI thread, as values, in
    // their order and before its result; a flow refused while another runs reports none.
    void phases_reach_the_page_before_the_result()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        QList<FlowPhase> seen;
        bool on_gui = true, after_result = false, done = false;
        FlowArgs args;
        args.on_phase = [&](FlowPhase p) {
            seen << p;
            on_gui = on_gui && QThread::currentThread() == qApp->thread();
            after_result = after_result || done;
        };
        const FlowFn fn = [](const FlowArgs &, const Progress &progress, AbortEvent *) {
            for (FlowPhase p : {FlowPhase::connecting, FlowPhase::reading, FlowPhase::writing, FlowPhase::reading,
                                FlowPhase::verifying})
                progress.phase(p);
            return FlowResult{};
        };
        run(w, fn, args, [&](const FlowResult &) { done = true; });
        wait_idle(w);
        QVERIFY(done);
        QVERIFY(on_gui);
        QVERIFY(!after_result);
        // A read after the change went out is part of it: not reported as reading again.
        QCOMPARE(seen, (QList<FlowPhase>{FlowPhase::connecting, FlowPhase::reading, FlowPhase::writing,
                                         FlowPhase::verifying}));

        // Refused while a flow runs: nothing of it reaches the page.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        run(w, [gate](const FlowArgs &, const Progress &, AbortEvent *) {
            while (!*gate)
                QThread::msleep(5);
            return FlowResult{};
        }, FlowArgs{});
        seen.clear();
        run(w, fn, args);
        *gate = true;
        wait_idle(w);
        QCOMPARE(seen, QList<FlowPhase>{});
    }

    // Each flow gets its port's state, the same one every time that port runs, and a flow on
    // another port gets that port's own; a rate a flow set is there for the next flow on its port.
    void each_port_keeps_its_state()
    {
        MainWindow w(ports({QStringLiteral("COM3"), QStringLiteral("COM4")}));
        QList<std::shared_ptr<PortState>> seen;
        const FlowFn fn = [&seen](const FlowArgs &a, const Progress &, AbortEvent *) {
            seen << a.state; // the runner waits below before it reads this
            if (a.state && a.port == QLatin1String("COM3") && !a.state->preferred_baud())
                a.state->set_preferred_baud(38400);
            return FlowResult{};
        };
        for (const char *port : {"COM3", "COM4", "COM3"}) {
            w.port_selector()->setCurrentText(QLatin1String(port));
            run(w, fn, FlowArgs{});
            wait_idle(w);
        }
        QCOMPARE(seen.size(), 3);
        QVERIFY(seen[0] && seen[1]);
        QCOMPARE(seen[2], seen[0]);
        QVERIFY(seen[1] != seen[0]);
        QCOMPARE(seen[0]->preferred_baud(), std::optional<int>(38400));
        QVERIFY(!seen[1]->preferred_baud());
        QCOMPARE(&seen[1]->passwords(), &seen[0]->passwords());
        QCOMPARE(w.runner()->port_state(QStringLiteral("COM3")), seen[0]);
    }

    void flow_returning_nothing()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);
        run(w, [](const FlowArgs &, const Progress &, AbortEvent *) { return FlowResult{}; }, FlowArgs{}, on_ok,
                   on_fail);
        wait_idle(w);
        QCOMPARE(out->ok_calls, 1);
        const FlowResult &r = out->result;
        QVERIFY(!r.verified && !r.baud && !r.uamf && !r.unchanged && !r.readout);
        QCOMPARE(log_after_ready(w).last().first, QStringLiteral("完成"));
    }

    void callbacks_are_optional()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        run(w, [](const FlowArgs &, const Progress &, AbortEvent *) -> FlowResult { throw FlowError("壞了"); },
                   FlowArgs{});
        wait_idle(w);
        QCOMPARE(log_after_ready(w).last().first, QStringLiteral("壞了"));
    }

    void failure_texts_data()
    {
        QTest::addColumn<std::function<void()>>("thrower");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        const QString conflict = QStringLiteral("⚠ 這台已經寫成「② B 台」了——是不是忘了換接下一台？\n"
                                                "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。");
        QTest::newRow("aborted") << std::function<void()>([] { throw FlowAborted(); }) << "已中斷" << "#c01818";
        QTest::newRow("flow error, several lines")
            << std::function<void()>([] { throw FlowError(QStringLiteral("連不上模組。\n1. 檢查接線")); })
            << "連不上模組。\n1. 檢查接線" << "#c01818";
        QTest::newRow("role conflict") << std::function<void()>([conflict] { throw FlowError::conflict(conflict); })
                                       << conflict << "#b06000";
        QTest::newRow("conflict wording, not a conflict")
            << std::function<void()>([conflict] { throw FlowError(conflict); }) << conflict << "#c01818";
        QTest::newRow("value error")
            << std::function<void()>([] { throw ValueError(QStringLiteral("配對碼要在 1～80 之間")); })
            << "配對碼要在 1～80 之間" << "#c01818";
        QTest::newRow("unforeseen") << std::function<void()>([] { throw std::runtime_error("boom"); })
                                    << "發生未預期錯誤：boom" << "#c01818";
        QTest::newRow("port failure") << std::function<void()>([] { throw PortError(QStringLiteral("裝置已拔除")); })
                                      << "發生未預期錯誤：裝置已拔除" << "#c01818";
        QTest::newRow("warning mark not at the start")
            << std::function<void()>([] { throw FlowError(QStringLiteral("注意：⚠ 這台已經寫成")); })
            << "注意：⚠ 這台已經寫成" << "#c01818";
    }

    void failure_texts()
    {
        QFETCH(std::function<void()>, thrower);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        MainWindow w(ports({QStringLiteral("COM3")}));
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);
        run(w,
            [thrower](const FlowArgs &, const Progress &progress, AbortEvent *) -> FlowResult {
                progress(QStringLiteral("開始"));
                thrower();
                return {};
            },
            FlowArgs{}, on_ok, on_fail);
        wait_idle(w);

        QCOMPARE(out->ok_calls, 0);
        QCOMPARE(out->fail_calls, 1);
        QVERIFY(out->on_gui_thread);
        QCOMPARE(out->failure, text);
        QVERIFY(idle_look(w));
        const QList<std::pair<QString, QString>> expected = {{"開始", "#333333"},
                                                             {QString(text).replace('\n', ' '), colour}};
        QCOMPARE(log_after_ready(w), expected);
    }

    void unforeseen_failure_without_description()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);
        run(w, [](const FlowArgs &, const Progress &, AbortEvent *) -> FlowResult { throw 42; }, FlowArgs{}, on_ok,
                   on_fail);
        wait_idle(w);
        QVERIFY2(out->failure.startsWith(QStringLiteral("發生未預期錯誤：")), qPrintable(out->failure));
        QVERIFY(out->failure.size() > QStringLiteral("發生未預期錯誤：").size());
    }

    void refused_while_busy()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        auto gate = std::make_shared<Gate>();
        auto first = std::make_shared<Outcome>();
        const auto [ok1, fail1] = record(first);
        run(w,
            held_until(gate),
            FlowArgs{}, ok1, fail1);
        w.abort_button()->click();

        auto second_ran = std::make_shared<std::atomic<bool>>(false);
        auto second = std::make_shared<Outcome>();
        const auto [ok2, fail2] = record(second);
        const FlowStart refused = run(w,
                                      [second_ran](const FlowArgs &, const Progress &, AbortEvent *) {
                                          *second_ran = true;
                                          return FlowResult{};
                                      },
                                      FlowArgs{}, ok2, fail2);
        QCOMPARE(refused.refused, std::optional<FlowRefusal>(FlowRefusal::busy));
        QCOMPARE(refused.why, BUSY);

        QVERIFY(w.abort_event().is_set()); // the refused call did not clear it
        QVERIFY(busy_look(w));
        gate->open();
        wait_idle(w);
        QTest::qWait(50);

        QVERIFY(!*second_ran);
        QCOMPARE(second->ok_calls + second->fail_calls, 0);
        QCOMPARE(first->ok_calls, 1); // it had passed its last poll: it ends normally
        const QList<std::pair<QString, QString>> expected = {
            {"已要求中斷…", "#b06000"}, {BUSY, "#b06000"}, {"完成", "#0a8f08"}};
        QCOMPARE(log_after_ready(w), expected);
    }

    // Lanes: one flow per port at once, each with its port and that port's own state. A port
    // that runs is refused, as is a single flow; a lane on another port may join; the page stays
    // usable meanwhile (a lane's question is answered on it).
    void lanes_run_at_once_each_on_its_port()
    {
        const QString COM3 = QStringLiteral("COM3"), COM4 = QStringLiteral("COM4"), COM5 = QStringLiteral("COM5");
        MainWindow w(ports({COM3, COM4, COM5}));
        auto gate = std::make_shared<Gate>();
        auto inside = std::make_shared<std::atomic<int>>(0);
        auto seen = std::make_shared<std::mutex>();
        auto states = std::make_shared<std::map<QString, PortState *>>();
        const FlowFn held = [gate, inside, seen, states](const FlowArgs &a, const Progress &, AbortEvent *) {
            {
                std::lock_guard<std::mutex> lock(*seen);
                (*states)[a.port] = a.state.get();
            }
            ++*inside;
            gate->wait();
            FlowResult r;
            r.baud = a.port == QLatin1String("COM3") ? 9600 : 19200;
            return r;
        };
        QStringList ended;
        const auto on_end = [&ended](const QString &port, const FlowResult *r, const Failure *) {
            if (r)
                ended << port;
        };
        QVERIFY(w.run_lanes(Flow{FlowKind::write, held}, FlowArgs{}, {COM3, COM4}, {}, on_end));
        // Both are inside their flow before either may leave it: they run at once.
        QTRY_COMPARE_WITH_TIMEOUT(inside->load(), 2, 5000);
        QVERIFY(w.busy());
        QVERIFY(w.page_stack()->isEnabled());
        QVERIFY(w.abort_button()->isEnabled());

        const FlowStart taken = w.run_lanes(Flow{FlowKind::write, held}, FlowArgs{}, {COM4, COM5}, {}, on_end);
        QCOMPARE(taken.refused, std::optional<FlowRefusal>(FlowRefusal::port_taken));
        QCOMPARE(taken.why, QStringLiteral("COM4 已經在連續寫入中"));
        auto single_ran = std::make_shared<std::atomic<bool>>(false);
        bool single_started = false;
        const FlowStart single = w.run_flow(Flow{FlowKind::read, [single_ran](const FlowArgs &, const Progress &, AbortEvent *) {
                                                *single_ran = true;
                                                return FlowResult{};
                                            }},
                                            FlowArgs{}, {}, {}, [&single_started] { single_started = true; });
        QCOMPARE(single.refused, std::optional<FlowRefusal>(FlowRefusal::lanes));
        QVERIFY(!single_started);
        QVERIFY(w.run_lanes(Flow{FlowKind::write, held}, FlowArgs{}, {COM5}, {}, on_end));
        QTRY_COMPARE_WITH_TIMEOUT(inside->load(), 3, 5000);
        QCOMPARE(w.runner()->lane_ports(), (QStringList{COM3, COM4, COM5}));

        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 5000);
        wait_idle(w);
        ended.sort();
        QCOMPARE(ended, (QStringList{COM3, COM4, COM5}));
        QVERIFY(!*single_ran);
        QVERIFY(idle_look(w));
        // Each lane had its port's own state, the one single flows on that port get.
        for (const QString &port : {COM3, COM4, COM5})
            QCOMPARE(states->at(port), w.runner()->port_state(port).get());
        QVERIFY(states->at(COM3) != states->at(COM4));
        const QStringList log = w.message_log()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(log.filter(LANES_HOLD).size(), 1);
        QCOMPARE(log.filter(QStringLiteral("COM4 已經在連續寫入中")).size(), 1);
    }

    // A page opened for the first time while a flow runs is as out of reach as the pages built
    // before it, and usable once the flow has ended.
    void page_first_opened_while_busy()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        auto gate = std::make_shared<Gate>();
        run(w, held_until(gate), FlowArgs{});
        w.go_to(QStringLiteral("baud"));
        QWidget *page = w.page_area(QStringLiteral("baud"))->widget();
        QVERIFY(page);
        QVERIFY(!page->isEnabled());
        gate->open();
        wait_idle(w);
        QVERIFY(page->isEnabled());
        QVERIFY(idle_look(w));
    }

    void abort_during_read_data()
    {
        QTest::addColumn<int>("presses");
        QTest::newRow("pressed once") << 1;
        QTest::newRow("pressed twice") << 2;
    }

    // A real read of a module that never answers: the flow sits in its timed reads until aborted.
    void abort_during_read()
    {
        QFETCH(int, presses);
        sim::SimModule module;
        module.behaviour().reply_latency = 3600;
        sim::SimPorts sims({{QStringLiteral("SIM1"), &module}}, monotonic_clock());
        MainWindow w(ports({QStringLiteral("SIM1")}), sims.access());
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);

        w.run_flow(flow_for(FlowKind::read), FlowArgs{}, on_ok, on_fail);
        QTRY_VERIFY_WITH_TIMEOUT(log_after_ready(w).size() >= 1, 5000); // reading has begun
        QTest::qWait(100);
        for (int i = 0; i < presses; ++i)
            w.abort_button()->click();
        wait_idle(w);

        QCOMPARE(out->fail_calls, 1);
        QCOMPARE(out->ok_calls, 0);
        QCOMPARE(out->failure, QStringLiteral("已中斷"));
        QVERIFY(idle_look(w));
        auto entries = log_after_ready(w);
        QList<std::pair<QString, QString>> tail;
        for (int i = 0; i < presses; ++i)
            tail.append({QStringLiteral("已要求中斷…"), QStringLiteral("#b06000")});
        tail.append({QStringLiteral("已中斷"), QStringLiteral("#c01818")});
        QVERIFY(entries.size() > tail.size());
        QCOMPARE(entries.mid(entries.size() - tail.size()), tail);
        QCOMPARE(sims.open_now(), 0);
    }

    // Linux leaves a standard serial port out of its listing while it is open exclusively.
    void running_flow_keeps_its_port_selected()
    {
        auto listing = std::make_shared<QStringList>(QStringList{"ttyS0", "ttyS1", "ttyUSB0"});
        MainWindow w([listing] { return *listing; });
        QComboBox *cmb = w.port_selector();
        cmb->setCurrentText(QStringLiteral("ttyS1"));
        auto gate = std::make_shared<Gate>();
        run(w,
            held_until(gate),
            FlowArgs{});

        *listing = {"ttyS0", "ttyUSB0"};
        w.refresh_ports();
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyS1"));
        QCOMPARE(items(cmb), QStringList({"ttyUSB0", "ttyS0", "ttyS1"}));

        *listing = {"ttyS0", "ttyUSB0", "ttyUSB1"};
        w.refresh_ports();
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyS1"));
        QVERIFY(cmb->findText(QStringLiteral("ttyUSB1")) >= 0);

        gate->open();
        wait_idle(w);
        *listing = {"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1"};
        w.refresh_ports();
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyS1"));

        // After the flow a port that is really gone leaves the list.
        *listing = {"ttyS0", "ttyUSB0"};
        w.refresh_ports();
        QCOMPARE(cmb->findText(QStringLiteral("ttyS1")), -1);
    }

    void run_on_several_ports_keeps_the_selection_data()
    {
        QTest::addColumn<bool>("link_test");
        QTest::addColumn<QStringList>("on");
        QTest::newRow("lanes on two other ports") << false << QStringList{"SIM2", "SIM3"};
        QTest::newRow("lanes, the selected port second") << false << QStringList{"SIM2", "SIM1"};
        QTest::newRow("link test on two other ports") << true << QStringList{"SIM2", "SIM3"};
        QTest::newRow("link test, the selected port second") << true << QStringList{"SIM3", "SIM1"};
    }

    // Continuous writing on several adapters and the link test hold the selector, but leave it on
    // the port the installer chose: a page's question about the module there, the check page's
    // read-out and the demo's swap button all go by it.
    void run_on_several_ports_keeps_the_selection()
    {
        QFETCH(bool, link_test);
        QFETCH(QStringList, on);
        // Modules that never answer: the runs wait in their reads until "中斷".
        sim::SimModule one, two, three;
        for (sim::SimModule *m : {&one, &two, &three})
            m->behaviour().reply_latency = 3600;
        sim::SimPorts sims({{QStringLiteral("SIM1"), &one}, {QStringLiteral("SIM2"), &two}, {QStringLiteral("SIM3"), &three}},
                           monotonic_clock());
        MainWindow w(ports({"SIM1", "SIM2", "SIM3"}), sims.access());
        QCOMPARE(w.selected_port(), QStringLiteral("SIM1"));
        QSignalSpy switched(w.port_bar(), &PortBar::port_changed);
        const FlowStart started =
            link_test ? w.run_link_test(on, QStringLiteral("p2p"), {}, {})
                      : w.run_lanes(flow_for(FlowKind::read), FlowArgs{}, on, {}, {});
        QVERIFY(started);
        QVERIFY(w.abort_button()->isEnabled());
        QVERIFY(!w.port_selector()->isEnabled());
        w.refresh_ports();
        QCOMPARE(w.selected_port(), QStringLiteral("SIM1"));
        w.abort_button()->click();
        wait_idle(w);
        w.refresh_ports();
        QCOMPARE(w.selected_port(), QStringLiteral("SIM1"));
        QCOMPARE(switched.size(), 0);
    }

    // The adapter of the running flow is pulled: its port is kept while the flow runs, and the
    // first timer tick after the flow drops it, although no device has come or gone since.
    void port_unplugged_during_flow_leaves_after_it()
    {
        auto listing = std::make_shared<QStringList>(QStringList{"ttyUSB0", "ttyUSB1"});
        auto devices = std::make_shared<QByteArray>("ttyUSB0 ttyUSB1");
        MainWindow w([listing] { return *listing; });
        w.set_device_stamp([devices] { return *devices; });
        QComboBox *cmb = w.port_selector();
        cmb->setCurrentText(QStringLiteral("ttyUSB1"));
        auto gate = std::make_shared<Gate>();
        run(w,
            held_until(gate),
            FlowArgs{});

        *listing = {"ttyUSB0"};
        *devices = "ttyUSB0";
        w.on_port_timer();
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyUSB1"));

        gate->open();
        wait_idle(w);
        w.on_port_timer();
        QCOMPARE(cmb->findText(QStringLiteral("ttyUSB1")), -1);
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyUSB0"));
    }

    void closing_while_idle()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        w.show();
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(w.abort_event().is_set());
        QVERIFY(!w.runner()->running());
        QCOMPARE(Runner::left_running(), 0);
    }

    // A flow that honours the abort: the window waits for it to end, hears how it ended (its
    // record goes to the journal before the journal closes), then closes; nothing is left.
    void closing_while_short_flow_runs()
    {
        MainWindow w(ports({QStringLiteral("COM3")}));
        w.show();
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto out = std::make_shared<Outcome>();
        const auto [on_ok, on_fail] = record(out);
        run(w,
            [started](const FlowArgs &, const Progress &, AbortEvent *abort) -> FlowResult {
                *started = true;
                if (abort->wait(30))
                    throw FlowAborted();
                return {};
            },
            FlowArgs{}, on_ok, on_fail);
        QTRY_VERIFY(*started);

        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(out->fail_calls, 1); // before close() returned, without the event loop
        QCOMPARE(out->failure, QStringLiteral("已中斷"));
        QVERIFY(!w.runner()->running());
        QCOMPARE(Runner::left_running(), 0);
        // Nothing starts once the window is closing, and the refusal says so.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const FlowStart late = w.run_flow(Flow{FlowKind::read, [ran](const FlowArgs &, const Progress &, AbortEvent *) {
                                               *ran = true;
                                               return FlowResult{};
                                           }},
                                          FlowArgs{});
        QCOMPARE(late.refused, std::optional<FlowRefusal>(FlowRefusal::closing));
        QTest::qWait(50);
        QVERIFY(!*ran);
    }

    // A flow that ignores the abort: the window gives up after 6 s and closes; the thread is
    // left to end on its own, never destroyed with the window, and what it says once the window
    // is gone reaches nobody.
    void closing_while_flow_outlives_the_wait()
    {
        auto gate = std::make_shared<Gate>();
        // Opens the gate well after the 6 s wait in any case, so that a longer wait shows up as a
        // flow that has already ended when close() returns.
        std::thread opener([gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(9000));
            gate->open();
        });
        auto out = std::make_shared<Outcome>();
        {
            auto w = std::make_unique<MainWindow>(ports({QStringLiteral("COM3")}));
            w->show();
            const auto [on_ok, on_fail] = record(out);
            run(*w, held_until(gate), FlowArgs{}, on_ok, on_fail);
            QElapsedTimer t;
            t.start();
            QVERIFY(w->close());
            const qint64 waited = t.elapsed();

            QVERIFY(!w->isVisible());
            QVERIFY2(waited >= 6000, qPrintable(QString::number(waited)));
            QCOMPARE(Runner::left_running(), 1);
        } // the window is destroyed while its flow still runs
        QCOMPARE(Runner::left_running(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Runner::left_running(), 0, 10000);
        QTest::qWait(50);
        QCOMPARE(out->ok_calls + out->fail_calls, 0);
        opener.join();
    }
};

QTEST_MAIN(TestFlowRunner)
#include "tst_flow_runner.moc"
