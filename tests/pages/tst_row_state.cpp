// A node row's state machine, without widgets: what the row shows after what happened to its
// module, single presses and continuous runs alike. A run that ends in any way leaves the row as
// the facts say: never "⏳ 寫入中…" with nothing running, and the earlier count kept. A write under
// way says "讀取中…" until its flow reports that the first command that changes the module goes
// out, and every place that shows it (row, diagram, banner, lane) says the same.

#include "continuous.h"
#include "row_state.h"
#include "series_lanes.h"
#include "topo_view.h"

#include <QtTest>
#include <vector>

using namespace tavimor;

using Events = std::vector<RowEvent>;
Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(tavimor::NodeState)

class TstRowState : public QObject {
    Q_OBJECT

private slots:
    void after_events_data()
    {
        QTest::addColumn<bool>("multi");
        QTest::addColumn<Events>("events"); // the n-th event happens at 10:00:0n
        QTest::addColumn<NodeState>("state");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<NodeState>("tone");

        using E = RowEvent;
        using S = NodeState;
        QTest::newRow("single press, verified") << false << Events{E::start, E::written} << S::ok << 1
                                                << "✅ 完成（10:00:01）" << S::ok;
        QTest::newRow("receivers written twice") << true << Events{E::start, E::written, E::start, E::written}
                                                 << S::ok << 2 << "✅ 共寫入 2 台（10:00:03）" << S::ok;
        QTest::newRow("while writing") << true << Events{E::start, E::written, E::start} << S::run << 1
                                       << "⏳ 讀取中…" << S::run;
        QTest::newRow("a press on a module that already held the node, counted before")
            << true << Events{E::start, E::written, E::start, E::held} << S::ok << 1
            << "✅ 共寫入 1 台（這台算過了）" << S::ok;
        QTest::newRow("a first press on a module that already held the node")
            << true << Events{E::start, E::held} << S::ok << 1 << "✅ 共寫入 1 台（10:00:01）" << S::ok;
        QTest::newRow("a failure keeps the count") << true << Events{E::start, E::written, E::start, E::failed}
                                                   << S::fail << 1 << "❌ 失敗" << S::fail;
        QTest::newRow("a failure after the write went out") << false << Events{E::start, E::unsure} << S::unsure
                                                            << 0 << "⚠ 未確認" << S::unsure;
        QTest::newRow("a question: as before the press")
            << false << Events{E::start, E::written, E::start, E::back} << S::ok << 1 << "✅ 完成（10:00:01）"
            << S::ok;
        QTest::newRow("back with no write in progress changes nothing")
            << true << Events{E::start, E::failed, E::back} << S::fail << 0 << "❌ 失敗" << S::fail;

        // Continuous runs: the press, then the run's own steps.
        QTest::newRow("run: waiting after the third receiver")
            << true << Events{E::start, E::start, E::written, E::start, E::written, E::start, E::written, E::waiting}
            << S::ok << 3 << "⏳ 等待下一台（共 3 台）" << S::run;
        QTest::newRow("run: another module that already held the node counts")
            << true << Events{E::start, E::start, E::written, E::waiting, E::start, E::held_other} << S::ok << 2
            << "✅ 共寫入 2 台（本來就是）" << S::ok;
        QTest::newRow("run: ended while waiting") << true
                                                  << Events{E::start, E::start, E::written, E::waiting, E::ended}
                                                  << S::ok << 1 << "✅ 共寫入 1 台（10:00:02）" << S::ok;
        QTest::newRow("run: ended at its first module at a question, after earlier writes")
            << true << Events{E::start, E::written, E::start, E::start, E::back, E::ended} << S::ok << 1
            << "✅ 共寫入 1 台（10:00:01）" << S::ok;
        QTest::newRow("run: aborted at its first module, nothing written before")
            << true << Events{E::start, E::start, E::ended} << S::idle << 0 << "尚未寫入" << S::idle;
        QTest::newRow("run: aborted at its first module, after earlier writes")
            << true << Events{E::start, E::written, E::start, E::start, E::ended} << S::ok << 1
            << "✅ 共寫入 1 台（10:00:01）" << S::ok;
        QTest::newRow("run: a module failed, then the run ended while waiting")
            << true << Events{E::start, E::start, E::written, E::waiting, E::start, E::failed, E::waiting, E::ended}
            << S::fail << 1 << "❌ 失敗" << S::fail;
        QTest::newRow("run: aborted once the write went out")
            << true << Events{E::start, E::start, E::written, E::waiting, E::start, E::unsure, E::ended}
            << S::unsure << 1 << "⚠ 未確認" << S::unsure;

        // Modules rewritten elsewhere, and new options.
        QTest::newRow("receivers: one rewritten as another node")
            << true << Events{E::start, E::written, E::start, E::written, E::dropped} << S::ok << 1
            << "✅ 共寫入 1 台（10:00:03）" << S::ok;
        QTest::newRow("single node rewritten as another node") << false << Events{E::start, E::written, E::dropped}
                                                               << S::idle << 0 << "尚未寫入" << S::idle;
        QTest::newRow("options changed while a run waits")
            << true << Events{E::start, E::start, E::written, E::waiting, E::reset} << S::idle << 0 << "尚未寫入"
            << S::idle;
    }

