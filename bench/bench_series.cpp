// Continuous writing against the simulator on a pseudo-terminal (the real QSerialPort path, real
// time), as an installer swaps modules by hand. For every rate of the scan list, a run writes a
// module at 9600 bps; the bench takes it off once it is done and, `--swap` seconds later, puts in a
// factory-fresh module at that rate; each repeat adds a further part of `--spread` to that time, so
// that the repeats meet the run's probes at different moments. It prints:
//   single press: flow_write_node of a fresh module at that rate, the scan trying that rate first;
//   plug-in -> verified: from putting the module in to its verified write in the run, beside the
//     single press at the same rate ("not found" when the run had not written it `--give-up`
//     seconds after it was put in);
// and the CPU time of the run's thread (and of the whole process, simulator included) while it
// waits with no module on the line. Asserts nothing.
//
//   build/rel/bench/bench_series [--swap S] [--spread S] [--repeat N] [--idle S] [--give-up S]

#include "abort_event.h"
#include "continuous.h"
#include "flows.h"
#include "lora_link.h"
#include "measure.h"
#include "plans.h"
#include "runner.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace tavimor;
using bench::cpu_seconds;
using bench::median;
using bench::quantile;

namespace {

const Plan PLAN = plan_p2mp(1, 7, QStringLiteral("std"));
const Others OTHERS{{PLAN.at(0).name, PLAN.at(0).params}};

ModuleParams factory_at(int baud)
{
    ModuleParams p = DEFAULTS();
    p.buad = baud_code(baud);
    return p;
}

// One run on the line: its steps as they come, on the run's own thread.
class Run {
public:
    Run(sim::SimModule &line, const QString &port, std::shared_ptr<PortState> state) : m_line(line)
    {
        m_clock.start();
        m_args.port = port;
        m_args.state = std::move(state);
        m_args.params = PLAN.at(1).params;
        m_args.others = OTHERS;
        m_args.on_series = [this](const SeriesEvent &e) { step(e); };
    }

    ~Run() { stop(); }

    // The run as a work of a runner, as the command line and the window run it.
    void start()
    {
        Work w;
        w.name = QStringLiteral("series");
        w.run = [this](const Outbox &) {
            try {
                (void)flow_series().fn(m_args, noop, &m_abort);
            } catch (...) {
            }
            m_cpu_end = cpu_seconds(RUSAGE_THREAD);
        };
        w.stop = [this] { m_abort.set(); };
        m_started = static_cast<bool>(m_runner.start(std::move(w)));
    }

    void stop()
    {
        if (!m_started)
            return;
        m_abort.set();
        m_runner.wait(QStringLiteral("series"), INT_MAX);
        m_started = false;
    }

    [[nodiscard]] double now() const { return m_clock.nsecsElapsed() / 1e9; }

    // Blocks until `done` modules are done, or `seconds` passed; the time of that done, if it came.
    std::optional<double> await_done(int done, double seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool came = m_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return int(m_done_at.size()) >= done; });
        return came ? std::optional<double>(m_done_at[size_t(done - 1)]) : std::nullopt;
    }

    // Blocks until the run waits with no module on the line; its thread's CPU time then.
    double await_empty_wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_empty_cpu.has_value(); });
        return *m_empty_cpu;
    }

    [[nodiscard]] double cpu_end() const { return m_cpu_end; }

private:
    void step(const SeriesEvent &e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (e.step == SeriesStep::done || e.step == SeriesStep::held || e.step == SeriesStep::failed) {
            m_done_at.push_back(now());
            m_line.take_away();
        }
        if (e.step == SeriesStep::waiting && !m_line.present() && !m_empty_cpu)
            m_empty_cpu = cpu_seconds(RUSAGE_THREAD);
        m_cv.notify_all();
    }

    sim::SimModule &m_line;
    FlowArgs m_args;
    AbortEvent m_abort;
    QElapsedTimer m_clock;
    Runner m_runner;
    bool m_started = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<double> m_done_at;
    std::optional<double> m_empty_cpu;
    double m_cpu_end = 0;
};

