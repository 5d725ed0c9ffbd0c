// Wall time of every flow against the simulator on a pseudo-terminal (the real QSerialPort path),
// beside two floors. Both count, for each exchange, the command's bytes and the reply's bytes at
// the serial rate and the module's reply latency, plus the pauses the flow must make (the restart
// pause); an exchange that got no reply costs its total limit in both. After a reply:
//   idle floor: the idle limit that ends a read on silence alone;
//   wire floor: a 20 ms grace, or for "+++" the guard after it (its idle limit).
// Also the CPU time the process spends during a silent full scan. Prints figures; asserts nothing.
//
//   build/rel/bench/bench_flows [--latency S] [--baud 9600|115200] [--bursty] [--late]
//
// --baud: the rate every module starts at (the baud change goes to the other of the two);
// --bursty: the adapter hands replies over in bursts 30 ms apart; --late: the module follows every
// reply with an "OK" line 30 ms later.

#include "abort_event.h"
#include "errors.h"
#include "flows.h"
#include "lora_link.h"
#include "measure.h"
#include "password.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tavimor;

namespace {

struct Exchange {
    QByteArray command;
    int baud = 0;
    qint64 reply_bytes = 0;
};

// Every exchange the link makes, as seen at the port: what was written and how much came back.
struct Recorder {
    std::mutex mutex;
    std::vector<Exchange> exchanges;
    int opens = 0;
};

class RecordingPort : public SerialPort {
public:
    RecordingPort(std::unique_ptr<SerialPort> inner, int baud, Recorder &rec)
        : m_inner(std::move(inner)), m_baud(baud), m_rec(rec) {}
    qint64 bytes_waiting() override { return m_inner->bytes_waiting(); }
    void wait_for_input(double seconds) override { m_inner->wait_for_input(seconds); }
    QByteArray read(qint64 n) override
    {
        QByteArray b = m_inner->read(n);
        std::lock_guard<std::mutex> lock(m_rec.mutex);
        if (!m_rec.exchanges.empty())
            m_rec.exchanges.back().reply_bytes += b.size();
        return b;
    }
    void write(const QByteArray &data) override
    {
        {
            std::lock_guard<std::mutex> lock(m_rec.mutex);
            m_rec.exchanges.push_back({data, m_baud, 0});
        }
        m_inner->write(data);
    }
    void discard_input() override { m_inner->discard_input(); }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<SerialPort> m_inner;
    int m_baud;
    Recorder &m_rec;
};

double idle_of(const QByteArray &cmd)
{
    if (cmd == "+++")
        return ENTER_IDLE;
    if (cmd.startsWith("AT+VFPW"))
        return 0.08;
    return AT_IDLE;
}

double silent_total_of(const QByteArray &cmd, int baud)
{
    if (cmd == "+++")
        return ENTER_TOTAL;
    double total = AT_TOTAL;
    if (cmd.startsWith("AT+EXIT"))
        total = 0.8;
    if (baud > 0 && baud < 9600)
        total = std::max(total, 7300.0 / baud + 1.5);
    return total;
}

constexpr double WIRE_GRACE = 0.02;

struct Floor {
    double idle = 0; // reads end on silence
    double wire = 0; // reads end a grace after the reply
    int exchanges = 0;
};

Floor floor_of(const Recorder &rec, double latency, double pauses)
{
    Floor f;
    f.idle = f.wire = pauses;
    for (const Exchange &e : rec.exchanges) {
        const QByteArray cmd = e.command.trimmed();
        const double byte_s = 10.0 / e.baud;
        if (e.reply_bytes == 0) {
            const double silent = e.command.size() * byte_s + silent_total_of(cmd, e.baud);
            f.idle += silent;
            f.wire += silent;
        } else {
            const double wire = (e.command.size() + e.reply_bytes) * byte_s + latency;
            f.idle += wire + idle_of(cmd);
            f.wire += wire + (cmd == "+++" ? ENTER_IDLE : WIRE_GRACE);
        }
        ++f.exchanges;
    }
    return f;
}

struct Case {
    const char *name;
    ModuleParams start;
    int start_baud;
    double pauses; // mandated pauses of this flow, seconds
    std::function<void(const QString &port, AbortEvent *abort, PortState *state)> run;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    const QCommandLineOption latency_opt(QStringLiteral("latency"), QStringLiteral("module reply latency, seconds"),
                                         QStringLiteral("S"), QStringLiteral("0.02"));
    const QCommandLineOption baud_opt(QStringLiteral("baud"), QStringLiteral("rate the modules start at"),
                                      QStringLiteral("BPS"), QStringLiteral("9600"));
    const QCommandLineOption bursty_opt(QStringLiteral("bursty"), QStringLiteral("replies in bursts 30 ms apart"));
    const QCommandLineOption late_opt(QStringLiteral("late"), QStringLiteral("an OK line 30 ms after every reply"));
    cli.addOptions({latency_opt, baud_opt, bursty_opt, late_opt});
    cli.addHelpOption();
    cli.process(app);
    const double latency = cli.value(latency_opt).toDouble();
    const int rate = cli.value(baud_opt).toInt();
    const int other_rate = rate == 115200 ? 9600 : 115200;
    if (!baud_code(rate)) {
        std::fprintf(stderr, "unknown rate %d\n", rate);
        return 2;
    }

