// The lanes of continuous writing on several adapters: what each lane shows after each step of
// its own run, and that one lane's question, failure or end leaves the others as they were.

#include "series_lanes.h"

#include <QtTest>

using namespace tavimor;

namespace {

// A step as a run hands it over: "writing", "done 2", "held 3", "failed", "failed 1 written"
// (after the write went out), "waiting", "gone",
// "arrived"; "end", "end conflict", "end aborted", "end aborted written" (after the write went
// out), "end failed" end the run; "restart" answers it.
struct Step {
    QString port;
    QString what;
};

SeriesEvent event_of(const QString &what)
{
    const QStringList parts = what.split(QLatin1Char(' '));
    SeriesEvent e{};
    const int count = parts.size() > 1 ? parts[1].toInt() : 0;
    e.count = count;
    static const QMap<QString, SeriesStep> steps{{"writing", SeriesStep::writing}, {"done", SeriesStep::done},
                                                 {"held", SeriesStep::held},       {"failed", SeriesStep::failed},
                                                 {"waiting", SeriesStep::waiting}, {"gone", SeriesStep::gone},
                                                 {"arrived", SeriesStep::arrived}};
    e.step = steps.value(parts[0]);
    if (e.step == SeriesStep::failed)
        e.failure = Failure{FailKind::failed, what.endsWith(QLatin1String("written")) ? Changed::params : Changed::nothing,
                            QStringLiteral("寫入失敗")};
    return e;
}

void apply(SeriesLanes &lanes, const Step &s)
{
    if (s.what == QLatin1String("restart"))
        return lanes.restart(s.port);
    if (s.what.startsWith(QLatin1String("end"))) {
        const QString kind = s.what.mid(4);
        if (kind.isEmpty())
            return lanes.end(s.port, nullptr);
        static const QMap<QString, FailKind> kinds{{"conflict", FailKind::conflict},
                                                   {"aborted", FailKind::aborted},
                                                   {"aborted written", FailKind::aborted},
                                                   {"failed", FailKind::failed}};
        const FailKind k = kinds.value(kind);
        const Changed c = kind.endsWith(QLatin1String("written")) ? Changed::params : Changed::nothing;
        const Failure f{k, c, QStringLiteral("這台已經寫成「主機（發送台）」了")};
        return lanes.end(s.port, &f);
    }
    lanes.step(s.port, event_of(s.what));
}

// "port count state running", each lane in order.
QStringList shown(const SeriesLanes &lanes)
{
    QStringList out;
    for (const Lane &l : lanes.lanes())
        out << QStringLiteral("%1 %2 %3 %4").arg(l.port).arg(l.count).arg(lane_text(l), l.running ? "running" : "stopped");
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestSeriesLanes : public QObject {
    Q_OBJECT

private slots:
    void lanes_follow_their_own_runs_data()
    {
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<QStringList>("lanes");
        QTest::addColumn<int>("total");

        QTest::newRow("started: every lane writing")
            << std::vector<Step>{} << QStringList{"A 0 ⏳ 寫入中，請不要拔線 running", "B 0 ⏳ 寫入中，請不要拔線 running"} << 0;
        QTest::newRow("each lane counts its own modules")
            << std::vector<Step>{{"A", "done 1"}, {"B", "done 1"}, {"A", "gone"}, {"A", "waiting"}, {"A", "writing 1"},
                                 {"A", "done 2"}}
            << QStringList{"A 2 ✅ 第 2 台完成，請換下一台 running", "B 1 ✅ 第 1 台完成，請換下一台 running"} << 3;
        QTest::newRow("a module found holding the settings counts")
            << std::vector<Step>{{"A", "held 1"}}
            << QStringList{"A 1 ✅ 第 1 台本來就是這個設定，請換下一台 running", "B 0 ⏳ 寫入中，請不要拔線 running"}
            << 1;
        QTest::newRow("a failed module stays shown until the next comes")
            << std::vector<Step>{{"A", "done 1"}, {"A", "writing 1"}, {"A", "failed 1"}, {"A", "waiting 1"}}
            << QStringList{"A 1 ❌ 這台沒寫成，換下一台 running", "B 0 ⏳ 寫入中，請不要拔線 running"} << 1;
        QTest::newRow("a module that may have taken the write is not called unwritten")
            << std::vector<Step>{{"A", "done 1"}, {"A", "writing 1"}, {"A", "failed 1 written"}, {"A", "waiting 1"}}
            << QStringList{"A 1 ⚠ 這台可能已寫入，先放一邊待確認，換下一台 running", "B 0 ⏳ 寫入中，請不要拔線 running"}
            << 1;
        QTest::newRow("a question stops its lane only")
            << std::vector<Step>{{"A", "done 1"}, {"B", "failed"}, {"B", "end conflict"}, {"A", "done 2"}}
            << QStringList{"A 2 ✅ 第 2 台完成，請換下一台 running", "B 0 ❓ 這台要先確認 stopped"} << 2;
        QTest::newRow("answered, the lane counts on from its count")
            << std::vector<Step>{{"B", "done 1"}, {"B", "end conflict"}, {"B", "restart"}, {"B", "writing"}, {"B", "done 1"}}
            << QStringList{"A 0 ⏳ 寫入中，請不要拔線 running", "B 2 ✅ 第 2 台完成，請換下一台 running"} << 2;
        QTest::newRow("steps after a lane ended are not its own")
            << std::vector<Step>{{"A", "done 1"}, {"A", "end aborted"}, {"A", "done 5"}}
            << QStringList{"A 1 ⏹ 已停止 stopped", "B 0 ⏳ 寫入中，請不要拔線 running"} << 1;
        QTest::newRow("an abort once the write went out says the module may be written")
            << std::vector<Step>{{"A", "writing"}, {"A", "end aborted written"}}
            << QStringList{"A 0 ⚠ 已停止：這台可能已寫入，請確認 stopped", "B 0 ⏳ 寫入中，請不要拔線 running"} << 0;
        QTest::newRow("a lane ended by its adapter's fault says so")
            << std::vector<Step>{{"B", "end failed"}}
            << QStringList{"A 0 ⏳ 寫入中，請不要拔線 running", "B 0 ⏹ 已停止：轉接器有問題 stopped"} << 0;
        QTest::newRow("a port without a lane changes nothing")
            << std::vector<Step>{{"C", "done 1"}, {"C", "end"}}
            << QStringList{"A 0 ⏳ 寫入中，請不要拔線 running", "B 0 ⏳ 寫入中，請不要拔線 running"} << 0;
    }

    void lanes_follow_their_own_runs()
    {
        QFETCH(std::vector<Step>, steps);
        QFETCH(QStringList, lanes);
        QFETCH(int, total);
        SeriesLanes all;
        all.start({QStringLiteral("A"), QStringLiteral("B")});
        for (const Step &s : steps)
            apply(all, s);
        QCOMPARE(shown(all), lanes);
        QCOMPARE(all.total(), total);
    }

    void total_says_how_many_still_run()
    {
        SeriesLanes all;
        all.start({QStringLiteral("A"), QStringLiteral("B")});
        all.step(QStringLiteral("A"), event_of(QStringLiteral("done 3")));
        QCOMPARE(lanes_total_text(all), QStringLiteral("全部轉接器共完成 3 台（2 個轉接器寫入中）"));
        all.end(QStringLiteral("A"), nullptr);
        all.end(QStringLiteral("B"), nullptr);
        QCOMPARE(lanes_total_text(all), QStringLiteral("全部轉接器共完成 3 台（已全部停止）"));
        QVERIFY(!all.running());
        // A new press counts from nothing.
        all.start({QStringLiteral("B")});
        QCOMPARE(all.total(), 0);
        QVERIFY(all.running());
    }
};

QTEST_GUILESS_MAIN(TestSeriesLanes)
#include "tst_series_lanes.moc"
