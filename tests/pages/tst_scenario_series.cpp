// Continuous writing from the one-to-many page's receiver row: one press, then every module that
// is swapped in is written, counted and announced; the box off leaves the single press as it was.

#include "scenario_fixture.h"
#include "scenario_parts.h"

#include "clock.h"
#include "module_fixture.h"
#include "sim_module.h"

using namespace tavimor;
using namespace tavimor::testing;

namespace {

ModuleParams master_params() { return plan_p2mp(1, 1, QStringLiteral("std")).at(0).params; }

// Plays the installer on one adapter: once the mode is through with a module it is taken off,
// once the line is empty the next one goes in; with none left, the abort is pressed.
struct Installer {
    sim::SimModule &line;
    std::vector<std::pair<ModuleParams, int>> next; // params and rate of the modules still to come
    FakeServices &fake;
    ScenarioPage &page;
    QStringList banners; // the page's banner after each done, held or waiting step
    QStringList statuses; // the receiver row's status at the same moments
    // At each phase of a module's write: "row status | banner | a command that changes the module
    // had reached it".
    QStringList writing;

    void operator()(const SeriesEvent &e)
    {
        NodeRow *row = row_of(page, QStringLiteral("S"));
        switch (e.step) {
        case SeriesStep::writing: {
            const bool changed = !line.commands().filter(QRegularExpression(QStringLiteral("^AT\\+(WRIT|STPW)"))).isEmpty();
            writing << QStringLiteral("%1 | %2 | %3").arg(status_label(row)->text(), page.banner->text(),
                                                         changed ? QStringLiteral("changed") : QStringLiteral("unchanged"));
            line.clear_commands();
            break;
        }
        case SeriesStep::done:
        case SeriesStep::held:
        case SeriesStep::failed:
            banners << page.banner->text();
            statuses << status_label(row)->text();
            line.take_away();
            break;
        case SeriesStep::waiting:
            banners << page.banner->text();
            statuses << status_label(row)->text();
            if (next.empty() && !line.present())
                fake.abort.set();
            break;
        case SeriesStep::gone:
            if (!next.empty()) {
                line.put_in(next.front().first, next.front().second);
                next.erase(next.begin());
            }
            break;
        default:
            break;
        }
    }
};

} // namespace

