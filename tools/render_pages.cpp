// Renders every page of the wizard's window to PNG files for review:
//
//   render_pages [OUT_DIR]        (default: page-shots)
//
// Runs on the offscreen platform; install the CJK and emoji fonts (fonts-noto-cjk,
// fonts-noto-color-emoji) first or the texts show as boxes. The port list is made up and the
// check page is shown a second time after reading a simulated module, so that filled-in states
// can be looked at too; the scenario pages are shown with rows in every state, and the
// pairing-code page after a read and after a write. The record page shows a made-up day of work,
// once more with a record explained, and its PDF report is written beside the pictures
// (journal-report.pdf).

#include "app_start.h"
#include "clock.h"
#include "errors.h"
#include "journal.h"
#include "logo_assets.h"
#include "main_window.h"
#include "page_check.h"
#include "page_id.h"
#include "scenario_page.h"
#include "page_journal.h"
#include "plans.h"
#include "sim_module.h"
#include "theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTextBrowser>
#include <QTimeZone>
#include <cstdio>

using namespace tavimor;

namespace {

bool save(MainWindow &w, const QDir &dir, const QString &name)
{
    QApplication::processEvents();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A made-up day at two sites: a one-to-many group written and read back, a role conflict, a
// module that may hold its new settings, a read, and a relay chain.
void fill_journal(Journal &j)
{
    const QDate day = QDate::currentDate();
    int minute = 0;
    auto add = [&](const QString &site, Operation op, const FlowArgs &args, const FlowResult *ok,
                   const QString &failure) {
        JournalRecord r = record_of(op, args, ok, failure);
        r.at = QDateTime(day, QTime(8, 30).addSecs(60 * (minute += 7)));
        r.site = site;
        r.adapter = QStringLiteral("FT232R USB UART");
        r.adapter_serial = QStringLiteral("A10K3X9Z");
        j.append(r);
    };
    auto write = [](const QString &kind, const Plan &plan, int index, int ch, int code, const QString &dist) {
        FlowArgs a;
        a.port = QStringLiteral("COM3");
        a.params = plan[static_cast<std::size_t>(index)].params;
        a.note = WriteNote{kind, plan[static_cast<std::size_t>(index)].name, ch, code, dist};
        return a;
    };
    FlowResult verified;
    verified.verified = true;
    verified.baud = 9600;
    verified.uamf = 2;

    const QString north = QStringLiteral("北區水廠 二期");
    const Plan p2mp = plan_p2mp(2, 12, QStringLiteral("far"));
    FlowArgs read;
    read.port = QStringLiteral("COM3");
    FlowResult readout;
    readout.readout = DEFAULTS();
    readout.readout->rssi = -58;
    add(north, Operation::read, read, &readout, QString());
    add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 0, 2, 12, QStringLiteral("far")), &verified, {});
    for (int i = 0; i < 3; ++i)
        add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 1, 2, 12, QStringLiteral("far")), &verified, {});
    add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 0, 2, 12, QStringLiteral("far")), nullptr,
        QStringLiteral("⚠ 這台已經寫成「接收台」了——是不是忘了換接下一台？\n若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"));
    add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 1, 2, 12, QStringLiteral("far")), nullptr,
        QStringLiteral("重新連線失敗。") + MAYBE_WRITTEN);

    const QString south = QStringLiteral("南港 B 棟");
    const Plan relay = plan_relay(1, 4, QStringLiteral("xfar"), 1);
    for (int i = 0; i < 3; ++i)
        add(south, Operation::write, write(QStringLiteral("relay"), relay, i, 1, 4, QStringLiteral("xfar")), &verified, {});
    FlowArgs baud;
    baud.port = QStringLiteral("COM3");
    baud.baud = 19200;
    add(south, Operation::baud, baud, &verified, QString());
}

