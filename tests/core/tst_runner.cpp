// The runner of background work: each work on a QThread of its own (with the event dispatcher
// that QSerialPort and QSqlDatabase need), a refusal as a value, what a work posts on the
// runner's thread in order, waits without an event loop, ended threads deleted, and a close that
// keeps its bounds, waits for records longer than for the rest, and never destroys a thread that
// still runs. Also built with ThreadSanitizer (tst_runner_tsan): a work's end is seen by whoever
// waits for it only through the runner's lock.

#include "gate.h"
#include "runner.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace tavimor;
using tavimor::testing::Gate;

Q_DECLARE_METATYPE(std::optional<tavimor::Refusal>)

namespace {

// A work that runs until its gate opens: its stop opens the gate when `honours_stop`.
Work held(const QString &name, const std::shared_ptr<Gate> &gate, bool honours_stop = true)
{
    Work w;
    w.name = name;
    w.run = [gate](const Outbox &) { gate->wait(); };
    if (honours_stop)
        w.stop = [gate] { gate->open(); };
    return w;
}

} // namespace

class TestRunner : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Every test leaves nothing running behind it.
        QTRY_COMPARE_WITH_TIMEOUT(Runner::left_running(), 0, 10000);
    }

    // A std::thread has no event dispatcher: a QSerialPort opened there warns on every read
    // ("QSocketNotifier: Can only be used with threads started with QThread").
    void work_runs_on_a_qthread_of_its_own()
    {
        Runner runner;
        struct Seen {
            std::atomic<bool> other_thread{false};
            std::atomic<bool> dispatcher{false};
        };
        auto seen = std::make_shared<Seen>();
        QThread *caller = QThread::currentThread();
        Work w;
        w.name = QStringLiteral("look");
        w.run = [seen, caller](const Outbox &) {
            seen->other_thread = QThread::currentThread() != caller;
            seen->dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
        };
        QVERIFY(runner.start(std::move(w)));
        QVERIFY(runner.wait(QStringLiteral("look"), 10000));
        QVERIFY(seen->other_thread);
        QVERIFY(seen->dispatcher);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<std::optional<Refusal>>("expected");
        QTest::newRow("the same name while it runs") << "running" << std::optional<Refusal>(Refusal::taken);
        QTest::newRow("another name while it runs") << "other name" << std::optional<Refusal>();
        QTest::newRow("the same name once it ended") << "ended" << std::optional<Refusal>();
        QTest::newRow("after the close") << "closed" << std::optional<Refusal>(Refusal::closing);
    }

    // A refused start says why and runs nothing of its work.
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(std::optional<Refusal>, expected);
        Runner runner;
        auto gate = std::make_shared<Gate>();
        QVERIFY(runner.start(held(QStringLiteral("first"), gate)));
        if (situation == QLatin1String("ended")) {
            gate->open();
            QVERIFY(runner.wait(QStringLiteral("first"), 10000));
        } else if (situation == QLatin1String("closed")) {
            QVERIFY(runner.close(10000, 10000));
        }
        auto ran = std::make_shared<std::atomic<bool>>(false);
        Work second;
        second.name = situation == QLatin1String("other name") ? QStringLiteral("second") : QStringLiteral("first");
        second.run = [ran](const Outbox &) { *ran = true; };
        const Started started = runner.start(std::move(second));
        QCOMPARE(started.refused, expected);
        QCOMPARE(bool(started), !expected);
        gate->open();
        QVERIFY(runner.wait(QStringList{QStringLiteral("first"), QStringLiteral("second")}, 10000));
        QCOMPARE(ran->load(), !expected);
    }

    // What a work posts runs on the runner's thread, in the order posted, and its end is told
    // after the last of it.
    void posts_reach_the_runner_in_order()
    {
        Runner runner;
        QSignalSpy ended(&runner, &Runner::ended);
        std::vector<int> heard;
        bool all_on_this_thread = true;
        bool heard_before_end = true;
        QThread *here = QThread::currentThread();
        Work w;
        w.name = QStringLiteral("talker");
        w.run = [&heard, &all_on_this_thread, &ended, &heard_before_end, here](const Outbox &out) {
            for (int i = 0; i < 200; ++i)
                out.post([&heard, &all_on_this_thread, &ended, &heard_before_end, here, i] {
                    heard.push_back(i);
                    all_on_this_thread &= QThread::currentThread() == here;
                    heard_before_end &= ended.isEmpty();
                });
        };
        QVERIFY(runner.start(std::move(w)));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(ended.at(0).at(0).toString(), QStringLiteral("talker"));
        QCOMPARE(heard.size(), size_t(200));
        for (int i = 0; i < 200; ++i)
            QCOMPARE(heard[size_t(i)], i);
        QVERIFY(all_on_this_thread);
        QVERIFY(heard_before_end);
    }

    // Without an event loop (the command line): waiting needs none, what was posted is heard by
    // deliver(), and every ended thread is deleted all the same.
    void without_an_event_loop()
    {
        Runner runner;
        std::vector<QPointer<QThread>> threads(50);
        std::mutex seen;
        int heard = 0;
        for (size_t i = 0; i < threads.size(); ++i) {
            Work w;
            w.name = QStringLiteral("work %1").arg(i);
            w.run = [&threads, &seen, &heard, i](const Outbox &out) {
                {
                    std::lock_guard<std::mutex> lock(seen);
                    threads[i] = QThread::currentThread();
                }
                out.post([&heard] { ++heard; });
            };
            QVERIFY(runner.start(std::move(w)));
            QVERIFY(runner.wait(QStringLiteral("work %1").arg(i), 10000));
        }
        QVERIFY(runner.running_names().isEmpty());
        QCOMPARE(heard, 0);
        runner.deliver();
        QCOMPARE(heard, int(threads.size()));
        std::lock_guard<std::mutex> lock(seen);
        for (const QPointer<QThread> &t : threads)
            QVERIFY(t.isNull());
    }

    // Each work writes its own end where the waiter reads it, with no lock of its own: the
    // runner's wait is what orders the two (ThreadSanitizer checks it in tst_runner_tsan).
    void ends_are_seen_by_whoever_waited()
    {
        for (int round = 0; round < 20; ++round) {
            Runner runner;
            std::vector<QString> ends(6);
            QStringList names;
            for (size_t i = 0; i < ends.size(); ++i) {
                Work w;
                w.name = QStringLiteral("port %1").arg(i);
                w.run = [&ends, i](const Outbox &) { ends[i] = QStringLiteral("done on %1").arg(i); };
                names << w.name;
                QVERIFY(runner.start(std::move(w)));
            }
            QVERIFY(runner.wait(names, 10000));
            for (size_t i = 0; i < ends.size(); ++i)
                QCOMPARE(ends[i], QStringLiteral("done on %1").arg(i));
        }
    }

    void wait_keeps_its_bound()
    {
        Runner runner;
        auto gate = std::make_shared<Gate>();
        QVERIFY(runner.start(held(QStringLiteral("slow"), gate)));
        QVERIFY(!runner.wait(QStringLiteral("slow"), 50));
        QVERIFY(runner.running(QStringLiteral("slow")));
        QVERIFY(runner.wait(QStringLiteral("nothing of that name"), 0));
        runner.stop(QStringLiteral("slow"));
        QVERIFY(runner.wait(QStringLiteral("slow"), 10000));
        QVERIFY(!runner.running(QStringLiteral("slow")));
    }

    void close_keeps_its_bounds_data()
    {
        QTest::addColumn<bool>("flow_honours_stop");
        QTest::addColumn<bool>("records_end");
        QTest::addColumn<int>("records_ms");
        QTest::addColumn<int>("others_ms");
        QTest::addColumn<bool>("all_ended");
        QTest::addColumn<int>("left");
        // The records take a moment after their stop (the last ones written); the flow stops at
        // once. A records bound far beyond that moment is kept although the others' is 0.
        QTest::newRow("records written, flow stopped") << true << true << 20000 << 0 << true << 0;
        QTest::newRow("a flow that ignores its stop is left; the records are still written")
            << false << true << 20000 << 100 << false << 1;
        QTest::newRow("records that never end are left after their bound") << true << false << 100 << 100 << false << 1;
        QTest::newRow("neither ends") << false << false << 100 << 100 << false << 2;
    }

    void close_keeps_its_bounds()
    {
        QFETCH(bool, flow_honours_stop);
        QFETCH(bool, records_end);
        QFETCH(int, records_ms);
        QFETCH(int, others_ms);
        QFETCH(bool, all_ended);
        QFETCH(int, left);
        auto flow_gate = std::make_shared<Gate>();
        auto records_gate = std::make_shared<Gate>();
        auto written = std::make_shared<std::atomic<bool>>(false);
        {
            Runner runner;
            QVERIFY(runner.start(held(QStringLiteral("flow"), flow_gate, flow_honours_stop)));
            Work records;
            records.name = QStringLiteral("journal");
            records.records = true;
            auto stopped = std::make_shared<Gate>();
            // What still waits is written after the stop, which takes a moment; or it never ends.
            records.run = [stopped, records_gate, written, records_end](const Outbox &) {
                stopped->wait();
                if (!records_end) {
                    records_gate->wait();
                    return;
                }
                QThread::msleep(300);
                *written = true;
            };
            records.stop = [stopped] { stopped->open(); };
            QVERIFY(runner.start(std::move(records)));

            QCOMPARE(runner.close(records_ms, others_ms), all_ended);
            QCOMPARE(Runner::left_running(), left);
            QCOMPARE(written->load(), records_end);
            QVERIFY(!runner.start(held(QStringLiteral("late"), std::make_shared<Gate>())));
        } // the runner goes while what it left still runs
        QCOMPARE(Runner::left_running(), left);
        flow_gate->open();
        records_gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(Runner::left_running(), 0, 10000);
    }

    // A thread left at close is never destroyed while it runs; what it posts after its runner has
    // gone is dropped; it is deleted once it has ended.
    void a_left_thread_outlives_its_runner()
    {
        auto gate = std::make_shared<Gate>();
        auto heard = std::make_shared<std::atomic<int>>(0);
        QPointer<QThread> thread;
        std::mutex seen;
        auto inside = std::make_shared<Gate>();
        {
            Runner runner;
            Work w;
            w.name = QStringLiteral("stubborn");
            w.run = [gate, heard, inside, &thread, &seen](const Outbox &out) {
                {
                    std::lock_guard<std::mutex> lock(seen);
                    thread = QThread::currentThread();
                }
                inside->open();
                gate->wait();
                out.post([heard] { ++*heard; });
            };
            QVERIFY(runner.start(std::move(w)));
            inside->wait();
        } // destroyed: close(0, 0)
        QCOMPARE(Runner::left_running(), 1);
        {
            std::lock_guard<std::mutex> lock(seen);
            QVERIFY(!thread.isNull());
            QVERIFY(thread->isRunning());
        }
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(Runner::left_running(), 0, 10000);
        std::lock_guard<std::mutex> lock(seen);
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
        QCOMPARE(heard->load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "tst_runner.moc"
