// The lanes of continuous writing on several adapters: what each lane shows after each step of
// its own run, and that one lane's question, failure or end leaves the others as they were.

#include "series_lanes.h"

#include <QtTest>

using namespace tavimor;

namespace {

// A step as a run hands it over: "writing" (its module being read), "writing 1 writing" (its
// write gone out; also "restarting", "verifying"), "done 2", "held 3", "failed", "failed 1
// written" (after the write went out), "asked" (a module of another role: the run waits on it),
// "waiting", "gone", "arrived"; "end", "end aborted", "end aborted written" (after the write went
// out), "end failed" end the run; "overwrite" and "next" answer the lane's question.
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
                                                 {"asked", SeriesStep::failed},    {"waiting", SeriesStep::waiting},
                                                 {"gone", SeriesStep::gone},       {"arrived", SeriesStep::arrived}};
    static const QMap<QString, FlowPhase> phases{{"reading", FlowPhase::reading},
                                                 {"writing", FlowPhase::writing},
                                                 {"restarting", FlowPhase::restarting},
                                                 {"verifying", FlowPhase::verifying}};
    e.step = steps.value(parts[0]);
    e.phase = parts.size() > 2 ? phases.value(parts[2]) : FlowPhase::reading;
    if (parts[0] == QLatin1String("asked"))
        e.failure = FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「主機（發送台）」了（一對一「A 台」也是這組設定，可能是在一對一頁寫的）"
                                                       "——是不是忘了換接下一台？\n若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"),
                                        std::nullopt,
                                        Question{QStringLiteral("⚠ 這台已經寫成「主機（發送台）」了——是不是忘了換接下一台？"),
                                                 QStringLiteral("（一對一「A 台」也是這組設定，可能是在一對一頁寫的）")})
                        .failure();
    else if (e.step == SeriesStep::failed)
        e.failure = Failure{FailKind::failed, what.endsWith(QLatin1String("written")) ? Changed::params : Changed::nothing,
                            QStringLiteral("寫入失敗")};
    return e;
}