void sleep_seconds(double s)
{
    QThread::usleep(static_cast<unsigned long>(s * 1e6));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Continuous writing on a pseudo-terminal: plug-in to verified at every "
                                               "rate of the scan list, and the CPU used while waiting."));
    p.addHelpOption();
    p.addOption({QStringLiteral("swap"), QStringLiteral("seconds between taking a module off and putting the next in"),
                 QStringLiteral("S"), QStringLiteral("1.0")});
    p.addOption({QStringLiteral("spread"), QStringLiteral("seconds added to the swap time over the repeats"),
                 QStringLiteral("S"), QStringLiteral("1.0")});
    p.addOption({QStringLiteral("repeat"), QStringLiteral("runs per rate"), QStringLiteral("N"), QStringLiteral("5")});
    p.addOption({QStringLiteral("idle"), QStringLiteral("seconds of waiting measured"), QStringLiteral("S"),
                 QStringLiteral("10")});
    p.addOption({QStringLiteral("give-up"), QStringLiteral("seconds after which a module put in counts as not found"),
                 QStringLiteral("S"), QStringLiteral("12")});
    p.process(app);
    const double swap = p.value(QStringLiteral("swap")).toDouble();
    const double spread = p.value(QStringLiteral("spread")).toDouble();
    const int repeat = std::max(1, p.value(QStringLiteral("repeat")).toInt());
    const double idle = p.value(QStringLiteral("idle")).toDouble();
    const double give_up = p.value(QStringLiteral("give-up")).toDouble();

    sim::SimModule line;
    line.behaviour().reply_latency = 0.04;
    sim::PtyHost host(line);
    const QString port = host.device_path();
    const auto state = std::make_shared<PortState>();

    std::printf("module after a 9600 bps one, put in %.1f to %.1f s after it was taken off; medians (and worst) "
                "of %d:\n",
                swap, swap + spread * (repeat - 1) / repeat, repeat);
    for (int rate : SCAN_BAUDS) {
        std::vector<double> single, found;
        int missed = 0;
        for (int i = 0; i < repeat; ++i) {
            line.put_in(factory_at(rate), rate);
            state->set_preferred_baud(rate);
            QElapsedTimer t;
            t.start();
            (void)flow_write_node(port, PLAN.at(1).params, noop, nullptr, std::nullopt, true, OTHERS, false,
                                  std::nullopt, state.get());
            single.push_back(t.nsecsElapsed() / 1e9);

            line.put_in(factory_at(9600), 9600);
            state->set_preferred_baud(9600);
            Run run(line, port, state);
            run.start();
            const std::optional<double> first = run.await_done(1, 30);
            if (!first)
                break;
            sleep_seconds(std::max(0.0, *first + swap + spread * i / repeat - run.now()));
            line.put_in(factory_at(rate), rate);
            const double put = run.now();
            if (const std::optional<double> done = run.await_done(2, give_up))
                found.push_back(*done - put);
            else
                ++missed;
            run.stop();
        }
        std::printf("  %6d bps: single press %.2f s", rate, median(single));
        if (!found.empty())
            std::printf(", plug-in -> verified %.2f s (worst %.2f s), single press + %.2f s", median(found),
                        quantile(found, 1.0), median(found) - median(single));
        if (missed)
            std::printf(", not found %d of %d", missed, repeat);
        std::printf("\n");
    }

    // Waiting with no module on the line.
    line.put_in(factory_at(9600), 9600);
    state->set_preferred_baud(9600);
    Run run(line, port, state);
    run.start();
    const double cpu_thread_start = run.await_empty_wait();
    const double cpu_process_start = cpu_seconds(RUSAGE_SELF);
    QElapsedTimer idle_clock;
    idle_clock.start();
    sleep_seconds(idle);
    run.stop();
    const double idle_wall = idle_clock.nsecsElapsed() / 1e9;
    const double cpu_process = cpu_seconds(RUSAGE_SELF) - cpu_process_start;
    host.stop();
    std::printf("waiting with no module, %.1f s: run's thread CPU %.2f %% of a core, whole process (simulator "
                "included) %.2f %%\n",
                idle_wall, 100.0 * (run.cpu_end() - cpu_thread_start) / idle_wall, 100.0 * cpu_process / idle_wall);
    return 0;
}
