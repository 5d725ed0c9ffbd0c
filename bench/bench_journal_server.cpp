// The company's journal server in figures, against a PostgreSQL server of the bench's own
// (initdb in a temporary folder, a Unix socket only; as the postgres user under root):
//   - 10,000 records waiting in a journal file reach the server: from the address being set to
//     the writer saying "已同步" (goal: at most 10 s);
//   - the window's longest stall with the server unreachable, for two kinds of unreachable: a
//     socket folder where no server listens (refused at once), and an address that never answers
//     (TEST-NET: waits for the connection timeout where the network drops it, is refused where
//     it does not); and, for comparison, no server set. The window ends flow after flow for 10 s,
//     shows the record page (with the server's state) and asks it for the company's records;
//     a 1 ms timer on the GUI thread measures the longest gap between its ticks (goal: at most
//     16 ms);
//   - against a server that takes the connection and never answers: how long each record takes
//     from the window's hand-over to the journal file while the sending waits (goal: a local
//     write's time, as with no server), and how much longer the command line takes with it than
//     without (goal: at most the 3 s it promises).
// Run from a release build: bench_journal_server [records]   (default 10000)

#include "silent_port.h"
#include "throwaway_server.h"
#include "journal.h"
#include "journal_writer.h"
#include "main_window.h"
#include "page_journal.h"
#include "plans.h"
#include "theme.h"

#include <QApplication>
#include <algorithm>
#include <QProcess>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>
#include <ctime>

using namespace tavimor;

namespace {

constexpr int RUN_MS = 10000;

JournalRecord sample(int i)
{
    const int code = 1 + i % 80;
    const Plan plan = plan_p2mp(1 + i % 3, code, QStringLiteral("far"));
    JournalRecord r;
    r.operation = Operation::write;
    r.outcome = Outcome::verified;
    r.scenario = QStringLiteral("p2mp");
    r.node = plan[i % 2].name;
    r.channel = 1 + i % 3;
    r.code = code;
    r.distance = QStringLiteral("far");
    r.port = QStringLiteral("COM3");
    r.adapter = QStringLiteral("FT232R USB UART");
    r.adapter_serial = QStringLiteral("A10K3X9Z");
    r.site = QStringLiteral("案場 %1").arg(i / 500);
    r.before = DEFAULTS();
    r.params = plan[i % 2].params;
    r.params_from = ParamsFrom::written;
    return r;
}

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int send_waiting(testing::ThrowawayServer &server, const QString &dir, int count)
{
    if (!server.sql(QStringLiteral("CREATE DATABASE bench"))) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    const QString path = dir + QStringLiteral("/waiting.sqlite");
    {
        auto journal = Journal::open(path);
        for (int i = 0; i < count; ++i)
            journal->append(sample(i));
        if (journal->unsent_count() != count) {
            std::fprintf(stderr, "the journal holds %d unsent records, not %d\n", journal->unsent_count(), count);
            return 1;
        }
    }
    JournalWriter writer(path);
    QElapsedTimer t;
    t.start();
    writer.set_server(server.uri(QStringLiteral("bench")));
    while (writer.server_state().kind != ServerState::Kind::synced && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    const QString on_server = server.rows(QStringLiteral("SELECT COUNT(DISTINCT uid) FROM record"), QStringLiteral("bench")).value(0);
    std::printf("%d waiting records to the server: %.0f ms until \"%s\" (goal <= 10000 ms); %s on the server\n", count, ms,
                qPrintable(server_state_text(writer.server_state())), qPrintable(on_server));
    return on_server.toInt() == count ? 0 : 1;
}

int stall_unreachable(const QString &dir, const QString &name, const QString &address)
{
    const QString path = dir + QStringLiteral("/") + name + QStringLiteral(".sqlite");
    MainWindow w([] { return QStringList{QStringLiteral("COM3")}; });
    w.show();
    QApplication::processEvents();
    w.open_journal(path);
    while (!w.journal_writer())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    w.journal_writer()->set_server(address);
    // The page is built once, when it is first asked for: not the server's part of the stall.
    w.go_to(QStringLiteral("journal"));
    QApplication::processEvents();
    w.go_home();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double last_cpu = thread_cpu_ms();
    double worst = 0, worst_cpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = thread_cpu_ms();
        worst = std::max(worst, static_cast<double>(now - last) / 1e6);
        worst_cpu = std::max(worst_cpu, cpu - last_cpu);
        last = now;
        last_cpu = cpu;
    });
    tick.start(1);
    const FlowFn quick = [](const FlowArgs &, const Progress &, AbortEvent *) {
        FlowResult r;
        r.verified = true;
        r.baud = 9600;
        return r;
    };
    int flows = 0;
    QTimer next;
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (w.busy())
            return;
        FlowArgs args;
        args.baud = 9600;
        w.run_flow(Flow{FlowKind::baud, quick}, args);
        ++flows;
        if (flows == 20)
            w.go_to(QStringLiteral("journal"));
        if (flows % 40 == 0)
            if (auto *page = qobject_cast<PageJournal *>(w.page_area(QStringLiteral("journal"))->widget()))
                page->show_company(flows % 80 == 0);
    });
    next.start(50);
    while (clock.elapsed() < RUN_MS)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    next.stop();
    tick.stop();
    const ServerState state = w.journal_writer()->server_state();
    std::printf("server %s for %d ms: %d flows ended, GUI thread longest stall %.1f ms wall, %.1f ms of "
                "its own CPU (goal <= 16 ms); the page says: %s\n",
                qPrintable(name), RUN_MS, flows, worst, worst_cpu, qPrintable(server_state_text(state)));
    QElapsedTimer closing;
    closing.start();
    w.close();
    std::printf("closing with the server %s: %.0f ms\n", qPrintable(name),
                static_cast<double>(closing.nsecsElapsed()) / 1e6);
    return state.kind == (address.isEmpty() ? ServerState::Kind::off : ServerState::Kind::failed) ? 0 : 1;
}

