// Renders every page of the wizard's window to PNG files for review:
//
//   render_pages [OUT_DIR]        (default: page-shots)
//
// Runs on the offscreen platform; install the CJK and emoji fonts (fonts-noto-cjk,
// fonts-noto-color-emoji) first or the texts show as boxes. The window keeps its default size of
// 920 × 700. Every page is shown idle; every page with an operation is shown again while the
// operation runs, once it has succeeded on a simulated module on COM3, and once it has failed on
// COM4, where nothing answers. A few extra pictures follow: the pages in a tall window, the
// relay page with two relays, and the confirmation box of the check page. The scenario pages are
// also shown with rows in every state (a receiver already held, a node replaced, a write that could
// not be confirmed, a continuous run's module that already held its role, a run ended by "中斷"
// and one ended at a question at its first module, the row keeping its earlier count, a run's
// module read and then written, the lanes of continuous writing on four adapters at once with the
// single presses held meanwhile, at 920 × 640 with a lane's question, answered and withdrawn, the
// link test box with a pair through and one not (also once a module it tested was changed), and
// with modules of two groups), a single press read and then written and the question it ends at,
// and the check page after a restore that failed past its reset; the record page
// shows a made-up day of work, once more with a record explained, and its PDF report is written
// beside the pictures (journal-report.pdf: two groups, a module rewritten into the other group, a
// continuous run with a module that already held its role; `pdftoppm -png` draws it). Then every
// page with its longest banner, the log opened, and every page idle in a second window of
// 920 × 640 (small-*.png). Last, in a fresh window (site-*.png), a site file of three groups
// opened on the home page, the one-to-many and relay pages set from it, the one-to-many page after
// an option was changed, a bad site file's message, the same at 920 × 640, and the report of the
// made-up day tallied against the file (journal-report-site.pdf).

#include "app_start.h"
#include "scenario_parts.h"
#include "clock.h"
#include "continuous.h"
#include "demo_rig.h"
#include "errors.h"
#include "logo_assets.h"
#include "main_window.h"
#include "page_baud.h"
#include "page_check.h"
#include "page_home.h"
#include "page_id.h"
#include "scenario_page.h"
#include "scenario_pages.h"
#include "journal.h"
#include "lanes_box.h"
#include "link_test_box.h"
#include "membership.h"
#include "page_journal.h"
#include "page_kit.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"
#include "theme.h"

#include <QApplication>
#include <QTextBrowser>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableView>
#include <cstdio>
#include <functional>

using namespace tavimor;

namespace {

class Shots {
public:
    Shots(MainWindow &w, QDir dir, QString prefix = {}) : m_w(w), m_dir(std::move(dir)), m_prefix(std::move(prefix))
    {
    }

    void save(const QString &name)
    {
        // A new text is measured, then its box, then the page: a few rounds of the event loop.
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        write(m_w.grab(), name);
    }
    // Lays out what is pending without delivering a finished flow's result, so that a running
    // operation can be caught.
    void save_running(const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        write(m_w.grab(), name);
    }
    void save_widget(QWidget &widget, const QString &name) { write(widget.grab(), name); }
    [[nodiscard]] bool good() const { return m_good; }

private:
    void write(const QPixmap &pm, const QString &name)
    {
        const QString number = QStringLiteral("%1").arg(++m_n, 2, 10, QLatin1Char('0'));
        const QString path =
            m_dir.filePath((m_prefix.isEmpty() ? number : m_prefix + QLatin1Char('-') + number) + QLatin1Char('-') + name + QStringLiteral(".png"));
        if (!pm.save(path)) {
            std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(path));
            m_good = false;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }

