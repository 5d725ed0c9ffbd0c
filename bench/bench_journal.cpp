// The installation journal in figures:
//   - one append of a scenario write's record to a journal file (WAL), median and 95th percentile;
//   - the window's longest stall while another process holds the journal's write lock for 10 s:
//     the window opens its journal and ends flow after flow meanwhile; a 1 ms timer on the GUI
//     thread measures the longest gap between its ticks (goal: at most 16 ms); the same with the
//     journal free, for the window's own share; then closing with records still waiting;
//   - the record page opened on a journal of 10,000 records (or of `appends`, when more): from the
//     page being asked for to the first paint of its table, the first opening and the median of
//     the openings after it;
//   - on that journal, the window's longest stall (the 1 ms timer again) while the record page is
//     opened, reloaded, filtered, a record clicked, the list scrolled to its end, and both exports
//     written: each from the press until what it asked for is there (goal: at most 16 ms).
// Run from a release build: bench_journal [appends]   (default 1000)
//   bench_journal --fill PATH N   makes a journal of N records at PATH (for the command line's figures)

#include "journal.h"
#include "journal_writer.h"
#include "main_window.h"
#include "page_journal.h"
#include "plans.h"
#include "theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QScrollArea>
#include <QTableView>
#include <QFileInfo>
#include <QComboBox>
#include <QScrollBar>
#include <QTextBrowser>
#include <functional>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace tavimor;

namespace {

JournalRecord sample(int i)
{
    const int code = 1 + i % 80;
    const Plan plan = plan_p2mp(1 + i % 3, code, QStringLiteral("far"));
    FlowArgs args;
    args.port = QStringLiteral("COM3");
    args.params = plan[i % 2].params;
    args.note = WriteNote{QStringLiteral("p2mp"), plan[i % 2].name, 1 + i % 3, code, QStringLiteral("far")};
    FlowResult r;
    r.verified = true;
    r.baud = 9600;
    r.uamf = 2;
    JournalRecord rec = record_of(Operation::write, args, &r, nullptr);
    rec.adapter = QStringLiteral("FT232R USB UART");
    rec.adapter_serial = QStringLiteral("A10K3X9Z");
    rec.site = QStringLiteral("案場 %1").arg(i / 500);
    return rec;
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// CPU time of the calling thread in ms: on a machine shared with other work, the part of the
// wall time that this program itself spent.
double thread_cpu_ms()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
#else
    return 0;
#endif
}

// Sets `painted` when the watched widget gets its first paint event.
class PaintWatch : public QObject {
public:
    QWidget *target = nullptr;
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == target)
            painted = true;
        return false;
    }
};

// The longest gap between the ticks of a 1 ms timer on the GUI thread, in wall time and in the
// thread's own CPU time, from start() on.
class StallWatch {
public:
    StallWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = thread_cpu_ms();
            m_worst = std::max(m_worst, static_cast<double>(now - m_last) / 1e6);
            m_worst_cpu = std::max(m_worst_cpu, cpu - m_last_cpu);
            m_last = now;
            m_last_cpu = cpu;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_last_cpu = thread_cpu_ms();
        m_worst = m_worst_cpu = 0;
        m_tick.start(1);
    }
    void stop() { m_tick.stop(); }
    [[nodiscard]] double worst() const { return m_worst; }
    [[nodiscard]] double worst_cpu() const { return m_worst_cpu; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_last_cpu = 0;
    double m_worst = 0, m_worst_cpu = 0;
};

// `act` is run from the event loop, as a press would be; then the loop runs until `done`. Prints
// the longest stall meanwhile and the time until `done`.
void stall_of(const char *what, const std::function<void()> &act, const std::function<bool()> &done)
{
    StallWatch watch;
    QElapsedTimer took;
    bool acted = false;
    watch.start();
    QTimer::singleShot(5, [&] {
        took.start();
        act();
        acted = true;
    });
    while (!acted)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    while (!done() && took.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
    // A few more ticks after the end: what the end itself costs the window counts too.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 30)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    watch.stop();
    std::printf("  %-34s longest stall %7.1f ms wall, %7.1f ms GUI thread CPU; done after %8.1f ms%s\n", what,
                watch.worst(), watch.worst_cpu(), ms, done() ? "" : " (NOT DONE)");
}

constexpr int HOLD_MS = 10000;

// The other process: holds the journal's write lock for `ms`.
int hold_lock(const QString &path, int ms)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(path);
    QSqlQuery q(db);
    if (!db.open() || !q.exec(QStringLiteral("BEGIN IMMEDIATE"))
        || !q.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')")))
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(ms));
    q.exec(QStringLiteral("ROLLBACK"));
    return 0;
}

