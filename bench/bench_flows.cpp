// Wall time of every flow against the simulator on a pseudo-terminal (the real QSerialPort path),
// beside the protocol floor: for each exchange the command's bytes and the reply's bytes at the
// serial rate, the module's reply latency and the idle limit that ends the read (the total limit
// for an exchange that got no reply), plus the pauses the flow must make. Also the CPU time the
// process spends during a silent full scan. Prints figures; asserts nothing.
//
//   build/release/bench/bench_flows [latency-seconds]

#include "abort_event.h"
#include "errors.h"
#include "flows.h"
#include "lora_link.h"
#include "password.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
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

struct Floor {
    double seconds = 0;
    int exchanges = 0;
};

Floor floor_of(const Recorder &rec, double latency, double pauses)
{
    Floor f;
    f.seconds = pauses;
    for (const Exchange &e : rec.exchanges) {
        const double byte_s = 10.0 / e.baud;
        const double wire = (e.command.size() + e.reply_bytes) * byte_s;
        f.seconds += e.reply_bytes > 0 ? wire + latency + idle_of(e.command.trimmed())
                                        : e.command.size() * byte_s + silent_total_of(e.command.trimmed(), e.baud);
        ++f.exchanges;
    }
    return f;
}

struct Case {
    const char *name;
    ModuleParams start;
    int start_baud;
    double pauses; // mandated pauses of this flow, seconds
    std::function<void(const QString &port, AbortEvent *abort)> run;
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double latency = argc > 1 ? std::atof(argv[1]) : 0.03;

    Recorder rec;
    const SerialFactory real = SERIAL_FACTORY();
    SERIAL_FACTORY() = [&](const QString &port, int baud) {
        ++rec.opens;
        return std::unique_ptr<SerialPort>(new RecordingPort(real(port, baud), baud, rec));
    };

    const Plan p2p = plan_p2p(1, 5, QStringLiteral("std"));
    ModuleParams at19200 = DEFAULTS();
    at19200.buad = 4;
    std::vector<Case> cases = {
        {"read", at19200, 19200, 0.0, [](const QString &port, AbortEvent *a) { flow_read_info(port, noop, a); }},
        {"write node", DEFAULTS(), 9600, REST_WAIT,
         [&](const QString &port, AbortEvent *a) {
             flow_write_node(port, p2p[0].params, noop, a, std::nullopt, true, {{p2p[1].name, p2p[1].params}});
         }},
        {"set baud, unchanged", DEFAULTS(), 9600, 0.0,
         [](const QString &port, AbortEvent *a) { flow_set_baud(port, 9600, noop, a); }},
        {"set baud, 9600 -> 115200", DEFAULTS(), 9600, REST_WAIT,
         [](const QString &port, AbortEvent *a) { flow_set_baud(port, 115200, noop, a); }},
        {"set id", DEFAULTS(), 9600, REST_WAIT,
         [](const QString &port, AbortEvent *a) {
             flow_set_id(port, pair_addr(7), pair_ntid(7), false, std::nullopt, noop, a);
         }},
        {"set id, encryption", DEFAULTS(), 9600, REST_WAIT,
         [](const QString &port, AbortEvent *a) {
             flow_set_id(port, pair_addr(7), pair_ntid(7), true, pair_password(7), noop, a);
         }},
        {"factory from 9600", p2p[0].params, 9600, 2 * REST_WAIT,
         [](const QString &port, AbortEvent *a) { flow_factory(port, noop, a); }},
    };

    std::printf("reply latency %.3f s; pseudo-terminal simulator; floor = bytes at the serial rate + latency"
                " + idle limit per exchange + mandated pauses\n\n",
                latency);
    std::printf("%-26s %10s %10s %7s %10s\n", "flow", "wall s", "floor s", "ratio", "exchanges");
    for (const Case &c : cases) {
        sim::SimModule module(c.start, c.start_baud);
        module.behaviour().reply_latency = latency;
        module.behaviour().garbage_at_wrong_rate = false;
        sim::PtyHost host(module);
        PREFERRED_BAUD() = c.start_baud; // the usual case: the last good rate is tried first
        PW_CACHE().clear();
        {
            std::lock_guard<std::mutex> lock(rec.mutex);
            rec.exchanges.clear();
        }
        AbortEvent abort;
        QElapsedTimer t;
        t.start();
        try {
            c.run(host.device_path(), &abort);
        } catch (const std::exception &e) {
            std::printf("%-26s failed: %s\n", c.name, e.what());
            continue;
        }
        const double wall = t.nsecsElapsed() / 1e9;
        const Floor f = floor_of(rec, latency, c.pauses);
        std::printf("%-26s %10.3f %10.3f %7.3f %10d\n", c.name, wall, f.seconds, wall / f.seconds, f.exchanges);
    }

    // A silent line: nobody answers, so the scan runs its whole course (about 10.8 s).
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        PREFERRED_BAUD().reset();
        AbortEvent abort;
        const double cpu0 = cpu_seconds();
        QElapsedTimer t;
        t.start();
        try {
            auto link = connect(QString::fromLatin1(name), noop, &abort);
        } catch (const FlowError &) {
        }
        const double wall = t.nsecsElapsed() / 1e9;
        const double cpu = cpu_seconds() - cpu0;
        std::printf("\nsilent full scan: wall %.3f s, CPU %.3f s = %.2f%% of wall\n", wall, cpu, 100.0 * cpu / wall);
        ::close(master);
        ::close(slave);
    }
    return 0;
}