    MainWindow &m_w;
    QDir m_dir;
    QString m_prefix; // before the number, for a second window's pictures
    int m_n = 0;
    bool m_good = true;
};

// A link test of a master and two receivers of `group`: one pair through, one receiver that
// heard nothing.
LinkTestResult made_up_link_test(const Plan &group)
{
    LinkTestResult r;
    r.frames = LINK_FRAMES;
    r.ends = {LinkEnd{QStringLiteral("COM3"), group[0].params, group[0].name},
              LinkEnd{QStringLiteral("COM5"), group[1].params, group[1].name},
              LinkEnd{QStringLiteral("COM6"), group[1].params, group[1].name}};
    for (LinkEnd &e : r.ends)
        e.left_normal = true;
    LinkGroup g;
    g.kind = QStringLiteral("p2mp");
    g.pairs = {{0, 1}, {0, 2}};
    r.group = g;
    r.pairs = {LinkPairRun{0, 1, true, {20, 20, 0.058}, {20, 20, 0.061}, -45, -47},
               LinkPairRun{0, 2, true, {20, 0, std::nullopt}, {20, 20, 0.06}, -44, -52}};
    return r;
}

// A made-up day at two sites: a one-to-many group written and read back, a role conflict, a
// module that may hold its new settings, a read, and a relay chain.
void fill_journal(Journal &j)
{
    const QDate day = QDate::currentDate();
    int minute = 0;
    const AdapterInfo adapter{QStringLiteral("FT232R USB UART"), QStringLiteral("A10K3X9Z")};
    auto keep = [&](const QString &site, JournalRecord r) {
        r.at = QDateTime(day, QTime(8, 30).addSecs(60 * (minute += 7) + 13));
        if (r.arrived.isValid())
            r.arrived = r.at.addSecs(-25);
        r.site = site;
        j.append(r);
    };
    auto add = [&](const QString &site, Operation op, const FlowArgs &args, const FlowResult *ok,
                   const std::optional<FlowError> &failure) {
        keep(site, RunRecords(op, args, adapter).ended(ok, failure ? &failure->failure() : nullptr));
    };
    auto write = [](const QString &kind, const Plan &plan, int index, int ch, int code, const QString &dist) {
        FlowArgs a;
        a.port = QStringLiteral("COM3");
        a.params = plan[static_cast<std::size_t>(index)].params;
        a.note = WriteNote{kind, plan[static_cast<std::size_t>(index)].name, ch, code, dist};
        return a;
    };
    // A write read back, from the module's values before to its values after.
    auto wrote = [](const ModuleParams &before, const ModuleParams &after) {
        FlowResult r;
        r.verified = true;
        r.baud = 9600;
        r.uamf = 2;
        r.before = before;
        r.readback = after;
        return r;
    };
    const ModuleParams factory = DEFAULTS();

    const QString north = QStringLiteral("北區水廠 二期");
    const QString far = QStringLiteral("far");
    const Plan pair = plan_p2p(2, 12, far);
    const Plan p2mp = plan_p2mp(2, 12, far);
    FlowArgs read;
    read.port = QStringLiteral("COM3");
    FlowResult readout;
    readout.readout = DEFAULTS();
    readout.readout->rssi = -58;
    add(north, Operation::read, read, &readout, std::nullopt);
    // One-to-one A and B; the B module then rewritten as the one-to-many master, and a fresh B.
    const FlowResult a = wrote(factory, pair[0].params), b = wrote(factory, pair[1].params),
                     master = wrote(pair[1].params, p2mp[0].params);
    add(north, Operation::write, write(QStringLiteral("p2p"), pair, 0, 2, 12, far), &a, std::nullopt);
    add(north, Operation::write, write(QStringLiteral("p2p"), pair, 1, 2, 12, far), &b, std::nullopt);
    add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 0, 2, 12, far), &master, std::nullopt);
    add(north, Operation::write, write(QStringLiteral("p2p"), pair, 1, 2, 12, far), &b, std::nullopt);
    // A continuous run of receivers: the module there at the start, two that arrived (the second
    // already a receiver), then one whose write may or may not have happened.
    const RunRecords run(Operation::write, write(QStringLiteral("p2mp"), p2mp, 1, 2, 12, far), adapter);
    const QDateTime arrival(day, QTime(0, 0));
    FlowResult held;
    held.readout = p2mp[1].params;
    held.before = p2mp[1].params;
    held.already_held = true;
    held.baud = 9600;
    Failure cut = FlowError(QStringLiteral("寫入後重連失敗（無回應）。"), Changed::params).failure();
    cut.readout = factory;
    const FlowResult receiver = wrote(factory, p2mp[1].params);
    keep(north, *run.module({SeriesStep::done, 1, 9600, receiver, std::nullopt, std::nullopt}));
    keep(north, *run.module({SeriesStep::done, 2, 9600, receiver, std::nullopt, arrival}));
    keep(north, *run.module({SeriesStep::held, 3, 9600, held, std::nullopt, arrival}));
    keep(north, *run.module({SeriesStep::failed, 3, 9600, std::nullopt, cut, arrival}));
    add(north, Operation::write, write(QStringLiteral("p2mp"), p2mp, 0, 2, 12, far), nullptr,
        FlowError::conflict(QStringLiteral(
            "⚠ 這台已經寫成「接收台」了——是不是忘了換接下一台？\n若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")));

    const QString south = QStringLiteral("南港 B 棟");
    const Plan relay = plan_relay(1, 4, QStringLiteral("xfar"), 1);
    FlowResult verified;
    verified.verified = true;
    verified.baud = 9600;
    verified.uamf = 2;
    for (int i = 0; i < 3; ++i)
        add(south, Operation::write, write(QStringLiteral("relay"), relay, i, 1, 4, QStringLiteral("xfar")), &verified,
            std::nullopt);
    FlowArgs baud;
    baud.port = QStringLiteral("COM3");
    baud.baud = 19200;
    add(south, Operation::baud, baud, &verified, std::nullopt);
}

