// Continuous writing on several adapters at once, against simulated modules on pseudo-terminals
// (the real QSerialPort path, real time). Each adapter starts with a factory-fresh module at 9600
// bps; once a module is done the bench takes it off and, `--swap` seconds later, puts in the next,
// `--swaps` times per adapter. The same is done with one adapter and with `--adapters` of them,
// every run a work of one runner (as the command line's), with its port's own state. It prints:
//   throughput: modules verified per minute, from the start to the last module's verified write,
//     and how many times one adapter's the several give;
//   plug-in -> verified: the median (and worst) time from putting a module in to its verified
//     write, over every module put in;
//   waiting: once every adapter's last module is off, the CPU time of each run's thread, and of
//     the whole process (simulators included), per adapter, over `--idle` seconds.
// With `--journal held`, every module's record goes to the journal writer of a journal whose
// write lock another connection holds for the whole run (as another program may), and the bench
// says how many records reached the journal once the lock went. Asserts nothing.
//
//   build/rel/bench/bench_ports [--adapters N] [--swaps N] [--swap S] [--idle S] [--journal none|held]

#include "abort_event.h"
#include "continuous.h"
#include "flows.h"
#include "journal.h"
#include "journal_record.h"
#include "journal_writer.h"
#include "measure.h"
#include "plans.h"
#include "port_state.h"
#include "runner.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace tavimor;
using bench::cpu_seconds;
using bench::median;

namespace {

const Plan PLAN = plan_p2mp(1, 7, QStringLiteral("std"));

// One adapter: its simulated line, its run and the installer who swaps its modules.
class Adapter {
public:
    // `journal`: where every module's record goes (none: nowhere).
    Adapter(int swaps, double swap, PortStates &states, QElapsedTimer &clock, Runner &runner, JournalWriter *journal)
        : m_host((m_line.behaviour().reply_latency = 0.04, m_line.put_in(DEFAULTS(), 9600), m_line)), m_swaps(swaps),
          m_swap(swap), m_clock(clock), m_runner(runner), m_journal(journal)
    {
        m_args.port = m_host.device_path();
        m_args.state = states.of(m_args.port);
        m_args.params = PLAN.at(1).params;
        m_args.others = {{PLAN.at(0).name, PLAN.at(0).params}};
        m_records = std::make_unique<RunRecords>(FlowKind::write, m_args, AdapterInfo{});
        m_args.on_series = [this](const SeriesEvent &e) { step(e); };
    }

    ~Adapter()
    {
        stop();
        m_host.stop();
    }

    void start()
    {
        Work w;
        w.name = m_args.port;
        w.run = [this](const Outbox &) {
            try {
                (void)flow_series().fn(m_args, noop, &m_abort);
            } catch (...) {
            }
            m_cpu_end = cpu_seconds(RUSAGE_THREAD);
        };
        w.stop = [this] { m_abort.set(); };
        m_installer = std::thread([this] { install(); });
        m_started = static_cast<bool>(m_runner.start(std::move(w)));
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        m_abort.set();
        if (m_started)
            m_runner.wait(m_args.port, INT_MAX);
        m_started = false;
        if (m_installer.joinable())
            m_installer.join();
    }

    // Blocks until every module is done and the run waits on an empty line; the time of the last
    // module's done, and the run thread's CPU time when it began to wait.
    std::pair<double, double> await_idle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_idle_cpu >= 0; });
        return {m_last_done, m_idle_cpu};
    }

    [[nodiscard]] int done() const { return m_done; }
    [[nodiscard]] double cpu_end() const { return m_cpu_end; }
    [[nodiscard]] const std::vector<double> &verified_after() const { return m_verified_after; }

private:
    void step(const SeriesEvent &e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (e.step == SeriesStep::done || e.step == SeriesStep::held || e.step == SeriesStep::failed) {
            if (e.step != SeriesStep::failed)
                ++m_done;
            m_last_done = m_clock.nsecsElapsed() / 1e9;
            if (e.step == SeriesStep::done && m_put_at >= 0)
                m_verified_after.push_back(m_last_done - m_put_at);
            if (m_journal)
                if (std::optional<JournalRecord> r = m_records->module(e))
                    m_journal->add(std::move(*r));
            m_line.take_away();
            m_taken = true;
        }
        if (e.step == SeriesStep::waiting && m_put >= m_swaps && !m_line.present() && m_idle_cpu < 0)
            m_idle_cpu = cpu_seconds(RUSAGE_THREAD);
        m_cv.notify_all();
    }

    // The installer: `m_swap` seconds after a module is taken off, the next one goes in.
    void install()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_put < m_swaps) {
            m_cv.wait(lock, [&] { return m_taken || m_stopping; });
            if (m_stopping)
                return;
            m_taken = false;
            if (m_cv.wait_for(lock, std::chrono::duration<double>(m_swap), [&] { return m_stopping; }))
                return;
            m_line.put_in(DEFAULTS(), 9600);
            m_put_at = m_clock.nsecsElapsed() / 1e9;
            ++m_put;
        }
    }

    sim::SimModule m_line;
    sim::PtyHost m_host;
    const int m_swaps;
    const double m_swap;
    QElapsedTimer &m_clock;
    Runner &m_runner;
    JournalWriter *m_journal;
    FlowArgs m_args;
    std::unique_ptr<RunRecords> m_records;
    AbortEvent m_abort;
    bool m_started = false;
    std::thread m_installer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_taken = false, m_stopping = false;
    int m_put = 0; // modules put in after the first
    int m_done = 0;
    double m_last_done = 0, m_idle_cpu = -1, m_cpu_end = 0;
    double m_put_at = -1; // when the module on the line now was put in; -1: the first one
    std::vector<double> m_verified_after;
};