void apply(SeriesLanes &lanes, const Step &s)
{
    if (s.what == QLatin1String("overwrite") || s.what == QLatin1String("next")) {
        (void)lanes.answer(s.port, s.what == QLatin1String("overwrite"));
        return;
    }
    if (s.what.startsWith(QLatin1String("end"))) {
        const QString kind = s.what.mid(4);
        if (kind.isEmpty())
            return lanes.end(s.port, nullptr);
        static const QMap<QString, FailKind> kinds{{"aborted", FailKind::aborted},
                                                   {"aborted written", FailKind::aborted},
                                                   {"failed", FailKind::failed}};
        const FailKind k = kinds.value(kind);
        const Changed c = kind.endsWith(QLatin1String("written")) ? Changed::params : Changed::nothing;
        const Failure f{k, c, QStringLiteral("轉接器連線中斷")};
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

        const QString READING = QStringLiteral("⏳ 讀取中… running");
        const QString WRITING = QStringLiteral("⏳ 寫入中，請不要拔線 running");
        QTest::newRow("started: every lane reads its first module")
            << std::vector<Step>{} << QStringList{"A 0 " + READING, "B 0 " + READING} << 0;
        QTest::newRow("a lane says writing only once its module's write went out")
            << std::vector<Step>{{"A", "writing 0 reading"}, {"B", "writing 0 writing"}}
            << QStringList{"A 0 " + READING, "B 0 " + WRITING} << 0;
        QTest::newRow("restarting and verifying are part of the write")
            << std::vector<Step>{{"A", "writing 0 restarting"}, {"B", "writing 0 verifying"}}
            << QStringList{"A 0 " + WRITING, "B 0 " + WRITING} << 0;
        QTest::newRow("the next module is read first")
            << std::vector<Step>{{"A", "writing 0 verifying"}, {"A", "done 1"}, {"A", "gone 1"}, {"A", "arrived 1"}}
            << QStringList{"A 1 " + READING, "B 0 " + READING} << 1;
        QTest::newRow("each lane counts its own modules")
            << std::vector<Step>{{"A", "done 1"}, {"B", "done 1"}, {"A", "gone 1"}, {"A", "waiting 1"}, {"A", "writing 1"},
                                 {"A", "done 2"}}
            << QStringList{"A 2 ✅ 這一輪第 2 台完成，請換下一台 running", "B 1 ✅ 這一輪第 1 台完成，請換下一台 running"} << 3;
        QTest::newRow("a module found holding the settings counts")
            << std::vector<Step>{{"A", "held 1"}}
            << QStringList{"A 1 ✅ 這一輪第 1 台本來就是這個設定，請換下一台 running", "B 0 " + READING} << 1;
        QTest::newRow("a failed module stays shown until the next comes")
            << std::vector<Step>{{"A", "done 1"}, {"A", "writing 1"}, {"A", "failed 1"}, {"A", "waiting 1"}}
            << QStringList{"A 1 ❌ 這台沒寫成，換下一台 running", "B 0 " + READING} << 1;
        QTest::newRow("a module that may have taken the write is not called unwritten")
            << std::vector<Step>{{"A", "done 1"}, {"A", "writing 1"}, {"A", "failed 1 written"}, {"A", "waiting 1"}}
            << QStringList{"A 1 ⚠ 這台可能已寫入，先放一邊待確認，換下一台 running", "B 0 " + READING} << 1;
        QTest::newRow("a question holds its lane only, which goes on watching")
            << std::vector<Step>{{"A", "done 1"}, {"B", "asked"}, {"A", "done 2"}}
            << QStringList{"A 2 ✅ 這一輪第 2 台完成，請換下一台 running", "B 0 ❓ 這台要先確認 running"} << 2;
        QTest::newRow("a question is withdrawn once its module has left")
            << std::vector<Step>{{"B", "done 1"}, {"B", "writing 1"}, {"B", "asked 1"}, {"B", "gone 1"}, {"B", "waiting 1"}}
            << QStringList{"A 0 " + READING, "B 1 ⏳ 等待下一台 running"} << 1;
        QTest::newRow("a question is withdrawn when another module answers in its place")
            << std::vector<Step>{{"B", "asked"}, {"B", "arrived"}, {"B", "writing 0 writing"}}
            << QStringList{"A 0 " + READING, "B 0 " + WRITING} << 0;
        QTest::newRow("not overwritten: the lane waits for the next module")
            << std::vector<Step>{{"B", "asked"}, {"B", "next"}}
            << QStringList{"A 0 " + READING, "B 0 ⏳ 等待下一台 running"} << 0;
        QTest::newRow("overwritten: the lane reads it again, then counts it")
            << std::vector<Step>{{"B", "done 1"}, {"B", "asked 1"}, {"B", "overwrite"}}
            << QStringList{"A 0 " + READING, "B 1 " + READING} << 1;
        QTest::newRow("an answer where nothing was asked changes nothing")
            << std::vector<Step>{{"A", "done 1"}, {"A", "overwrite"}, {"B", "next"}}
            << QStringList{"A 1 ✅ 這一輪第 1 台完成，請換下一台 running", "B 0 " + READING} << 1;
        QTest::newRow("steps after a lane ended are not its own")
            << std::vector<Step>{{"A", "done 1"}, {"A", "end aborted"}, {"A", "done 5"}}
            << QStringList{"A 1 ⏹ 已停止 stopped", "B 0 " + READING} << 1;
        QTest::newRow("an abort once the write went out says the module may be written")
            << std::vector<Step>{{"A", "writing"}, {"A", "end aborted written"}}
            << QStringList{"A 0 ⚠ 已停止：這台可能已寫入，請確認 stopped", "B 0 " + READING} << 0;
        QTest::newRow("a lane ended by its adapter's fault says so")
            << std::vector<Step>{{"B", "end failed"}}
            << QStringList{"A 0 " + READING, "B 0 ⏹ 已停止：轉接器有問題 stopped"} << 0;
        QTest::newRow("a port without a lane changes nothing")
            << std::vector<Step>{{"C", "done 1"}, {"C", "end"}}
            << QStringList{"A 0 " + READING, "B 0 " + READING} << 0;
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

    // The lane asks with its own buttons: "寫入這台" is refused while lanes run. The question
    // first, what to press next, then what the module is.
    void a_question_names_the_lanes_own_buttons()
    {
        SeriesLanes all;
        all.start({QStringLiteral("A")});
        all.step(QStringLiteral("A"), event_of(QStringLiteral("asked")));
        const QStringList lines = lane_detail_text(*all.lane(QStringLiteral("A"))).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("⚠ 這台已經寫成「主機（發送台）」了——是不是忘了換接下一台？"));
        QVERIFY2(lines[1].contains(QStringLiteral("「改寫這台」")) && lines[1].contains(QStringLiteral("「不改寫，換下一台後繼續」")),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("（一對一「A 台」也是這組設定，可能是在一對一頁寫的）"));
        QVERIFY(!lines.join(QString()).contains(QStringLiteral("寫入這台")));
        // Withdrawn with its module: nothing more to say under the lane.
        all.step(QStringLiteral("A"), event_of(QStringLiteral("gone")));
        QCOMPARE(lane_detail_text(*all.lane(QStringLiteral("A"))), QString());
    }

    void total_says_how_many_still_run()
    {
        SeriesLanes all;
        all.start({QStringLiteral("A"), QStringLiteral("B")});
        all.step(QStringLiteral("A"), event_of(QStringLiteral("done 3")));
        // This press's modules beside the receivers written in all.
        QCOMPARE(lanes_total_text(all, 7), QStringLiteral("這一輪全部轉接器完成 3 台，共 7 台（2 個轉接器寫入中）"));
        all.end(QStringLiteral("A"), nullptr);
        all.end(QStringLiteral("B"), nullptr);
        QCOMPARE(lanes_total_text(all, 7), QStringLiteral("這一輪全部轉接器完成 3 台，共 7 台（已全部停止）"));
        QVERIFY(!all.running());
        // A new press counts from nothing.
        all.start({QStringLiteral("B")});
        QCOMPARE(all.total(), 0);
        QVERIFY(all.running());
    }
};

QTEST_GUILESS_MAIN(TestSeriesLanes)
#include "tst_series_lanes.moc"