// Waits for the running flow, if any, to end and deliver its result.
// Runs the event loop until `done`, or for a while at most.
void wait_for(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

void settle(MainWindow &w)
{
    QElapsedTimer t;
    t.start();
    while ((w.busy() || w.runner()->running()) && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

template <class Page>
Page *page_of(MainWindow &w, const QString &key)
{
    return qobject_cast<Page *>(w.page_area(key)->widget());
}

// The main action of each page that has one.
std::function<void()> main_action(MainWindow &w, const QString &key, int row)
{
    if (auto *s = page_of<ScenarioPage>(w, key)) {
        return [s, row] {
            if (s->rows && row < int(s->rows->size()))
                write_button((*s->rows)[size_t(row)].second)->click();
        };
    }
    if (auto *p = page_of<PageID>(w, key))
        return [p] { p->btn_pair->click(); };
    if (auto *p = page_of<PageBaud>(w, key))
        return [p] { p->btn_set->click(); };
    if (auto *p = page_of<PageCheck>(w, key))
        return [p] { p->btn_read->click(); };
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_qt_translation(app);
    apply_light_theme(app);
    app.setWindowIcon(company_icon());

    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("page-shots"));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "render_pages: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    // A module that answers at once on COM3, with replies timed on a clock that only moves when
    // the link waits. COM4 has nothing behind it.
    ModuleParams a = DEFAULTS();
    a.rfrq = 923;
    a.usad = 1;
    a.addr = QStringLiteral("0005");
    a.ntid = QStringLiteral("05");
    a.band = 9;
    sim::SimModule module(a, 9600);
    VirtualClock clock;
    sim::SimPorts sims({{QStringLiteral("COM3"), &module}}, clock);

    MainWindow w(PortNameLister([] { return QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}; }),
                 sims.access());
    std::shared_ptr<Journal> journal = Journal::open_in_memory();
    fill_journal(*journal);
    journal->set_site(QStringLiteral("南港 B 棟"));
    w.set_journal(journal);
    w.resize(WINDOW_SIZE); // the offscreen screen is smaller than a real one
    w.show();
    QComboBox *ports = w.port_selector();
    Shots shots(w, dir);
    bool ok = true;

    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        ports->setCurrentText(QStringLiteral("COM3"));
        shots.save(key + QStringLiteral("-idle"));
        const auto act = main_action(w, key, 0);
        if (!act)
            continue; // home and help run no operation

        act();
        shots.save_running(key + QStringLiteral("-running"));
        settle(w);
        shots.save(key + QStringLiteral("-done"));

        ports->setCurrentText(QStringLiteral("COM4"));
        main_action(w, key, 1)();
        settle(w);
        shots.save(key + QStringLiteral("-failed"));
        ports->setCurrentText(QStringLiteral("COM3"));
    }

    // The pairing-code page with a read-out beside its read button.
    if (auto *id = page_of<PageID>(w, QStringLiteral("id"))) {
        w.go_to(QStringLiteral("id"));
        id->btn_read->click();
        settle(w);
        shots.save(QStringLiteral("id-read"));
    }

    // The relay page with two relays.
    if (auto *relay = page_of<ScenarioPage>(w, QStringLiteral("relay")); relay && two_relays_input(relay)) {
        w.go_to(QStringLiteral("relay"));
        two_relays_input(relay)->setChecked(true);
        w.page_area(QStringLiteral("relay"))->ensureVisible(0, 0);
        shots.save(QStringLiteral("relay-two-relays"));
    }

    // The home page comes back at its top after it was scrolled.
    w.resize(920, 480);
    w.go_to(QStringLiteral("home"));
    QApplication::processEvents();
    w.page_area(QStringLiteral("home"))->ensureVisible(0, 2000);
    w.go_to(QStringLiteral("help"));
    w.go_to(QStringLiteral("home"));
    shots.save(QStringLiteral("home-back-low-window"));

    // Everything below the fold, in a tall window.
    w.resize(920, 1200);
    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        shots.save(key + QStringLiteral("-tall"));
    }
    w.resize(920, 700);

    // Scenario rows in their states: a receiver already held, a node replaced by a forced write,
    // a write that could not be confirmed. At the default size, where every row is in view.
    auto row = [](ScenarioPage *page, size_t i) { return (*page->rows)[i].second; };
    if (auto *p2mp = page_of<ScenarioPage>(w, QStringLiteral("p2mp"))) {
        const Plan plan = p2mp->current_plan();
        FlowResult held;
        held.already_held = true;
        p2mp->write_done(row(p2mp, 0), plan[0], {});
        p2mp->write_done(row(p2mp, 1), plan[1], {});
        p2mp->write_done(row(p2mp, 1), plan[1], held);
        w.go_to(QStringLiteral("p2mp"));
        shots.save(QStringLiteral("p2mp-held"));

        // Continuous writing: the third receiver done, the run waiting for the next one.
        series_box(row(p2mp, 1))->setChecked(true);
        FlowResult done;
        done.verified = true;
        // The run's first module, beside the two receivers written before it.
        p2mp->series().step(row(p2mp, 1), plan[1], {SeriesStep::done, 1, 9600, done, std::nullopt});
        shots.save(QStringLiteral("p2mp-continuous-done"));
        // The next module already held the receiver's settings: another module, counted.
        FlowResult held_other;
        held_other.already_held = true;
        p2mp->series().step(row(p2mp, 1), plan[1], {SeriesStep::writing, 1, 9600, std::nullopt, std::nullopt});
        p2mp->series().step(row(p2mp, 1), plan[1], {SeriesStep::held, 2, 9600, held_other, std::nullopt});
        shots.save(QStringLiteral("p2mp-continuous-held"));
        p2mp->series().step(row(p2mp, 1), plan[1], {SeriesStep::waiting, 2, 9600, std::nullopt, std::nullopt});
        shots.save(QStringLiteral("p2mp-continuous-waiting"));
        p2mp->series().step(row(p2mp, 1), plan[1], {SeriesStep::writing, 2, 9600, std::nullopt, std::nullopt});
        shots.save(QStringLiteral("p2mp-continuous-reading"));
        p2mp->series().step(row(p2mp, 1), plan[1],
                            {SeriesStep::writing, 2, 9600, std::nullopt, std::nullopt, std::nullopt, FlowPhase::writing});
        shots.save(QStringLiteral("p2mp-continuous-writing"));

        // A run ended: by "中斷" after one receiver, and at a question (the master put in).
        const auto press_once = [&] {
            write_button(row(p2mp, 1))->click();
            QElapsedTimer t;
            t.start();
            const int before = row(p2mp, 1)->count();
            while (w.busy() && row(p2mp, 1)->count() == before && t.elapsed() < 30000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        w.port_selector()->setCurrentText(QStringLiteral("COM3"));
        module.put_in(DEFAULTS(), 9600);
        press_once();
        w.abort_button()->click();
        settle(w);
        shots.save(QStringLiteral("p2mp-continuous-ended"));
        module.put_in(plan[0].params, 9600);
        press_once();
        settle(w);
        shots.save(QStringLiteral("p2mp-continuous-question"));
        w.resize(920, 640);
        shots.save(QStringLiteral("p2mp-continuous-question-640"));
        w.resize(920, 700);
        module.put_in(a, 9600);
        series_box(row(p2mp, 1))->setChecked(false);
    }
    // Continuous writing on four adapters at once: one lane each with its count and its state,
    // one lane at a question, one at a module not written, and the total; then all stopped.
    if (auto *p2mp = page_of<PageP2MP>(w, QStringLiteral("p2mp"))) {
        w.go_to(QStringLiteral("p2mp"));
        LanesBox *box = p2mp->lanes_box;
        box->refresh_ports();
        box->port_box(QStringLiteral("COM3"))->setChecked(true);
        const QStringList lanes{QStringLiteral("COM3"), QStringLiteral("COM5"), QStringLiteral("COM6"),
                                QStringLiteral("COM7")};
        box->begin(lanes);
        p2mp->hold_presses(LANES_HOLD); // as the window holds every page's single presses meanwhile
        FlowResult done;
        done.verified = true;
        // A lane's step as the runner hands it over: the receiver row counts every lane's modules.
        const auto lane_step = [&](const QString &port, const SeriesEvent &e) {
            if (e.step == SeriesStep::done) {
                row(p2mp, 1)->apply(RowEvent::written);
                p2mp->refresh_topo();
            }
            box->step(port, e);
        };
        lane_step(lanes[0], {SeriesStep::done, 3, 9600, done, std::nullopt});
        lane_step(lanes[1], {SeriesStep::done, 1, 9600, done, std::nullopt});
        lane_step(lanes[1], {SeriesStep::writing, 1, 9600, std::nullopt, std::nullopt});
        // The question as the write flow asks it: the lane's run waits on that module.
        const QString name = QStringLiteral("主機（發送台）");
        const Failure question =
            FlowError::conflict(CONFLICT_MARK + QStringLiteral("「%1」了——是不是忘了換接下一台？\n"
                                                               "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")
                                                    .arg(name),
                                std::nullopt, Question{CONFLICT_MARK + QStringLiteral("「%1」了——是不是忘了換接下一台？").arg(name), {}})
                .failure();
        lane_step(lanes[2], {SeriesStep::failed, 0, 9600, std::nullopt, question});
        lane_step(lanes[3], {SeriesStep::done, 1, 9600, done, std::nullopt});
        lane_step(lanes[3], {SeriesStep::failed, 1, 9600, std::nullopt,
                             FlowError(QStringLiteral("寫入後回讀不一致：接收頻率。請重寫一次。"), Changed::params).failure()});
        w.page_area(QStringLiteral("p2mp"))->ensureWidgetVisible(box->total_label());
        shots.save(QStringLiteral("p2mp-lanes"));
        w.resize(920, 1200);
        w.page_area(QStringLiteral("p2mp"))->ensureWidgetVisible(box);
        shots.save(QStringLiteral("p2mp-lanes-tall"));
        // At 920 × 640, the question's lane in view; then answered from the keyboard with
        // "不改寫，換下一台後繼續": the lane waits for the next module and the page stays.
        w.resize(920, 640);
        QApplication::processEvents();
        w.page_area(QStringLiteral("p2mp"))->ensureWidgetVisible(box->lane_next_button(lanes[2]));
        box->lane_next_button(lanes[2])->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("p2mp-lanes-question-640"));
        box->lane_next_button(lanes[2])->click();
        shots.save(QStringLiteral("p2mp-lanes-answered-640"));
        // Another lane's question withdrawn once its module left.
        lane_step(lanes[1], {SeriesStep::failed, 1, 9600, std::nullopt, question});
        shots.save(QStringLiteral("p2mp-lanes-second-question-640"));
        lane_step(lanes[1], {SeriesStep::gone, 1, 9600, std::nullopt, std::nullopt});
        lane_step(lanes[1], {SeriesStep::waiting, 1, 9600, std::nullopt, std::nullopt});
        shots.save(QStringLiteral("p2mp-lanes-question-withdrawn-640"));
        w.resize(920, 700);
        for (const QString &port : lanes)
            box->end(port, nullptr);
        p2mp->hold_presses(QString());
        w.page_area(QStringLiteral("p2mp"))->ensureWidgetVisible(box->total_label());
        shots.save(QStringLiteral("p2mp-lanes-stopped"));
        w.page_area(QStringLiteral("p2mp"))->ensureVisible(0, 0);

        // The link test box of the same page: a master and two receivers, one pair through, one
        // receiver that heard nothing; then modules of two groups, named before anything was sent.
        LinkTestBox *test = p2mp->link_test;
        const LinkTestResult r = made_up_link_test(p2mp->current_plan());
        test->refresh_ports();
        test->show_result(r);
        shots.save(QStringLiteral("p2mp-link-test"));
        // A module it was tested with written into another group afterwards.
        p2mp->module_changed({r.ends[0].values, plan_p2mp(2, 1, QStringLiteral("std"))[0].params}, false);
        shots.save(QStringLiteral("p2mp-link-test-stale"));
        LinkTestResult apart;
        apart.ends = {r.ends[0], LinkEnd{QStringLiteral("COM5"), plan_p2mp(2, 1, QStringLiteral("std"))[1].params}};
        apart.ends[1].left_normal = true;
        apart.problems << QStringLiteral("這兩台不是同一組：COM3 與 COM5 的頻道不同（頻道 1／頻道 2）。");
        test->show_result(apart);
        shots.save(QStringLiteral("p2mp-link-test-apart"));
        w.page_area(QStringLiteral("p2mp"))->ensureVisible(0, 0);
    }
    // A single press in its phases, as the flow reports them: read first, then written; and the
    // question it may end at, at 920 × 700 and 920 × 640.
    if (auto *p2p = page_of<ScenarioPage>(w, QStringLiteral("p2p"))) {
        const Plan plan = p2p->current_plan();
        w.go_to(QStringLiteral("p2p"));
        NodeRow *a = row(p2p, 0);
        for (const auto &[phase, name] : {std::pair{FlowPhase::reading, "reading"}, std::pair{FlowPhase::writing, "writing"}}) {
            a->apply(RowEvent::start);
            a->show_phase(phase);
            p2p->refresh_topo();
            set_running_banner(p2p->banner, write_phase_banner(plan[0].name, phase));
            shots.save(QStringLiteral("p2p-phase-") + QLatin1String(name));
        }
        const ModuleParams other = plan_p2p(1, 3, QStringLiteral("std")).at(1).params;
        p2p->write_fail(a, FlowError::conflict(QStringLiteral("⚠ 這台目前是%1，不是這一組的——是不是接錯台了？\n"
                                                              "若確定要把它改寫進這一組，再按一次「寫入這台」。")
                                                   .arg(module_text(other)),
                                               other,
                                               Question{QStringLiteral("⚠ 這台不是這一組的——是不是接錯台了？"),
                                                        QStringLiteral("這台目前是%1。").arg(module_text(other))})
                               .failure());
        shots.save(QStringLiteral("p2p-question"));
        w.resize(920, 640);
        shots.save(QStringLiteral("p2p-question-640"));
        w.resize(920, 700);
    }
    if (auto *p2p = page_of<ScenarioPage>(w, QStringLiteral("p2p"))) {
        const Plan plan = p2p->current_plan();
        FlowResult forced;
        forced.replaced = plan[1].name;
        p2p->write_done(row(p2p, 1), plan[1], {});
        p2p->write_done(row(p2p, 0), plan[0], forced);
        w.go_to(QStringLiteral("p2p"));
        shots.save(QStringLiteral("p2p-replaced"));

        // Both modules written, then the B module given another pairing code on another page.
        p2p->write_done(row(p2p, 1), plan[1], {});
        ModuleParams recoded = plan[1].params;
        recoded.addr = QStringLiteral("0005");
        p2p->module_changed({plan[1].params, recoded}, false);
        shots.save(QStringLiteral("p2p-rewritten-elsewhere"));
    }
    // The detail table ticked open: one line per module.
    if (auto *p2p = page_of<ScenarioPage>(w, QStringLiteral("p2p"))) {
        detail_box(p2p)->setChecked(true);
        p2p->fold_options(true);
        shots.save(QStringLiteral("p2p-detail"));
        detail_box(p2p)->setChecked(false);
    }
    if (auto *relay = page_of<ScenarioPage>(w, QStringLiteral("relay"))) {
        const Plan plan = relay->current_plan();
        relay->write_done(row(relay, 0), plan[0], {});
        relay->write_fail(row(relay, 1), FlowError(QStringLiteral("寫入後重新連線失敗。"), Changed::params).failure());
        w.go_to(QStringLiteral("relay"));
        shots.save(QStringLiteral("relay-unsure"));
    }
    // The check page after a restore that failed past the reset: its read-out marked as old.
    if (auto *check = page_of<PageCheck>(w, QStringLiteral("check"))) {
        w.go_to(QStringLiteral("check"));
        ports->setCurrentText(QStringLiteral("COM3"));
        check->btn_read->click();
        settle(w);
        check->fail(FlowAborted(Changed::defaults).failure());
        shots.save(QStringLiteral("check-restore-unsure"));
    }

    // The pairing-code page after writing a code.
    if (auto *id = page_of<PageID>(w, QStringLiteral("id"))) {
        w.go_to(QStringLiteral("id"));
        id->on_set_pair();
        settle(w);
        shots.save(QStringLiteral("id-written"));
    }

    // The record page's report beside the pictures; its path printed.
    const auto export_report = [&](PageJournal &records, const QString &name) {
        const QString pdf = dir.filePath(name);
        bool ended = false, written = false;
        const QMetaObject::Connection c = QObject::connect(&records, &PageJournal::export_ended, [&](bool w) {
            ended = true;
            written = w;
        });
        if (records.export_pdf(pdf))
            wait_for([&] { return ended; });
        QObject::disconnect(c);
        if (!written) {
            std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(pdf));
            ok = false;
        }
        std::printf("%s\n", qPrintable(pdf));
    };

    // The record page with one record explained, and its report.
    w.resize(920, 1000);
    w.go_to(QStringLiteral("journal"));
    if (auto *records = page_of<PageJournal>(w, QStringLiteral("journal"))) {
        wait_for([records] { return !records->loading(); });
        records->table()->selectRow(2);
        auto *detail = records->findChild<QTextBrowser *>(QStringLiteral("detail"));
        wait_for([detail] { return detail && !detail->toPlainText().isEmpty(); });
        shots.save(QStringLiteral("journal-record"));
        export_report(*records, QStringLiteral("journal-report.pdf"));
        // An export under way, as it shows at 42 %: how far it has come, and 停止匯出; at the
        // window's usual sizes.
        bool ended = false;
        const QMetaObject::Connection c = QObject::connect(records, &PageJournal::export_ended, [&ended] { ended = true; });
        if (records->export_csv(dir.filePath(QStringLiteral("journal-export.csv")))) {
            emit records->export_step(4200, 10000);
            for (const int height : {700, 640}) {
                w.resize(920, height);
                shots.save_running(QStringLiteral("journal-exporting-%1").arg(height));
            }
            wait_for([&ended] { return ended; });
        }
        QObject::disconnect(c);
    }
    w.resize(920, 700);

    // Every page with its longest banner, after a write has started on the scenario pages: the
    // band shows two lines and scrolls the rest, the header and every write button stay in view.
    const QString not_found = QStringLiteral("❌ 寫入失敗：") + NOT_FOUND_MESSAGE;
    const QList<std::pair<QString, QString>> longest = {
        {QStringLiteral("not-found"), not_found},
        {QStringLiteral("other-group"),
         QStringLiteral("⚠ 這台目前是一對一「B 台」／一對多「接收台」（頻道 1，配對碼 3；兩頁寫的設定一樣），不是這一組的——是不是接錯台了？\n"
                        "若確定要把它改寫進這一組，再按一次「寫入這台」。")},
        {QStringLiteral("replaced"),
         QStringLiteral("✅ 「A 台（甲地）」設定完成！這台原本是「B 台（乙地）」，現在已改寫；「B 台（乙地）」要另外找一台再寫入。"
                        "請拔下這台，接上下一台再按對應的「寫入這台」。（這台鮑率維持 19200，不是預設 9600；接的設備要設一樣）")},
    };
    for (const QString &key : w.page_keys()) {
        QLabel *banner = w.banner_of(key);
        if (!banner || banner->parent() == nullptr || key == QLatin1String("help") || key == QLatin1String("home"))
            continue;
        w.go_to(key);
        const bool scenario = page_of<ScenarioPage>(w, key) != nullptr;
        if (auto *relay = page_of<ScenarioPage>(w, key); relay && two_relays_input(relay))
            two_relays_input(relay)->setChecked(true); // the taller relay page
        if (scenario) {
            ports->setCurrentText(QStringLiteral("COM4"));
            main_action(w, key, 0)(); // fails: nothing behind COM4
            settle(w);
            page_of<ScenarioPage>(w, key)->fold_options(true); // as once a write went out
            ports->setCurrentText(QStringLiteral("COM3"));
        }
        for (const auto &[name, text] : longest) {
            if (!scenario && name != QLatin1String("not-found"))
                continue;
            if (name == QLatin1String("other-group")) {
                // As the page asks it: the question, what to press, then what the module is.
                const ModuleParams held = plan_p2p(1, 3, QStringLiteral("std")).at(1).params;
                auto *page = page_of<ScenarioPage>(w, key);
                page->write_fail((*page->rows)[0].second,
                                 FlowError::conflict(text, held,
                                                     Question{QStringLiteral("⚠ 這台不是這一組的——是不是接錯台了？"),
                                                              QStringLiteral("這台目前是%1。").arg(module_text(held))})
                                     .failure());
            } else {
                set_banner(banner, text, !text.startsWith(QStringLiteral("❌")));
            }
            shots.save(key + QStringLiteral("-banner-") + name);
        }
    }

    // A small screen: a fresh window of 920 × 640 with every page idle, its main action in view,
    // the one-to-many page after a write with a two-line banner, and its link test box, once more
    // after a receiver it was tested with may have been rewritten.
    {
        MainWindow small(PortNameLister([] { return QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}; }),
                         sims.access());
        small.resize(920, 640);
        small.show();
        Shots small_shots(small, dir, QStringLiteral("small"));
        for (const QString &key : small.page_keys()) {
            small.go_to(key);
            small_shots.save(key + QStringLiteral("-640"));
        }
        small.go_to(QStringLiteral("p2mp"));
        small.port_selector()->setCurrentText(QStringLiteral("COM4"));
        main_action(small, QStringLiteral("p2mp"), 1)();
        settle(small);
        set_banner(small.banner_of(QStringLiteral("p2mp")), longest.back().second);
        small_shots.save(QStringLiteral("p2mp-640-banner-replaced"));
        if (auto *p2mp = page_of<ScenarioPage>(small, QStringLiteral("p2mp"))) {
            p2mp->link_test->refresh_ports();
            const LinkTestResult r = made_up_link_test(p2mp->current_plan());
            p2mp->link_test->show_result(r);
            small_shots.save(QStringLiteral("p2mp-640-link-test"));
            p2mp->module_changed({r.ends[1].values, std::nullopt}, false);
            small_shots.save(QStringLiteral("p2mp-640-link-test-stale"));
        }
        ok = ok && small_shots.good();
    }

    // After a port switch: what the check, pairing-code and baud pages showed of the module on
    // COM3 is gone with the banner that told of it, and the one-to-many page's question about that
    // module no longer stands. Each page first as it was on COM3, then after the switch.
    w.resize(WINDOW_SIZE);
    auto select = [ports](const QString &port) { ports->setCurrentIndex(ports->findText(port)); };
    for (const QString &key : {QStringLiteral("check"), QStringLiteral("id"), QStringLiteral("baud")}) {
        w.go_to(key);
        select(QStringLiteral("COM3"));
        if (auto *p = page_of<PageCheck>(w, key))
            p->btn_read->click();
        else if (auto *p = page_of<PageID>(w, key))
            p->btn_read->click();
        else if (auto *p = page_of<PageBaud>(w, key))
            p->btn_read->click();
        settle(w);
        shots.save(key + QStringLiteral("-read-on-com3"));
        select(QStringLiteral("COM4"));
        shots.save(key + QStringLiteral("-after-port-switch"));
        // A read on COM4 finds nothing: a read-out there would be marked as the earlier one's.
        select(QStringLiteral("COM3"));
    }
    if (auto *p = page_of<PageCheck>(w, QStringLiteral("check"))) {
        w.go_to(QStringLiteral("check"));
        p->btn_read->click();
        settle(w);
        module.take_away(); // nothing answers now: the read-out shown is the earlier module's
        p->btn_read->click();
        settle(w);
        shots.save(QStringLiteral("check-read-then-no-module"));
        module.put_in(a, 9600);
    }
    if (auto *s = page_of<ScenarioPage>(w, QStringLiteral("p2mp"))) {
        w.go_to(QStringLiteral("p2mp"));
        select(QStringLiteral("COM3"));
        s->fold_options(false);
        code_input(s)->setValue(5); // the group the module on COM3 is the master of
        write_button((*s->rows)[1].second)->click(); // the receiver: a question
        settle(w);
        shots.save(QStringLiteral("p2mp-question-on-com3"));
        select(QStringLiteral("COM4"));
        shots.save(QStringLiteral("p2mp-question-after-port-switch"));
        select(QStringLiteral("COM3"));
        code_input(s)->setValue(1);
    }

    // Where the keyboard is: the first card at start, a page's blue button, a box. Only the
    // active window shows its focus.
    w.activateWindow();
    QElapsedTimer active;
    active.start();
    while (!w.isActiveWindow() && active.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    w.go_home();
    shots.save(QStringLiteral("focus-home-first-card"));
    if (auto *p = page_of<PageCheck>(w, QStringLiteral("check"))) {
        w.go_to(QStringLiteral("check"));
        p->btn_read->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-check-read-button"));
    }
    if (auto *s = page_of<ScenarioPage>(w, QStringLiteral("p2p"))) {
        w.go_to(QStringLiteral("p2p"));
        s->fold_options(false);
        channel_input(s)->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-p2p-channel"));
        encrypt_input(s)->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-p2p-encryption"));
        write_button((*s->rows)[0].second)->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-p2p-write"));
        code_input(s)->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-p2p-code"));
    }
    if (auto *p = page_of<PageID>(w, QStringLiteral("id"))) {
        w.go_to(QStringLiteral("id"));
        p->chk_enc->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-id-encryption"));
        p->box_adv->setFocus(Qt::TabFocusReason);
        shots.save(QStringLiteral("focus-id-advanced"));
    }
    w.go_home();

    // The demo's window at 920 × 640, its swap button in the footer: every page idle, and the
    // one-to-many page opened again after a receiver's write (it opens at its top).
    {
        VirtualClock demo_clock;
        demo::DemoRig rig(demo_clock);
        MainWindow demo_w(PortNameLister(&demo::DemoRig::ports), rig.access());
        demo_w.setWindowTitle(demo_w.windowTitle() + demo::TITLE_SUFFIX);
        demo_w.set_journal(Journal::open_in_memory()); // as the demo keeps its records
        demo::add_swap_button(demo_w, rig);
        demo::add_swap_all_button(demo_w, rig);
        demo_w.resize(920, 640);
        demo_w.show();
        Shots demo_shots(demo_w, dir, QStringLiteral("demo"));
        for (const QString &key : demo_w.page_keys()) {
            demo_w.go_to(key);
            demo_shots.save(key + QStringLiteral("-640"));
        }
        if (auto *relay = page_of<ScenarioPage>(demo_w, QStringLiteral("relay")); relay && two_relays_input(relay)) {
            demo_w.go_to(QStringLiteral("relay"));
            two_relays_input(relay)->setChecked(true);
            demo_shots.save(QStringLiteral("relay-two-relays-640"));
        }
        if (auto *s = page_of<ScenarioPage>(demo_w, QStringLiteral("p2mp"))) {
            demo_w.go_to(QStringLiteral("p2mp"));
            write_button((*s->rows)[1].second)->click();
            settle(demo_w);
            demo_shots.save(QStringLiteral("p2mp-640-receiver-written"));
            demo_w.go_home();
            demo_w.go_to(QStringLiteral("p2mp"));
            demo_shots.save(QStringLiteral("p2mp-640-opened-again"));
        }
        // SIM2 selected, its module of another group asked about: the swap button names SIM2.
        if (auto *s = page_of<ScenarioPage>(demo_w, QStringLiteral("p2p"))) {
            demo_w.port_selector()->setCurrentIndex(1);
            demo_w.go_to(QStringLiteral("p2p"));
            write_button((*s->rows)[0].second)->click();
            settle(demo_w);
            demo_shots.save(QStringLiteral("p2p-640-question-on-sim2"));
        }
        ok = ok && demo_shots.good();
    }

    // The log opened to its last lines.
    w.go_to(QStringLiteral("check"));
    w.log_toggle()->click();
    shots.save(QStringLiteral("check-log-open"));
    w.log_toggle()->click();

    // The check page's confirmation box, in Qt's own words for its buttons.
    QMessageBox ask(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("確定把接在 COM3 的這台恢復預設值？\n所有設定會清掉並設成：台灣 920 MHz、鮑率 9600/8N1。"),
                    QMessageBox::Yes | QMessageBox::No);
    ask.show();
    QApplication::processEvents();
    shots.save_widget(ask, QStringLiteral("check-confirm"));
    ask.hide();

    // A site file prepared in the office, with a key of its own: opened on the home page of a
    // fresh window, its groups set on the scenario pages.
    {
        const QString site_path = dir.filePath(QStringLiteral("北區水廠 二期.tavimor-site"));
        const QString bad_path = dir.filePath(QStringLiteral("打錯的.tavimor-site"));
        const auto put = [&](const QString &path, const QByteArray &text) {
            QFile f(path);
            ok = ok && f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        put(site_path, R"({
    "schema_version": 1,
    "name": "北區水廠 二期",
    "note": "東側機房：主機在 2 樓電氣室",
    "office": "台北工務所",
    "groups": [
        {"scenario": "p2mp", "channel": 2, "code": 12, "distance": "far", "receivers": 8},
        {"scenario": "p2p", "channel": 2, "code": 12, "distance": "far"},
        {"scenario": "relay", "channel": 1, "code": 4, "distance": "xfar", "relays": 2, "encrypt": true}
    ]
}
)");
        put(bad_path, "{\n    \"schema_version\": 1,\n    \"name\": \"北區\",\n    \"groups\": [\n        "
                      "{\"scenario\": \"p2mp\", \"channel\": 4, \"code\": 12, \"distance\": \"far\"}\n    ]\n}\n");
        const auto show_site = [&](MainWindow &win, Shots &out, const QString &suffix) {
            auto *home = page_of<PageHome>(win, QStringLiteral("home"));
            if (!home)
                return;
            win.go_to(QStringLiteral("home"));
            home->open_site_file(site_path);
            out.save(QStringLiteral("home-site-groups") + suffix);
            home->open_group(0);
            out.save(QStringLiteral("p2mp-site") + suffix);
            home->open_group(2);
            out.save(QStringLiteral("relay-site") + suffix);
            win.go_to(QStringLiteral("home"));
            home->open_site_file(bad_path);
            out.save(QStringLiteral("home-site-bad") + suffix);
        };
        MainWindow sw(PortNameLister([] { return QStringList{QStringLiteral("COM3")}; }), sims.access());
        std::shared_ptr<Journal> site_journal = Journal::open_in_memory();
        fill_journal(*site_journal);
        sw.set_journal(site_journal);
        sw.resize(WINDOW_SIZE);
        sw.show();
        Shots site_shots(sw, dir, QStringLiteral("site"));
        show_site(sw, site_shots, QString());
        if (auto *p2mp = page_of<ScenarioPage>(sw, QStringLiteral("p2mp"))) {
            sw.go_to(QStringLiteral("p2mp"));
            code_input(p2mp)->setValue(13);
            site_shots.save(QStringLiteral("p2mp-site-changed"));
            code_input(p2mp)->setValue(12);
        }
        sw.go_to(QStringLiteral("journal"));
        if (auto *records = page_of<PageJournal>(sw, QStringLiteral("journal"))) {
            records->reload();
            wait_for([records] { return !records->loading(); });
            site_shots.save(QStringLiteral("journal-site"));
            export_report(*records, QStringLiteral("journal-report-site.pdf"));
        }
        ok = ok && site_shots.good();

        MainWindow small_site(PortNameLister([] { return QStringList{QStringLiteral("COM3")}; }), sims.access());
        small_site.resize(920, 640);
        small_site.show();
        Shots small_site_shots(small_site, dir, QStringLiteral("site-small"));
        show_site(small_site, small_site_shots, QStringLiteral("-640"));
        ok = ok && small_site_shots.good();
    }

    return shots.good() && ok ? 0 : 1;
}
