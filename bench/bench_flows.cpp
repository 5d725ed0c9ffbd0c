// Wall time of every flow against the simulator on a pseudo-terminal (the real QSerialPort path),
// beside two floors. Both count, for each exchange, the command's bytes and the reply's bytes at
// the serial rate and the module's reply latency, plus the pauses the flow must make (2.0 s after
// each restart or reset); an exchange that got no reply costs its total limit in both. After a
// reply:
//   idle floor: the idle limit that ends a read on silence alone (0.35 s for "+++", 0.2 s for an
//     AT command, 0.08 s for the password test; for a module that talks late 0.2 s for the password
//     test too, and the delay of its late line when that line comes within the limit);
//   wire floor: 20 ms per exchange, or for "+++" the guard after it (its idle limit); for a module
//     that talks late, at least its late line's delay and bytes, once per exchange that another
//     one follows on the same link (the next command cannot go out before that line has come).
// Targets: every flow within 1.15 × the wire floor on a module that never talks late, within
// 1.25 × on one that does.
// Also the CPU time the process spends during a silent full scan. Prints figures; asserts nothing.
//
//   build/rel/bench/bench_flows [--latency S] [--baud 9600|115200] [--bursty] [--late] [--late-gap S]
//
// --baud: the rate every module starts at (the baud change goes to the other of the two);
// --bursty: the adapter hands replies over in bursts 30 ms apart; --late: the module follows every
// reply with an "OK" line, --late-gap seconds (0.1 unless told) after the reply.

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
#include <optional>
#include <string>
#include <vector>

using namespace tavimor;

namespace {

struct Exchange {
    QByteArray command;
    int baud = 0;
    qint64 reply_bytes = 0;
    bool last_on_link = false; // the port was closed after it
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
    void wait_for_input(double seconds, Clock &clock) override { m_inner->wait_for_input(seconds, clock); }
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
    void close() override
    {
        {
            std::lock_guard<std::mutex> lock(m_rec.mutex);
            if (!m_rec.exchanges.empty())
                m_rec.exchanges.back().last_on_link = true;
        }
        m_inner->close();
    }

private:
    std::unique_ptr<SerialPort> m_inner;
    int m_baud;
    Recorder &m_rec;
};

// The idle limit after a reply; a module that talks late is given the AT command's limit for the
// password test too.
double idle_of(const QByteArray &cmd, bool late)
{
    if (cmd == "+++")
        return ENTER_IDLE;
    if (cmd.startsWith("AT+VFPW") && !late)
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
constexpr int LATE_LINE_BYTES = 4; // "OK" and CR LF

struct Floor {
    double idle = 0; // reads end on silence
    double wire = 0; // reads end a grace after the reply
    int exchanges = 0;
};

// `late_gap`: the delay of the module's late line after each reply, when it sends one.
Floor floor_of(const Recorder &rec, double latency, double pauses, std::optional<double> late_gap)
{
    Floor f;
    f.idle = f.wire = pauses;
    // A late line the last reply's idle limit did not wait for is still being sent when the next
    // command goes out: the module answers that command only after it. (The line's own bytes are
    // counted with the exchange that read it.)
    double busy_until = 0; // seconds after the last exchange ended
    for (const Exchange &e : rec.exchanges) {
        const QByteArray cmd = e.command.trimmed();
        const double byte_s = 10.0 / e.baud;
        if (e.reply_bytes == 0) {
            const double silent = e.command.size() * byte_s + silent_total_of(cmd, e.baud);
            f.idle += silent;
            f.wire += silent;
            busy_until = 0;
        } else {
            const double wire = (e.command.size() + e.reply_bytes) * byte_s + latency;
            const double idle = idle_of(cmd, late_gap.has_value());
            const double held = cmd == "+++" ? 0.0 : std::max(0.0, busy_until - e.command.size() * byte_s - latency);
            // A late line within the idle limit is waited for: the reply ends after it.
            const double trailing = late_gap && *late_gap < idle ? *late_gap : 0.0;
            f.idle += held + wire + trailing + idle;
            // After the reply: the grace (the guard after "+++"), or, for a module that talks late,
            // until its late line has come when another exchange follows on the link, whichever
            // is longer.
            double after = cmd == "+++" ? ENTER_IDLE : WIRE_GRACE;
            if (late_gap && !e.last_on_link)
                after = std::max(after, *late_gap + LATE_LINE_BYTES * byte_s);
            f.wire += wire + after;
            busy_until = late_gap && *late_gap >= idle ? *late_gap + 4 * byte_s - idle : 0.0;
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
    const QCommandLineOption late_opt(QStringLiteral("late"), QStringLiteral("an OK line after every reply"));
    const QCommandLineOption late_gap_opt(QStringLiteral("late-gap"), QStringLiteral("seconds from a reply to its late line"),
                                          QStringLiteral("S"), QStringLiteral("0.1"));
    cli.addOptions({latency_opt, baud_opt, bursty_opt, late_opt, late_gap_opt});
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
    LinkAccess recording;
    recording.open = [&rec](const QString &port, int baud) {
        ++rec.opens;
        return std::unique_ptr<SerialPort>(new RecordingPort(real_serial(port, baud), baud, rec));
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
    std::optional<double> late_gap;
    if (late)
        late_gap = cli.value(late_gap_opt).toDouble();
    std::printf("modules at %d bps, reply latency %.3f s%s; pseudo-terminal simulator\n", rate, latency,
                bursty ? ", replies in bursts 30 ms apart" : "");
    if (late_gap)
        std::printf("the module follows every reply with an \"OK\" line %.3f s after it\n", *late_gap);
    std::printf("floor of a flow = its mandated pauses (%.1f s after each restart or reset), plus for each exchange:\n"
                "  the command's and the reply's bytes at the serial rate (10 bits a byte), the module's latency,\n"
                "  and after the reply\n"
                "  idle floor: the idle limit (\"+++\" %.2f s, AT %.2f s, password test %.2f s%s)%s\n"
                "    (a late line that comes after the limit: the module answers the next command after it)\n"
                "  wire floor: %.0f ms (after \"+++\": its %.2f s guard)%s\n"
                "  an exchange without a reply: its total limit in both\n\n",
                REST_WAIT, ENTER_IDLE, AT_IDLE, idle_of("AT+VFPW", late), late ? ", as for a module that talks late" : "",
                late ? ", and the late line's delay when it is shorter than the limit" : "", WIRE_GRACE * 1000,
                ENTER_IDLE,
                late ? "; before the next exchange on the link at least the late line's delay and bytes" : "");
    std::printf("%-26s %8s %8s %7s %8s %7s %10s\n", "flow", "wall s", "idle s", "ratio", "wire s", "ratio", "exchanges");
    for (const Case &c : cases) {
        sim::SimModule module(c.start, c.start_baud);
        module.behaviour().reply_latency = latency;
        module.behaviour().garbage_at_wrong_rate = false;
        if (bursty)
            module.behaviour().burst_gap = 0.03;
        if (late_gap) {
            module.behaviour().late_line = "OK\r\n";
            module.behaviour().late_gap = *late_gap;
        }
        sim::PtyHost host(module);
        // The usual case: the last good rate on this port is tried first.
        PortState state(recording);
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
        const Floor f = floor_of(rec, latency, c.pauses, late_gap);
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
