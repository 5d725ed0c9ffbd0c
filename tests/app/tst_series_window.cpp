// A continuous run in the real window ends only when asked: the window minimised, hidden or
// covered by another window leaves it watching for the next module; "中斷" or leaving its page
// ends it, and the page says so.

#include "clock.h"
#include "lora_link.h"
#include "main_window.h"
#include "plans.h"
#include "scenario_pages.h"
#include "sim_module.h"
#include "window_pages.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>
#include <memory>

using namespace tavimor;
using tavimor::testing::row;
using tavimor::testing::start_receivers_run;

using WindowAction = std::function<void(MainWindow &)>;
Q_DECLARE_METATYPE(WindowAction)

class TestSeriesWindow : public QObject {
    Q_OBJECT

private slots:
    void run_ends_only_when_asked_data()
    {
        QTest::addColumn<WindowAction>("meanwhile"); // done to the window while the run waits
        QTest::addColumn<WindowAction>("end");       // how the run is then asked to end

        const WindowAction abort = [](MainWindow &w) { w.abort_button()->click(); };
        QTest::newRow("minimised, then 中斷") << WindowAction([](MainWindow &w) {
            w.showMinimized();
            QTRY_VERIFY(w.isMinimized());
        }) << WindowAction([abort](MainWindow &w) {
            w.showNormal();
            abort(w);
        });
        QTest::newRow("hidden, then 中斷") << WindowAction([](MainWindow &w) { w.hide(); })
                                          << WindowAction([abort](MainWindow &w) {
                                                 w.show();
                                                 abort(w);
                                             });
        QTest::newRow("another window on top, then 中斷") << WindowAction([](MainWindow &) {
            auto *other = new QWidget;
            other->setAttribute(Qt::WA_DeleteOnClose);
            other->resize(400, 300);
            other->show();
            other->raise();
            other->activateWindow();
            QVERIFY(QTest::qWaitForWindowExposed(other));
            other->close();
        }) << abort;
        QTest::newRow("minimised, then the home page") << WindowAction([](MainWindow &w) {
            w.showMinimized();
            QTRY_VERIFY(w.isMinimized());
        }) << WindowAction([](MainWindow &w) {
            w.showNormal();
            w.go_home();
        });
    }

    void run_ends_only_when_asked()
    {
        QFETCH(WindowAction, meanwhile);
        QFETCH(WindowAction, end);

        sim::SimModule module;
        sim::SimPorts sims({{QStringLiteral("SIM1"), &module}}, monotonic_clock());
        MainWindow w(PortNameLister([] { return QStringList{QStringLiteral("SIM1")}; }), sims.access());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PageP2MP *p2mp = start_receivers_run(w);
        QVERIFY(p2mp);
        NodeRow *receivers = row(p2mp, QStringLiteral("S"));
        QTRY_COMPARE_WITH_TIMEOUT(receivers->count(), 1, 20000);
        QVERIFY(w.busy());

        meanwhile(w);
        QTest::qWait(1500); // a probe or two of the module that stays
        QVERIFY(w.busy());
        const QString log = w.message_log()->toPlainText();
        QVERIFY2(!log.contains(QStringLiteral("已要求中斷")), qPrintable(log));
        QCOMPARE(receivers->count(), 1);

        end(w);
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 10000);
        QCOMPARE(p2mp->banner->text(),
                 QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 1 台。要再開始，按「寫入這台」。"));
        QVERIFY(w.message_log()->toPlainText().endsWith(
            QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 1 台。要再開始，按「寫入這台」。")));
        QVERIFY(!module.in_command_mode());
        QCOMPARE(sims.open_now(), 0);
    }
};

QTEST_MAIN(TestSeriesWindow)
#include "tst_series_window.moc"