struct Figures {
    int modules = 0;
    std::vector<double> verified_after; // plug-in -> verified, every module put in
    int records = 0;                    // records in the journal once its lock went (-1: no journal)
    double seconds = 0;        // from the start to the last module's verified write
    double thread_cpu = 0;     // per adapter, share of a core while waiting
    double process_cpu = 0;    // per adapter, share of a core while waiting (simulators included)
    [[nodiscard]] double per_minute() const { return seconds > 0 ? 60.0 * modules / seconds : 0; }
};

// A journal file whose write lock another connection of this process holds until release().
class HeldJournal {
public:
    HeldJournal() : m_path(m_dir.filePath(QStringLiteral("journal.sqlite")))
    {
        (void)Journal::open(m_path); // made, then closed
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(m_path);
        db.open();
        QSqlQuery hold(db);
        hold.exec(QStringLiteral("BEGIN IMMEDIATE"));
        hold.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')"));
    }
    ~HeldJournal() { release(); }
    void release()
    {
        if (!QSqlDatabase::contains(QStringLiteral("holder")))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("holder"));
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }
    [[nodiscard]] const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

Figures measure(int adapters, int swaps, double swap, double idle, bool journal_held)
{
    PortStates states;
    QElapsedTimer clock;
    Runner runner;
    std::unique_ptr<HeldJournal> held;
    std::unique_ptr<JournalWriter> journal;
    if (journal_held) {
        held = std::make_unique<HeldJournal>();
        journal = std::make_unique<JournalWriter>(held->path(), nullptr, JournalWriter::Sending::none);
    }
    std::vector<std::unique_ptr<Adapter>> all;
    for (int i = 0; i < adapters; ++i)
        all.push_back(std::make_unique<Adapter>(swaps, swap, states, clock, runner, journal.get()));
    clock.start();
    for (auto &a : all)
        a->start();
    Figures f;
    std::vector<double> idle_from;
    for (auto &a : all) {
        const auto [last, cpu] = a->await_idle();
        f.seconds = std::max(f.seconds, last);
        idle_from.push_back(cpu);
        f.modules += a->done();
    }
    const double process_start = cpu_seconds(RUSAGE_SELF);
    QElapsedTimer idle_clock;
    idle_clock.start();
    QThread::usleep(static_cast<unsigned long>(idle * 1e6));
    for (auto &a : all)
        a->stop();
    const double idle_wall = idle_clock.nsecsElapsed() / 1e9;
    const double process = cpu_seconds(RUSAGE_SELF) - process_start;
    double threads = 0;
    for (size_t i = 0; i < all.size(); ++i)
        threads += all[i]->cpu_end() - idle_from[i];
    f.thread_cpu = 100.0 * threads / idle_wall / adapters;
    f.process_cpu = 100.0 * process / idle_wall / adapters;
    for (auto &a : all)
        f.verified_after.insert(f.verified_after.end(), a->verified_after().begin(), a->verified_after().end());
    f.records = -1;
    if (journal) {
        held->release();
        journal->finish(10000);
        f.records = static_cast<int>(Journal::open(held->path())->records().size());
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOption({QStringLiteral("adapters"), QStringLiteral("adapters at once, beside one"), QStringLiteral("N"),
                 QStringLiteral("4")});
    p.addOption({QStringLiteral("swaps"), QStringLiteral("modules put in after the first, per adapter"),
                 QStringLiteral("N"), QStringLiteral("5")});
    p.addOption({QStringLiteral("swap"), QStringLiteral("seconds between taking a module off and putting the next in"),
                 QStringLiteral("S"), QStringLiteral("1.0")});
    p.addOption({QStringLiteral("idle"), QStringLiteral("seconds of waiting measured"), QStringLiteral("S"),
                 QStringLiteral("10")});
    p.addOption({QStringLiteral("journal"), QStringLiteral("none, or held: records to a journal another connection holds"),
                 QStringLiteral("none|held"), QStringLiteral("none")});
    p.process(app);
    const bool held = p.value(QStringLiteral("journal")) == QLatin1String("held");
    const int adapters = std::max(1, p.value(QStringLiteral("adapters")).toInt());
    const int swaps = std::max(0, p.value(QStringLiteral("swaps")).toInt());
    const double swap = p.value(QStringLiteral("swap")).toDouble();
    const double idle = p.value(QStringLiteral("idle")).toDouble();

    std::printf("%d swaps per adapter, %.1f s each, modules at 9600 bps%s:\n", swaps, swap,
                held ? ", records to a journal held by another connection" : "");
    const Figures one = measure(1, swaps, swap, idle, held);
    const Figures many = measure(adapters, swaps, swap, idle, held);
    for (const auto &[n, f] : {std::pair<int, const Figures &>{1, one}, {adapters, many}}) {
        std::vector<double> after = f.verified_after;
        std::printf("  %d adapter%s: %d modules in %.1f s, %.1f per minute; plug-in -> verified %.2f s (worst %.2f s); "
                    "waiting: run thread %.2f %% of a core per adapter, whole process %.2f %% per adapter\n",
                    n, n == 1 ? "" : "s", f.modules, f.seconds, f.per_minute(), after.empty() ? 0.0 : median(after),
                    after.empty() ? 0.0 : *std::max_element(after.begin(), after.end()), f.thread_cpu, f.process_cpu);
        if (f.records >= 0)
            std::printf("    %d records in the journal once its lock went\n", f.records);
    }
    std::printf("  %d adapters give %.2f times one adapter's throughput\n", adapters,
                one.per_minute() > 0 ? many.per_minute() / one.per_minute() : 0.0);
    return 0;
}