    Recorder rec;
    const SerialFactory real = SERIAL_FACTORY();
    SERIAL_FACTORY() = [&](const QString &port, int baud) {
        ++rec.opens;
        return std::unique_ptr<SerialPort>(new RecordingPort(real(port, baud), baud, rec));
    };

    const Plan p2p = plan_p2p(1, 5, QStringLiteral("std"));
    ModuleParams start = DEFAULTS();
    start.buad = *baud_code(rate);
    ModuleParams node = p2p[0].params;
    node.buad = start.buad;
    const std::string baud_change = "set baud, " + std::to_string(rate) + " -> " + std::to_string(other_rate);
    const std::string factory = "factory from " + std::to_string(rate);
    std::vector<Case> cases = {
        {"read", start, rate, 0.0, [](const QString &port, AbortEvent *a, PortState *st) { flow_read_info(port, noop, a, st); }},
        {"write node", start, rate, REST_WAIT,
         [&](const QString &port, AbortEvent *a, PortState *st) {
             flow_write_node(port, p2p[0].params, noop, a, std::nullopt, true, {{p2p[1].name, p2p[1].params}}, false,
                             std::nullopt, st);
         }},
        {"set baud, unchanged", start, rate, 0.0,
         [rate](const QString &port, AbortEvent *a, PortState *st) { flow_set_baud(port, rate, noop, a, st); }},
        {baud_change.c_str(), start, rate, REST_WAIT,
         [other_rate](const QString &port, AbortEvent *a, PortState *st) { flow_set_baud(port, other_rate, noop, a, st); }},
        {"set id", start, rate, REST_WAIT,
         [](const QString &port, AbortEvent *a, PortState *st) {
             flow_set_id(port, pair_addr(7), pair_ntid(7), false, std::nullopt, noop, a, st);
         }},
        {"set id, encryption", start, rate, REST_WAIT,
         [](const QString &port, AbortEvent *a, PortState *st) {
             flow_set_id(port, pair_addr(7), pair_ntid(7), true, pair_password(7), noop, a, st);
         }},
        {factory.c_str(), node, rate, 2 * REST_WAIT, [](const QString &port, AbortEvent *a, PortState *st) { flow_factory(port, noop, a, st); }},
    };

    const bool bursty = cli.isSet(bursty_opt);
    const bool late = cli.isSet(late_opt);
    std::printf("modules at %d bps, reply latency %.3f s%s%s; pseudo-terminal simulator\n"
                "floors = bytes at the serial rate + latency per exchange + mandated pauses, and after each reply\n"
                "  idle: the idle limit; wire: a %.0f ms grace (after \"+++\": its guard)\n\n",
                rate, latency, bursty ? ", replies in bursts 30 ms apart" : "", late ? ", a late OK after every reply" : "",
                WIRE_GRACE * 1000);
    std::printf("%-26s %8s %8s %7s %8s %7s %10s\n", "flow", "wall s", "idle s", "ratio", "wire s", "ratio", "exchanges");
    for (const Case &c : cases) {
        sim::SimModule module(c.start, c.start_baud);
        module.behaviour().reply_latency = latency;
        module.behaviour().garbage_at_wrong_rate = false;
        if (bursty)
            module.behaviour().burst_gap = 0.03;
        if (late)
            module.behaviour().late_line = "OK\r\n";
        sim::PtyHost host(module);
        // The usual case: the last good rate on this port is tried first.
        PortState state;
        state.set_preferred_baud(c.start_baud);
        {
            std::lock_guard<std::mutex> lock(rec.mutex);
            rec.exchanges.clear();
        }
        AbortEvent abort;
        QElapsedTimer t;
        t.start();
        try {
            c.run(host.device_path(), &abort, &state);
        } catch (const std::exception &e) {
            std::printf("%-26s failed: %s\n", c.name, e.what());
            continue;
        }
        const double wall = t.nsecsElapsed() / 1e9;
        const Floor f = floor_of(rec, latency, c.pauses);
        std::printf("%-26s %8.3f %8.3f %7.3f %8.3f %7.3f %10d\n", c.name, wall, f.idle, wall / f.idle, f.wire,
                    wall / f.wire, f.exchanges);
    }

    // A silent line: nobody answers, so the scan runs its whole course (about 10.8 s).
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        AbortEvent abort;
        const double cpu0 = bench::cpu_seconds();
        QElapsedTimer t;
        t.start();
        try {
            auto link = connect(QString::fromLatin1(name), noop, &abort);
        } catch (const FlowError &) {
        }
        const double wall = t.nsecsElapsed() / 1e9;
        const double cpu = bench::cpu_seconds() - cpu0;
        std::printf("\nsilent full scan: wall %.3f s, CPU %.3f s = %.2f%% of wall\n", wall, cpu, 100.0 * cpu / wall);
        ::close(master);
        ::close(slave);
    }
    return 0;
}