    void after_events()
    {
        QFETCH(bool, multi);
        QFETCH(Events, events);
        QFETCH(NodeState, state);
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(NodeState, tone);

        RowState row;
        row.multi = multi;
        for (size_t i = 0; i < events.size(); ++i)
            row = next_row(row, events[i], QStringLiteral("10:00:%1").arg(i, 2, 10, QLatin1Char('0')));

        QCOMPARE(row.state, state);
        QCOMPARE(row.count, count);
        const RowLook look = row_look(row);
        QCOMPARE(look.text, text);
        QCOMPARE(look.tone, tone);
    }

    // Each phase a flow reports, as a single press (its row, the diagram and the page's banner),
    // a continuous run on one adapter (the row and the large banner) and a lane of several
    // adapters show it.
    void phases_data()
    {
        QTest::addColumn<FlowPhase>("phase");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("diagram");
        QTest::addColumn<QString>("press_banner");
        QTest::addColumn<QString>("run_banner");
        QTest::addColumn<QString>("lane");

        const QString reading = QStringLiteral("⏳ 讀取中…");
        const QString writing = QStringLiteral("⏳ 寫入中，請不要拔線");
        QTest::newRow("connecting") << FlowPhase::connecting << reading << "讀取中…"
                                    << "⏳ 「A 台」讀取中…正在找這台模組，還沒寫入" << "⏳ 這一輪第 3 台讀取中…" << reading;
        QTest::newRow("reading") << FlowPhase::reading << reading << "讀取中…"
                                 << "⏳ 「A 台」讀取中…先讀出這台目前的設定，還沒寫入" << "⏳ 這一輪第 3 台讀取中…" << reading;
        QTest::newRow("writing") << FlowPhase::writing << writing << "寫入中…" << "⏳ 「A 台」寫入中，請不要拔線…"
                                 << "⏳ 這一輪第 3 台寫入中，請不要拔線" << writing;
        QTest::newRow("restarting") << FlowPhase::restarting << writing << "寫入中…"
                                    << "⏳ 「A 台」寫入中，請不要拔線…模組重新啟動" << "⏳ 這一輪第 3 台寫入中，請不要拔線"
                                    << writing;
        QTest::newRow("verifying") << FlowPhase::verifying << writing << "寫入中…"
                                   << "⏳ 「A 台」寫入中，請不要拔線…回讀確認" << "⏳ 這一輪第 3 台寫入中，請不要拔線"
                                   << writing;
    }

    void phases()
    {
        QFETCH(FlowPhase, phase);
        RowState row;
        row.multi = true;
        row = at_phase(next_row(row, RowEvent::start), phase);
        QTEST(row_look(row).text, "row");
        QCOMPARE(row_look(row).tone, NodeState::run);
        QTEST(status_text(row.state, QStringLiteral("S"), row.count, row.phase), "diagram");
        QTEST(write_phase_banner(QStringLiteral("A 台"), phase), "press_banner");

        SeriesEvent e;
        e.step = SeriesStep::writing;
        e.count = 2;
        e.phase = phase;
        QTEST(series_text(e), "run_banner");

        SeriesLanes lanes;
        lanes.start({QStringLiteral("COM3")});
        lanes.step(QStringLiteral("COM3"), e);
        QTEST(lane_text(*lanes.lane(QStringLiteral("COM3"))), "lane");
    }

    // A phase reaches a row only while its write is under way; the next write starts from the
    // beginning again.
    void phase_belongs_to_the_write_under_way()
    {
        RowState row;
        row.multi = true;
        row = at_phase(row, FlowPhase::writing);
        QCOMPARE(row_look(row).text, QStringLiteral("尚未寫入"));
        row = at_phase(next_row(row, RowEvent::start), FlowPhase::verifying);
        row = next_row(row, RowEvent::written, QStringLiteral("10:00:00"));
        row = next_row(row, RowEvent::start);
        QCOMPARE(row_look(row).text, QStringLiteral("⏳ 讀取中…"));
    }
};

QTEST_MAIN(TstRowState)
#include "tst_row_state.moc"