class TstScenarioSeries : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        clock = std::make_unique<VirtualClock>();
        fake.reach({}); // a test that gives no simulated ports reaches none
        fake.series_hook = {};
        fake.calls.clear();
        fake.kinds.clear();
        fake.abort_requests = 0;
        fake.logged.clear();
        fake.progress.clear();
    }

    void only_receiver_row_offers_the_mode()
    {
        PageP2MP page(&fake);
        QVERIFY(series_box(row_of(page, "S")));
        QCOMPARE(series_box(row_of(page, "S"))->text(), QStringLiteral("連續寫入"));
        QVERIFY(!series_box(row_of(page, "S"))->isChecked());
        QVERIFY(!series_box(row_of(page, "M")));
    }

    void three_modules_one_press()
    {
        sim::SimModule line;
        sim::SimPorts sims({{"SIM1", &line}}, *clock);
        fake.reach(sims.access());
        PageP2MP page(&fake);
        Installer installer{line, {{DEFAULTS(), 9600}, {with_rate_code(DEFAULTS(), 4), 19200}}, fake, page};
        fake.series_hook = std::ref(installer);

        series_box(row_of(page, "S"))->setChecked(true);
        press(page, "S");

        QCOMPARE(fake.calls.size(), 1);
        // The run's count ("這一輪") beside the row's, which counts every receiver since the
        // options were chosen ("共"): the same here, since the run wrote every one of them.
        QCOMPARE(installer.banners,
                 (QStringList{"✅ 這一輪第 1 台完成，請換下一台（共 1 台）", "⏳ 等待下一台模組…接上就會自動寫入（這一輪 1 台，共 1 台）",
                              "✅ 這一輪第 2 台完成，請換下一台（共 2 台）", "⏳ 等待下一台模組…接上就會自動寫入（這一輪 2 台，共 2 台）",
                              "✅ 這一輪第 3 台完成，請換下一台（共 3 台）", "⏳ 等待下一台模組…接上就會自動寫入（這一輪 3 台，共 3 台）"}));
        QCOMPARE(installer.statuses.at(1), QStringLiteral("⏳ 等待下一台（共 1 台）"));
        QCOMPARE(installer.statuses.at(5), QStringLiteral("⏳ 等待下一台（共 3 台）"));
        QCOMPARE(row_of(page, "S")->count(), 3);
        QCOMPARE(page.topo->counts().at("S"), 3);
        QCOMPARE(page.banner->text(), QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 3 台。要再開始，按「寫入這台」。"));
        QCOMPARE(fake.logged, QStringList{"info ⏹ 連續寫入已中斷，這一輪完成 3 台。要再開始，按「寫入這台」。"});
        QVERIFY(status_label(row_of(page, "S"))->text().startsWith(QStringLiteral("✅ 共寫入 3 台")));

        // Each module read first, then written: the row and the banner say "讀取中…" until the
        // first command that changes the module went out, "寫入中" from then on.
        const QString read_row = QStringLiteral("⏳ 讀取中…"), write_row = QStringLiteral("⏳ 寫入中，請不要拔線");
        const auto read_at = [&](int n) { return read_row + QStringLiteral(" | ⏳ 這一輪第 %1 台讀取中… | unchanged").arg(n); };
        const auto write_at = [&](int n, const char *changed) {
            return write_row + QStringLiteral(" | ⏳ 這一輪第 %1 台寫入中，請不要拔線 | %2").arg(n).arg(QLatin1String(changed));
        };
        QCOMPARE(installer.writing,
                 (QStringList{read_at(1), read_at(1), write_at(1, "unchanged"), write_at(1, "changed"), write_at(1, "unchanged"),
                              read_at(2), write_at(2, "unchanged"), write_at(2, "changed"), write_at(2, "unchanged"),
                              read_at(3), write_at(3, "unchanged"), write_at(3, "changed"), write_at(3, "unchanged")}));
    }

    void box_off_is_a_single_press()
    {
        sim::SimModule line;
        sim::SimPorts sims({{"SIM1", &line}}, *clock);
        fake.reach(sims.access());
        PageP2MP page(&fake);

        press(page, "S");

        QCOMPARE(fake.calls.size(), 1);
        QVERIFY(!fake.calls[0].on_series);
        QCOMPARE(row_of(page, "S")->count(), 1);
        QVERIFY(page.banner->text().startsWith(QStringLiteral("✅ 「接收台」設定完成！")));
    }

    // A module holding the master's role: the run stops at the question, keeps its count, and the
    // next press confirms that module and goes on in the mode.
    void other_role_stops_and_next_press_goes_on()
    {
        sim::SimModule line;
        sim::SimPorts sims({{"SIM1", &line}}, *clock);
        fake.reach(sims.access());
        PageP2MP page(&fake);
        Installer installer{line, {{master_params(), 9600}}, fake, page};
        fake.series_hook = std::ref(installer);
        series_box(row_of(page, "S"))->setChecked(true);

        press(page, "S");

        QVERIFY2(page.banner->text().startsWith(QStringLiteral("⚠ 這台已經寫成「主機（發送台）」了")), qPrintable(page.banner->text()));
        // The run has ended at the question: the banner says what to press on its second line,
        // the question on its first, how the run ended below them; the log says so too.
        const QString ended = QStringLiteral("⏹ 連續寫入已停止在這台（要先確認），這一輪完成 1 台。");
        const QString next = QStringLiteral("要改寫這台，再按一次「寫入這台」；不改寫就換上下一台，再按「寫入這台」接著連續寫入。");
        const QStringList lines = page.banner->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("⚠ 這台已經寫成「主機（發送台）」了——是不是忘了換接下一台？"));
        QCOMPARE(lines.value(1), next);
        QCOMPARE(lines.value(2), ended);
        QCOMPARE(fake.logged, QStringList{"warn " + ended + next});
        QCOMPARE(fake.progress.filter(QStringLiteral("就會繼續")), QStringList());
        QCOMPARE(row_of(page, "S")->count(), 1);
        QCOMPARE(line.params(), master_params());

        line.put_in(master_params(), 9600); // still the same module on the adapter
        installer.next.clear();
        fake.series_hook = [&](const SeriesEvent &e) {
            if (e.step == SeriesStep::done)
                fake.abort.set();
        };
        press(page, "S");
        QCOMPARE(fake.calls.size(), 2);
        QVERIFY(fake.calls[1].force);
        QVERIFY(fake.calls[1].on_series);
        QCOMPARE(row_of(page, "S")->count(), 2);
    }

    // A run that ends at its first module, at a question or by an abort before anything was
    // written: the row and its box show what the earlier presses left, not "⏳ 寫入中…".
    void run_ended_at_its_first_module_data()
    {
        QTest::addColumn<bool>("question"); // else the abort, as the first write starts
        QTest::newRow("at a question") << true;
        QTest::newRow("by an abort") << false;
    }

    void run_ended_at_its_first_module()
    {
        QFETCH(bool, question);
        sim::SimModule line;
        sim::SimPorts sims({{"SIM1", &line}}, *clock);
        fake.reach(sims.access());
        PageP2MP page(&fake);
        press(page, "S");
        line.put_in(DEFAULTS(), 9600);
        press(page, "S");
        NodeRow *row = row_of(page, "S");
        QCOMPARE(row->count(), 2);
        const QString earlier = status_label(row)->text();
        QVERIFY2(earlier.startsWith(QStringLiteral("✅ 共寫入 2 台")), qPrintable(earlier));

        line.put_in(question ? master_params() : DEFAULTS(), 9600);
        line.clear_commands();
        fake.series_hook = [&](const SeriesEvent &e) {
            if (!question && e.step == SeriesStep::writing)
                fake.abort.set();
        };
        series_box(row)->setChecked(true);
        press(page, "S");

        QCOMPARE(row->state(), NodeState::ok);
        QCOMPARE(row->count(), 2);
        QCOMPARE(status_label(row)->text(), earlier);
        QCOMPARE(page.topo->states().at("S"), NodeState::ok);
        QCOMPARE(page.topo->counts().at("S"), 2);
        QVERIFY(!line.changed());
        QCOMPARE(line.commands().filter(QStringLiteral("AT+WRIT")), QStringList());
    }

    void leaving_the_page_ends_the_mode()
    {
        PageP2MP page(&fake);
        fake.hold = true;
        page.show();
        series_box(row_of(page, "S"))->setChecked(true);
        press(page, "S");
        page.hide();
        QCOMPARE(fake.abort_requests, 1);
        fake.fail_pending(FlowAborted());
        QCOMPARE(page.banner->text(), QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 0 台。要再開始，按「寫入這台」。"));

        // A single press left running is not stopped by leaving.
        series_box(row_of(page, "S"))->setChecked(false);
        page.show();
        fake.hold = true;
        press(page, "S");
        page.hide();
        QCOMPARE(fake.abort_requests, 1);
        fake.pending.reset();
        fake.hold = false;
    }

private:
    std::unique_ptr<VirtualClock> clock;
    FakeServices fake;
};

QTEST_MAIN(TstScenarioSeries)
#include "tst_scenario_series.moc"
