// Continuous writing against the simulator on a pseudo-terminal (the real QSerialPort path, real
// time). Prints, for modules swapped in one after another:
//   single press: a flow_write_node of a fresh module at 9600 bps, for comparison;
//   answer -> verified: from the probe that found the new module to its verified write;
//   put in -> verified: from the moment the module was put on the line (includes waiting for the
//     next probe at its rate);
// and the CPU time of the flow's thread (and of the whole process, simulator included) while it
// waits with no module on the line. Asserts nothing.
//
//   build/rel/bench/bench_series [--modules N] [--idle SECONDS]

#include "abort_event.h"
#include "continuous.h"
#include "flows.h"
#include "lora_link.h"
#include "measure.h"
#include "plans.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

using namespace tavimor;
using bench::cpu_seconds;
using bench::median;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOption({QStringLiteral("modules"), QStringLiteral("modules swapped in"), QStringLiteral("N"), QStringLiteral("5")});
    p.addOption({QStringLiteral("idle"), QStringLiteral("seconds of waiting measured"), QStringLiteral("S"),
                 QStringLiteral("10")});
    p.process(app);
    const int modules = p.value(QStringLiteral("modules")).toInt();
    const double idle = p.value(QStringLiteral("idle")).toDouble();

    const Plan plan = plan_p2mp(1, 7, QStringLiteral("std"));
    const ModuleParams receiver = plan.at(1).params;
    const Others others{{plan.at(0).name, plan.at(0).params}};

    sim::SimModule line;
    line.behaviour().reply_latency = 0.04;
    sim::PtyHost host(line);
    const QString port = host.device_path();

    // Single presses, for comparison.
    std::vector<double> single;
    for (int i = 0; i < 3; ++i) {
        line.put_in(DEFAULTS(), 9600);
        PortState state;
        state.set_preferred_baud(9600);
        QElapsedTimer t;
        t.start();
        (void)flow_write_node(port, receiver, noop, nullptr, std::nullopt, true, others, false, std::nullopt, &state);
        single.push_back(t.elapsed() / 1000.0);
    }

    // The mode: each module taken off once done, the next put in once the line is seen empty.
    std::mutex m;
    std::condition_variable cv;
    QElapsedTimer clock;
    clock.start();
    double put_at = 0, answered_at = 0;
    std::vector<double> from_answer, from_put;
    int put = 1;
    bool waiting_empty = false;
    double cpu_thread_start = 0, cpu_thread_end = 0;
    AbortEvent abort;

    line.put_in(DEFAULTS(), 9600);
    FlowArgs args;
    args.port = port;
    args.state = std::make_shared<PortState>();
    args.params = receiver;
    args.others = others;
    args.on_series = [&](const SeriesEvent &e) {
        std::lock_guard<std::mutex> lock(m);
        const double now = clock.elapsed() / 1000.0;
        if (e.step == SeriesStep::arrived)
            answered_at = now;
        if (e.step == SeriesStep::done) {
            if (e.count > 1) {
                from_answer.push_back(now - answered_at);
                from_put.push_back(now - put_at);
            }
            line.take_away();
        }
        if (e.step == SeriesStep::gone && put < modules) {
            // Alternately at the last rate and at another one.
            line.put_in(DEFAULTS(), put % 2 ? 9600 : 19200);
            put_at = clock.elapsed() / 1000.0;
            ++put;
        }
        if (e.step == SeriesStep::waiting && put >= modules && !line.present() && !waiting_empty) {
            waiting_empty = true;
            cpu_thread_start = cpu_seconds(RUSAGE_THREAD);
            cv.notify_all();
        }
    };
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            (void)flow_series().fn(args, noop, &abort);
        } catch (...) {
        }
        cpu_thread_end = cpu_seconds(RUSAGE_THREAD);
    }));
    worker->start();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return waiting_empty; });
    }
    const double cpu_process_start = cpu_seconds(RUSAGE_SELF);
    QElapsedTimer idle_clock;
    idle_clock.start();
    QThread::msleep(static_cast<unsigned long>(idle * 1000));
    abort.set();
    worker->wait();
    const double idle_wall = idle_clock.elapsed() / 1000.0;
    const double cpu_process = cpu_seconds(RUSAGE_SELF) - cpu_process_start;
    host.stop();

    std::printf("single press (fresh module, 9600 bps, median of %zu): %.2f s\n", single.size(), median(single));
    std::printf("continuous, %zu modules after the first (9600 and 19200 alternating):\n", from_answer.size());
    for (size_t i = 0; i < from_answer.size(); ++i)
        std::printf("  module %zu: answer -> verified %.2f s, put in -> verified %.2f s\n", i + 2, from_answer[i],
                    from_put[i]);
    std::printf("  median answer -> verified %.2f s (goal <= %.2f s), median put in -> verified %.2f s\n",
                median(from_answer), median(single) + 1.5, median(from_put));
    std::printf("waiting with no module, %.1f s: flow thread CPU %.2f %% of a core, whole process (simulator "
                "included) %.2f %%\n",
                idle_wall, 100.0 * (cpu_thread_end - cpu_thread_start) / idle_wall, 100.0 * cpu_process / idle_wall);
    return 0;
}