// Waits for the running flow, if any, to end and deliver its result.
void settle(MainWindow &w)
{
    QElapsedTimer t;
    t.start();
    while ((w.busy() || (w.runner() && w.runner()->isRunning())) && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apply_light_theme(app);
    app.setWindowIcon(company_icon());

    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("page-shots"));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "render_pages: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    // A module that answers at once on COM3, with replies timed on a clock that only moves when
    // the link waits.
    ModuleParams a = DEFAULTS();
    a.rfrq = 923;
    a.usad = 1;
    a.addr = QStringLiteral("0005");
    a.ntid = QStringLiteral("05");
    a.band = 9;
    sim::SimModule module(a, 9600);
    VirtualClock clock;
    set_link_clock(&clock);
    sim::FactoryGuard guard({{QStringLiteral("COM3"), &module}}, clock);

    MainWindow w([] { return QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}; });
    std::shared_ptr<Journal> journal = Journal::open_in_memory();
    fill_journal(*journal);
    journal->set_site(QStringLiteral("南港 B 棟"));
    w.set_journal(journal);
    w.show();

    bool good = true;
    int n = 0;
    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        good &= save(w, dir, QStringLiteral("%1-%2").arg(++n, 2, 10, QLatin1Char('0')).arg(key));
    }
    // Once more in a tall window, so that what lies below the fold can be looked at too.
    w.resize(920, 1200);
    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        good &= save(w, dir, QStringLiteral("%1-%2-tall").arg(++n, 2, 10, QLatin1Char('0')).arg(key));
    }
    w.resize(920, 700);

    // The check page after a read.
    w.go_to(QStringLiteral("check"));
    auto *check = qobject_cast<PageCheck *>(w.page_area(QStringLiteral("check"))->widget());
    if (check) {
        check->on_read();
        settle(w);
        good &= save(w, dir, QStringLiteral("%1-check-read").arg(++n, 2, 10, QLatin1Char('0')));
    }

    // Scenario rows in their states: a receiver already held, a node replaced by a forced write,
    // a write that could not be confirmed. Tall, so that the rows are in view.
    w.resize(920, 1200);
    auto scenario = [&w](const QString &key) {
        return qobject_cast<ScenarioPage *>(w.page_area(key)->widget());
    };
    auto row = [](ScenarioPage *page, size_t i) { return (*page->rows)[i].second; };
    if (ScenarioPage *p2mp = scenario(QStringLiteral("p2mp"))) {
        const Plan plan = p2mp->current_plan();
        FlowResult held;
        held.already_held = true;
        p2mp->write_done(row(p2mp, 0), plan[0], {});
        p2mp->write_done(row(p2mp, 1), plan[1], {});
        p2mp->write_done(row(p2mp, 1), plan[1], held);
        w.go_to(QStringLiteral("p2mp"));
        good &= save(w, dir, QStringLiteral("%1-p2mp-held").arg(++n, 2, 10, QLatin1Char('0')));
    }
    if (ScenarioPage *p2p = scenario(QStringLiteral("p2p"))) {
        const Plan plan = p2p->current_plan();
        FlowResult forced;
        forced.replaced = plan[1].name;
        p2p->write_done(row(p2p, 1), plan[1], {});
        p2p->write_done(row(p2p, 0), plan[0], forced);
        w.go_to(QStringLiteral("p2p"));
        good &= save(w, dir, QStringLiteral("%1-p2p-replaced").arg(++n, 2, 10, QLatin1Char('0')));
    }
    if (ScenarioPage *relay = scenario(QStringLiteral("relay"))) {
        const Plan plan = relay->current_plan();
        relay->write_done(row(relay, 0), plan[0], {});
        relay->write_fail(row(relay, 1), QStringLiteral("寫入後重新連線失敗。") + MAYBE_WRITTEN, plan[1].key);
        w.go_to(QStringLiteral("relay"));
        good &= save(w, dir, QStringLiteral("%1-relay-unsure").arg(++n, 2, 10, QLatin1Char('0')));
    }

    w.resize(920, 700);

    // The pairing-code page after a read, then after writing a code.
    if (auto *id = qobject_cast<PageID *>(w.page_area(QStringLiteral("id"))->widget())) {
        w.go_to(QStringLiteral("id"));
        id->on_read();
        settle(w);
        good &= save(w, dir, QStringLiteral("%1-id-read").arg(++n, 2, 10, QLatin1Char('0')));
        id->on_set_pair();
        settle(w);
        good &= save(w, dir, QStringLiteral("%1-id-written").arg(++n, 2, 10, QLatin1Char('0')));
    }

    // The record page with one record explained, and its report.
    w.go_to(QStringLiteral("journal"));
    auto *records = qobject_cast<PageJournal *>(w.page_area(QStringLiteral("journal"))->widget());
    if (records) {
        records->table()->selectRow(2);
        w.resize(920, 1000);
        good &= save(w, dir, QStringLiteral("%1-journal-record").arg(++n, 2, 10, QLatin1Char('0')));
        const QString pdf = dir.filePath(QStringLiteral("journal-report.pdf"));
        good &= records->export_pdf(pdf);
        std::printf("%s\n", qPrintable(pdf));
        w.resize(920, 700);
    }

    // The window busy with a flow, then after the user aborted it.
    w.go_to(QStringLiteral("check"));
    const int entries = w.message_log()->document()->blockCount();
    w.run_flow(
        [](const FlowArgs &, const Progress &progress, AbortEvent *abort) -> FlowResult {
            progress(QStringLiteral("嘗試連線 COM3 @ 9600…"));
            if (abort->wait(20))
                throw FlowAborted();
            return {};
        },
        FlowArgs{});
    QElapsedTimer t;
    t.start();
    while (w.message_log()->document()->blockCount() <= entries && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    good &= save(w, dir, QStringLiteral("%1-busy").arg(++n, 2, 10, QLatin1Char('0')));
    w.on_abort();
    settle(w);
    good &= save(w, dir, QStringLiteral("%1-aborted").arg(++n, 2, 10, QLatin1Char('0')));

    set_link_clock(nullptr);
    return good ? 0 : 1;
}
