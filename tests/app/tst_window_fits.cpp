// Nothing cut off on a small screen: at 920 × 640 every visible label, button, check box,
// drop-down item, group title and table cell of every page fits the room it has, with the page in
// its fullest state (the detail table open, rows with three-digit counts, lanes at a question, a
// site file of several groups, a day of records) and with each of its longest banners. A question
// banner keeps the question and what to press on its first two lines, each on one line.

#include "continuous.h"
#include "errors.h"
#include "journal.h"
#include "journal_record.h"
#include "lanes_box.h"
#include "main_window.h"
#include "membership.h"
#include "page_home.h"
#include "plan_table.h"
#include "plans.h"
#include "scan.h"
#include "scenario_parts.h"
#include "scenario_pages.h"
#include "text_fits.h"
#include "theme.h"
#include "window_pages.h"

#include <QApplication>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

void settle()
{
    for (int i = 0; i < 6; ++i)
        QApplication::processEvents();
}

// A question as the write flow asks it, in its parts.
Failure other_group_question()
{
    const ModuleParams held = plan_p2p(1, 3, QStringLiteral("std")).at(1).params;
    return FlowError::conflict(QStringLiteral("⚠ 這台目前是%1，不是這一組的——是不是接錯台了？\n"
                                              "若確定要把它改寫進這一組，再按一次「寫入這台」。")
                                   .arg(module_text(held)),
                               held,
                               Question{QStringLiteral("⚠ 這台不是這一組的——是不是接錯台了？"),
                                        QStringLiteral("這台目前是%1。").arg(module_text(held))})
        .failure();
}

Failure role_question()
{
    const QString name = QStringLiteral("主機（發送台）");
    const QString note = QStringLiteral("（一對一「A 台」也是這組設定，可能是在一對一頁寫的）");
    return FlowError::conflict(CONFLICT_MARK + QStringLiteral("「%1」了%2——是不是忘了換接下一台？\n"
                                                              "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")
                                                   .arg(name, note),
                               std::nullopt,
                               Question{CONFLICT_MARK + QStringLiteral("「%1」了——是不是忘了換接下一台？").arg(name), note})
        .failure();
}

// A day of records, each kind of outcome, on a real adapter.
void fill(Journal &j)
{
    const Plan plan = plan_p2mp(2, 12, QStringLiteral("far"));
    for (int i = 0; i < 12; ++i) {
        FlowArgs a;
        a.port = QStringLiteral("ttyUSB0");
        a.params = plan[size_t(i % 2)].params;
        a.note = WriteNote{QStringLiteral("p2mp"), plan[size_t(i % 2)].name, 2, 12, QStringLiteral("far")};
        const RunRecords run(Operation::write, a, AdapterInfo{QStringLiteral("FT232R USB UART"), QStringLiteral("A10K3X9Z")});
        FlowResult ok;
        ok.verified = true;
        ok.before = DEFAULTS();
        ok.readback = a.params;
        const Failure maybe = FlowError(QStringLiteral("寫入後重連失敗（無回應）。"), Changed::params).failure();
        JournalRecord r = i % 4 == 3 ? run.ended(nullptr, &maybe) : run.ended(&ok, nullptr);
        r.at = QDateTime::currentDateTime().addSecs(-60 * i);
        r.site = QStringLiteral("北區水廠 二期");
        j.append(r);
    }
}

} // namespace