// The window with its journal held elsewhere (`held`) or not: its longest stall, and how it ends.
int stall_while_held(const QString &dir, bool held)
{
    const QString path = dir + (held ? QStringLiteral("/held.sqlite") : QStringLiteral("/free.sqlite"));
    (void)Journal::open(path);
    // Not held: a process that only sleeps, for the same ten seconds.
    QProcess holder;
    if (held)
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path, QString::number(HOLD_MS)});
    else
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sleep"), QString::number(HOLD_MS)});
    if (!holder.waitForReadyRead(20000) || holder.readLine().trimmed() != "held") {
        std::fprintf(stderr, "the lock holder did not start\n");
        return 1;
    }

    MainWindow w([] { return QStringList{QStringLiteral("COM3")}; });
    w.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double last_cpu = thread_cpu_ms();
    // Wall time between ticks, and the GUI thread's own CPU time in it: on a machine shared with
    // other work the wall gaps include time the thread was not scheduled at all.
    std::vector<double> gaps, cpu_gaps;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = thread_cpu_ms();
        gaps.push_back(static_cast<double>(now - last) / 1e6);
        cpu_gaps.push_back(cpu - last_cpu);
        last = now;
        last_cpu = cpu;
    });
    tick.start(1);

    w.open_journal(path); // start-up, while the lock is held
    int flows = 0;
    double add_worst = 0, add_cpu_worst = 0; // the journal's own part: handing a record over
    const FlowFn quick = [](const FlowArgs &, const Progress &, AbortEvent *) {
        FlowResult r;
        r.verified = true;
        r.baud = 9600;
        return r;
    };
    QTimer next;
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (!w.busy() && holder.state() == QProcess::Running) {
            FlowArgs args;
            args.baud = 9600;
            w.run_flow(Flow{FlowKind::baud, quick}, args);
            ++flows;
            JournalRecord rec = sample(flows);
            QElapsedTimer t;
            t.start();
            const double cpu0 = thread_cpu_ms();
            w.journal_writer()->add(std::move(rec));
            add_worst = std::max(add_worst, static_cast<double>(t.nsecsElapsed()) / 1e6);
            add_cpu_worst = std::max(add_cpu_worst, thread_cpu_ms() - cpu0);
        }
    });
    next.start(50);
    while (holder.state() == QProcess::Running)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    next.stop();
    const double held_worst = *std::max_element(gaps.begin(), gaps.end());
    const double held_p99 = percentile(gaps, 0.99);
    const double cpu_worst = *std::max_element(cpu_gaps.begin(), cpu_gaps.end());
    const int waiting = w.journal_writer()->pending();

    QElapsedTimer caught_up;
    caught_up.start();
    while (w.journal_writer()->pending() > 0 && caught_up.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const double after = static_cast<double>(caught_up.nsecsElapsed()) / 1e6;
    tick.stop();
    const std::size_t kept = Journal::open(path)->records().size();

    std::printf("journal %s for %d ms: %d flows ended (%d records), GUI thread longest stall %.1f ms wall, "
                "%.1f ms of its own CPU (goal <= 16 ms; 99th percentile of the 1 ms ticks %.1f ms); longest "
                "hand-over of a record %.3f ms wall, %.3f ms CPU; %d records waiting at the end, all written %.0f ms later; "
                "%zu records in the journal\n",
                held ? "held by another process" : "free", HOLD_MS, flows, 2 * flows, held_worst, cpu_worst, held_p99,
                add_worst, add_cpu_worst, waiting, after, kept);
    if (!held)
        return 0;

    // Closing with records waiting: the window's wait is bounded, the rest goes to the side file.
    QProcess again;
    again.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), path, QStringLiteral("4000")});
    if (!again.waitForReadyRead(20000))
        return 1;
    for (int i = 0; i < 5; ++i)
        w.journal_writer()->add(sample(i));
    QElapsedTimer closing;
    closing.start();
    w.close();
    std::printf("closing with 5 records waiting: %.0f ms (bounded at 2000 ms), side file %s\n",
                static_cast<double>(closing.nsecsElapsed()) / 1e6,
                QFileInfo::exists(Journal::side_path(path)) ? "written" : "missing");
    again.waitForFinished(20000);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--hold-lock") {
        QCoreApplication core(argc, argv);
        return hold_lock(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    if (argc == 3 && QByteArray(argv[1]) == "--sleep") {
        std::printf("held\n");
        std::fflush(stdout);
        QThread::msleep(static_cast<unsigned long>(std::atoi(argv[2])));
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--fill") {
        QCoreApplication core(argc, argv);
        auto journal = Journal::open(QString::fromLocal8Bit(argv[2]));
        const int n = std::atoi(argv[3]);
        for (int i = 0; i < n; ++i)
            if (const QString warning = journal->append(sample(i)); !warning.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(warning));
                return 1;
            }
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apply_light_theme(app);
    const int appends = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    for (bool held : {false, true})
        if (stall_while_held(dir.path(), held) != 0)
            return 1;

    // Appends.
    {
        auto journal = Journal::open(path);
        std::vector<double> ms;
        for (int i = 0; i < appends; ++i) {
            JournalRecord rec = sample(i);
            QElapsedTimer t;
            t.start();
            const QString warning = journal->append(std::move(rec));
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (!warning.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(warning));
                return 1;
            }
        }
        std::printf("append: %d records, median %.3f ms, 95th percentile %.3f ms (goal: median < 5 ms)\n", appends,
                    percentile(ms, 0.5), percentile(ms, 0.95));
        for (int i = appends; i < 10000; ++i)
            journal->append(sample(i));
    }

    // The page on 10,000 records (or more), the journal opened as the wizard opens it.
    MainWindow w([] { return QStringList{QStringLiteral("COM3")}; });
    w.open_journal(path);
    w.show();
    QElapsedTimer opening;
    opening.start();
    while (!w.journal() && opening.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    auto *page = qobject_cast<PageJournal *>(w.page_area(QStringLiteral("journal"))->widget());
    PaintWatch watch;
    watch.target = page->table()->viewport();
    app.installEventFilter(&watch);

    // To the first paint of the table, and to the first paint with the list's first rows in it.
    std::vector<double> opens, cpu, shown;
    int rows = 0;
    for (int run = 0; run < 11; ++run) {
        w.go_home();
        QApplication::processEvents();
        watch.painted = false;
        QElapsedTimer t;
        t.start();
        const double cpu0 = thread_cpu_ms();
        w.go_to(QStringLiteral("journal"));
        while (!watch.painted && t.elapsed() < 10000)
            QApplication::processEvents();
        opens.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        cpu.push_back(thread_cpu_ms() - cpu0);
        while (page->loading() && t.elapsed() < 10000)
            QApplication::processEvents();
        watch.painted = page->model()->rowCount() == 0; // nothing to show: shown
        while (!watch.painted && t.elapsed() < 10000)
            QApplication::processEvents();
        shown.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        rows = page->model()->total();
    }
    const double first = opens.front();
    const double first_cpu = cpu.front();
    const double first_shown = shown.front();
    opens.erase(opens.begin());
    cpu.erase(cpu.begin());
    shown.erase(shown.begin());
    std::printf("record page: %d records, first opening %.1f ms (GUI thread CPU %.1f ms), later openings median "
                "%.1f ms (CPU %.1f ms); open to first paint, goal < 200 ms; open to the list's first rows painted: "
                "first %.1f ms, later median %.1f ms\n",
                rows, first, first_cpu, percentile(opens, 0.5), percentile(cpu, 0.5), first_shown, percentile(shown, 0.5));

    // The window's longest stall while the page does what an installer asks of it.
    std::printf("record page on %d records, each from the press until it is there (goal: longest stall <= 16 ms):\n",
                page->model()->total());
    auto *outcome = page->findChild<QComboBox *>(QStringLiteral("outcome_filter"));
    auto *detail = page->findChild<QTextBrowser *>(QStringLiteral("detail"));
    const auto listed = [page] { return !page->loading() && page->model()->rowCount() > 0; };
    stall_of("open the page", [&] { w.go_home(); w.go_to(QStringLiteral("journal")); }, listed);
    stall_of("reload", [&] { page->reload(); }, listed);
    stall_of("filter: failed only", [&] {
        outcome->setCurrentIndex(outcome->findData(outcome_key(Outcome::failed)));
        emit outcome->activated(outcome->currentIndex());
    }, [page] { return !page->loading(); });
    stall_of("filter: every outcome again", [&] {
        outcome->setCurrentIndex(0);
        emit outcome->activated(0);
    }, listed);
    stall_of("click a record", [&] { page->show_record(3); }, [&] { return !detail->toPlainText().isEmpty(); });
    // Scrolled to the end again and again, as a user drags the bar down: 20 pages of the list.
    const int deep = std::min(page->model()->total(), page->model()->rowCount() * 20);
    QTimer scrolling;
    QObject::connect(&scrolling, &QTimer::timeout, [page] { page->table()->scrollToBottom(); });
    stall_of("scroll down 20 pages", [&] { scrolling.start(20); }, [&] { return page->model()->rowCount() >= deep; });
    scrolling.stop();
    bool ended = false;
    QObject::connect(page, &PageJournal::export_ended, [&ended] { ended = true; });
    const QString csv = dir.filePath(QStringLiteral("export.csv"));
    const QString pdf = dir.filePath(QStringLiteral("export.pdf"));
    stall_of("export CSV", [&] { ended = false; page->export_csv(csv); }, [&] { return ended; });
    stall_of("export PDF", [&] { ended = false; page->export_pdf(pdf); }, [&] { return ended; });
    std::printf("  CSV %lld bytes, PDF %lld bytes\n", static_cast<long long>(QFileInfo(csv).size()),
                static_cast<long long>(QFileInfo(pdf).size()));
    return 0;
}