// A record's way into the journal file, handed over one at a time, while the sending waits for
// `address` (empty: no server).
double worst_way_into_the_file(const QString &dir, const QString &name, const QString &address)
{
    const QString path = dir + QStringLiteral("/way-%1.sqlite").arg(name);
    JournalWriter writer(path);
    if (!address.isEmpty() && !writer.set_server(address).isEmpty())
        return -1;
    QElapsedTimer t;
    double worst = 0;
    bool written = false;
    QObject::connect(&writer, &JournalWriter::written, [&written] { written = true; });
    for (int i = 0; i < 20; ++i) {
        written = false;
        t.start();
        writer.add(sample(i));
        while (!written && t.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        worst = std::max(worst, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    (void)writer.finish();
    return worst;
}

#ifdef TAVIMOR_CLI_PATH
// The median wall time of a command-line run that keeps a record (a read of a port that is not
// there), with `address` as its server (empty: none).
double cli_run_ms(const QString &dir, const QString &address)
{
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/cli"));
        env.remove(QStringLiteral("TAVIMOR_JOURNAL_SERVER"));
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(TAVIMOR_CLI_PATH),
                {QStringLiteral("read"), QStringLiteral("--port"), dir + QStringLiteral("/no-such-port"), QStringLiteral("--server"), address});
        p.waitForFinished(60000);
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[1];
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apply_light_theme(app);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10000;

    testing::ThrowawayServer server;
    if (!server.create()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir dir;
    int failed = send_waiting(server, dir.path(), count);
    failed |= stall_unreachable(dir.path(), QStringLiteral("not set (for comparison)"), QString());
    failed |= stall_unreachable(dir.path(), QStringLiteral("unreachable: no server on the socket"),
                                QStringLiteral("postgresql://nobody@") + QString::fromUtf8(QUrl::toPercentEncoding(dir.path()))
                                    + QStringLiteral("/none"));
    failed |= stall_unreachable(dir.path(), QStringLiteral("unreachable: TEST-NET address"),
                                QStringLiteral("postgresql://nobody@192.0.2.1:5432/none?connect_timeout=5"));

    testing::SilentPort silent;
    const double way_free = worst_way_into_the_file(dir.path(), QStringLiteral("none"), QString());
    const double way_silent = worst_way_into_the_file(dir.path(), QStringLiteral("silent"), silent.address());
    std::printf("a record's way into the journal file, longest of 20: %.1f ms without a server, %.1f ms while the "
                "sending waits for a server that never answers (goal: the same)\n",
                way_free, way_silent);
#ifdef TAVIMOR_CLI_PATH
    const double cli_free = cli_run_ms(dir.path(), QString());
    const double cli_silent = cli_run_ms(dir.path(), silent.address());
    std::printf("command line (read of a missing port, its record kept), median of 3: %.0f ms without a server, %.0f ms "
                "with one that never answers: %.0f ms more (goal: the 3000 ms the wait is bounded at, and no more)\n",
                cli_free, cli_silent, cli_silent - cli_free);
#endif
    server.stop();
    return failed;
}