class TestWindowFits : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The page `key` of `w` in its fullest state.
    void fill_page(MainWindow &w, const QString &key)
    {
        auto *s = page<ScenarioPage>(w, key);
        if (!s) {
            if (auto *home = page<PageHome>(w, key)) {
                const QString path = m_dir.filePath(QStringLiteral("北區水廠 二期.tavimor-site"));
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(R"({"schema_version": 1, "name": "北區水廠 二期", "note": "東側機房：主機在 2 樓電氣室",
                    "groups": [{"scenario": "p2mp", "channel": 2, "code": 12, "distance": "far", "receivers": 8},
                               {"scenario": "p2p", "channel": 3, "code": 80, "distance": "xfar", "encrypt": true},
                               {"scenario": "relay", "channel": 1, "code": 58, "distance": "xfar", "relays": 2}]})");
                f.close();
                QVERIFY(home->open_site_file(path));
                w.go_to(key);
            }
            return;
        }
        two_relays_input(s) ? two_relays_input(s)->setChecked(true) : void();
        detail_box(s)->setChecked(true);
        const Plan plan = s->current_plan();
        for (size_t i = 0; i < s->rows->size(); ++i) {
            NodeRow *row = (*s->rows)[i].second;
            const int times = row->multi() ? 103 : 1;
            for (int n = 0; n < times; ++n)
                row->apply(RowEvent::written);
            if (row->multi())
                row->apply(RowEvent::held); // "（…；這台本來就是，不重算）"
        }
        if (auto *p2mp = qobject_cast<PageP2MP *>(s)) {
            LanesBox *box = p2mp->lanes_box;
            const QStringList lanes{QStringLiteral("COM3"), QStringLiteral("COM5"), QStringLiteral("COM6"),
                                    QStringLiteral("COM7")};
            box->begin(lanes);
            FlowResult done;
            done.verified = true;
            box->step(lanes[0], {SeriesStep::done, 103, 9600, done, std::nullopt});
            box->step(lanes[1], {SeriesStep::writing, 1, 9600, std::nullopt, std::nullopt, std::nullopt, FlowPhase::writing});
            box->step(lanes[2], {SeriesStep::failed, 0, 9600, std::nullopt, other_group_question()});
            box->step(lanes[3], {SeriesStep::failed, 1, 9600, std::nullopt,
                                 FlowError(QStringLiteral("寫入後回讀不一致：接收頻率。請重寫一次。"), Changed::params).failure()});
        }
        settle();
    }

    // Every problem with the page shown now, and with the band's banner.
    QStringList problems(MainWindow &w, const QString &key)
    {
        settle();
        // The page's own widgets, wherever its area has them scrolled, each at the room its layout
        // gives it; the window's frame around it (the port bar, the banner, the log, the footer).
        Q_UNUSED(key);
        return texts_that_do_not_fit(&w);
    }

private slots:
    void initTestCase() { apply_light_theme(*qApp); }

    void every_text_fits_data()
    {
        QTest::addColumn<QString>("key");
        for (const char *key : {"home", "p2p", "p2mp", "relay", "id", "baud", "check", "help", "journal"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void every_text_fits()
    {
        QFETCH(QString, key);
        MainWindow w(PortNameLister([] { return QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}; }));
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        fill(*journal);
        w.set_journal(journal);
        w.resize(920, 640);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.go_to(key);
        fill_page(w, key);
        QStringList out = problems(w, key);
        QVERIFY2(out.isEmpty(), qPrintable(out.join(QLatin1Char('\n'))));

        // With each of its longest banners.
        QLabel *banner = w.banner_of(key);
        auto *s = page<ScenarioPage>(w, key);
        if (!banner || banner == w.banner_band()->widget(0))
            return;
        struct Long {
            const char *name;
            std::function<void()> show;
            bool question; // the question and what to press on its first two lines
        };
        std::vector<Long> banners{
            {"not found", [&] { set_banner(banner, QStringLiteral("❌ 寫入失敗：") + NOT_FOUND_MESSAGE, false); }, false}};
        NodeRow *first = s ? (*s->rows)[0].second : nullptr;
        NodeRow *last = s ? s->rows->back().second : nullptr;
        if (s) {
            banners.push_back({"another group", [&] { s->write_fail(first, other_group_question()); }, true});
            banners.push_back({"another role", [&] { s->write_fail(first, role_question()); }, true});
            banners.push_back({"a run ended at a question", [&] {
                                   const Failure q = other_group_question();
                                   s->series().end(last, &q);
                               },
                               true});
            banners.push_back({"a run ended unsure", [&] {
                                   const Failure f = FlowError(QStringLiteral("寫入後重連失敗（無回應）。"), Changed::params).failure();
                                   s->series().end(last, &f);
                               },
                               true});
            banners.push_back({"a forced write done", [&] {
                                   FlowResult r;
                                   r.verified = true;
                                   r.baud = 19200;
                                   r.replaced = s->current_plan()[1].name;
                                   s->write_done(first, s->current_plan()[0], r);
                               },
                               false});
        }
        for (const Long &b : banners) {
            b.show();
            settle();
            out = problems(w, key);
            if (b.question)
                out << banner_lines_that_wrap(banner);
            QVERIFY2(out.isEmpty(), qPrintable(QString::fromLatin1(b.name) + QLatin1Char('\n') + out.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_MAIN(TestWindowFits)
#include "tst_window_fits.moc"
