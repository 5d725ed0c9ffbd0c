// The installation journal in figures:
//   - one append of a scenario write's record to a journal file (WAL), median and 95th percentile;
//   - the record page opened on a journal of 10,000 records: from the page being asked for to the
//     first paint of its table, the first opening and the median of the openings after it.
// Run from a release build: bench_journal [appends]   (default 1000)

#include "journal.h"
#include "main_window.h"
#include "page_journal.h"
#include "plans.h"
#include "theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTableView>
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apply_light_theme(app);
    const int appends = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));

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

    // The page on 10,000 records.
    std::shared_ptr<Journal> journal = Journal::open(path);
    MainWindow w([] { return QStringList{QStringLiteral("COM3")}; });
    w.set_journal(journal);
    w.show();
    QApplication::processEvents();
    auto *page = qobject_cast<PageJournal *>(w.page_area(QStringLiteral("journal"))->widget());
    PaintWatch watch;
    watch.target = page->table()->viewport();
    app.installEventFilter(&watch);

    std::vector<double> opens, cpu;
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
        rows = page->model()->rowCount();
    }
    const double first = opens.front();
    const double first_cpu = cpu.front();
    opens.erase(opens.begin());
    cpu.erase(cpu.begin());
    std::printf("record page: %d records, first opening %.1f ms (GUI thread CPU %.1f ms), later openings median "
                "%.1f ms (CPU %.1f ms); open to first paint, goal < 200 ms\n",
                rows, first, first_cpu, percentile(opens, 0.5), percentile(cpu, 0.5));
    return 0;
}
