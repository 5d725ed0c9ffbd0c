#pragma once

// Shared helpers of the flow suites: a virtual clock with hooks, the state every test starts
// from, a progress recorder and a port wrapper that injects faults into the in-process module
// simulator.

#include "abort_event.h"
#include "clock.h"
#include "errors.h"
#include "lora_link.h"
#include "module_fixture.h"
#include "module_params.h"
#include "port_state.h"
#include "serial_port.h"
#include "sim_module.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor::testing {

// The port the simulated module sits on; the expected progress lines spell it out as COM7.
inline const QString PORT = QStringLiteral("COM7");

// "tfrq=920 rfrq=920 … rely=0 rssi=-40", absent keys shown as "-": readable in a failed QCOMPARE.
inline QString describe(const ModuleParams &p)
{
    QStringList parts;
    for (Key k : WRIT_ORDER)
        parts << key_name(k) + QLatin1Char('=') + p.text(k).value_or(QStringLiteral("-"));
    parts << QStringLiteral("rssi=") + (p.rssi ? QString::number(*p.rssi) : QStringLiteral("-"));
    return parts.join(QLatin1Char(' '));
}

// A virtual clock that can act at a chosen moment: `on_sleep` runs at every short sleep of a read
// poll, `on_wait` at every abortable pause (with its length) before the pause is taken.
class HookClock : public VirtualClock {
public:
    std::function<void()> on_sleep;
    std::function<void(double)> on_wait;

    void sleep(double seconds) override
    {
        check_overrun();
        if (on_sleep)
            on_sleep();
        VirtualClock::sleep(seconds);
    }
    bool wait(AbortEvent &abort, double seconds) override
    {
        check_overrun();
        if (on_wait)
            on_wait(seconds);
        return VirtualClock::wait(abort, seconds);
    }

    // A flow that should have ended by itself but goes on past `virtual_seconds` of its own time,
    // or `real_seconds` of the test's, is stopped through `abort`, and overran() tells so: a fault
    // that keeps a loop going fails its test at once instead of holding it until the time-out.
    void stop_after(double virtual_seconds, double real_seconds, AbortEvent &abort)
    {
        m_limit = now() + virtual_seconds;
        m_real_limit_ms = static_cast<qint64>(real_seconds * 1000);
        m_real.start();
        m_stop = &abort;
    }
    [[nodiscard]] bool overran() const { return m_overran; }

private:
    void check_overrun()
    {
        if (!m_stop || m_overran || (now() < m_limit && m_real.elapsed() < m_real_limit_ms))
            return;
        m_overran = true;
        m_stop->set();
    }

    AbortEvent *m_stop = nullptr;
    double m_limit = 0;
    qint64 m_real_limit_ms = 0;
    QElapsedTimer m_real;
    bool m_overran = false;
};

// Mixed into a suite: `reset_state()` from its init() gives every test a fresh hook clock, for the
// simulated ports a test makes on it (what the flows remember lives in the PortState a test hands
// them, made from those ports' access).
class FlowSuite {
protected:
    std::unique_ptr<HookClock> m_clock;

    void reset_state() { m_clock = std::make_unique<HookClock>(); }
};

// Collects progress lines, each with the virtual time at which it was sent.
struct Recorder {
    explicit Recorder(Clock &clock) : clock(clock) {}
    Clock &clock;
    QStringList lines;
    std::vector<double> times;

    [[nodiscard]] Progress sink()
    {
        return [this](const QString &line) {
            lines << line;
            times.push_back(clock.now());
        };
    }
    [[nodiscard]] QStringList starting_with(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    [[nodiscard]] double time_of(const QString &line) const
    {
        const int i = static_cast<int>(lines.indexOf(line));
        return i < 0 ? -1.0 : times[static_cast<size_t>(i)];
    }
};

// What happens from the chosen command on.
enum class Fault { none, silence, garbage, unplug, abort };

// State shared by every port the injector hands out: the module behind it goes silent, answers
// garbage or disappears from the n-th command written (counted over all links) onwards.
struct FaultPlan {
    Fault fault = Fault::none;
    int at_command = 0; // 1-based; 0 never
    AbortEvent *abort = nullptr;
    int written = 0;
    bool active = false;
    std::vector<int> opened_rates; // every rate a port was opened at, in order
    std::vector<std::pair<int, QByteArray>> writes; // everything written, with the rate it went out at
    // Rates at which writing fails with PortError(text) regardless of the plan above.
    std::vector<std::pair<int, QString>> failing_rates;
    // Called when a port is closed (after the underlying close).
    std::function<void()> on_close;
    // A reply to serve instead of the module's for a command (bytes as written, CR LF included);
    // nullopt leaves the module's own reply. It comes as a module's would: once the command's bytes
    // and its own have crossed the wire, on `clock` (the access's, filled in by with_faults).
    std::function<std::optional<QByteArray>(const QByteArray &)> script;
    Clock *clock = nullptr;
};

class FaultPort : public SerialPort {
public:
    FaultPort(std::unique_ptr<SerialPort> inner, int baud, std::shared_ptr<FaultPlan> plan)
        : m_inner(std::move(inner)), m_baud(baud), m_plan(std::move(plan))
    {
    }

    qint64 bytes_waiting() override
    {
        check_unplugged();
        const qint64 n = m_inner->bytes_waiting();
        if (!replaced())
            return n;
        if (n > 0)
            (void)m_inner->read(n); // the module's own reply never reaches the host
        return arrived() ? m_garbage.size() : 0;
    }
    QByteArray read(qint64 n) override
    {
        check_unplugged();
        if (!replaced())
            return m_inner->read(n);
        if (!arrived())
            return {};
        const QByteArray out = m_garbage.left(n);
        m_garbage.remove(0, static_cast<int>(out.size()));
        return out;
    }
    void write(const QByteArray &data) override
    {
        for (const auto &[rate, text] : m_plan->failing_rates)
            if (rate == m_baud)
                throw PortError(text);
        ++m_plan->written;
        m_plan->writes.emplace_back(m_baud, data);
        if (m_plan->at_command > 0 && m_plan->written == m_plan->at_command) {
            m_plan->active = true;
            if (m_plan->fault == Fault::abort && m_plan->abort)
                m_plan->abort->set();
        }
        check_unplugged();
        m_inner->write(data);
        if (m_plan->active && m_plan->fault == Fault::garbage)
            m_garbage = QByteArray("\xa5\x5a~#\xff\x13!", 7);
        if (m_plan->script) {
            if (std::optional<QByteArray> reply = m_plan->script(data)) {
                m_scripted = true;
                m_garbage = *reply;
            }
        }
        if (m_plan->clock)
            m_arrives = m_plan->clock->now() + static_cast<double>(data.size() + m_garbage.size()) * 10.0 / m_baud;
    }
    void discard_input() override
    {
        check_unplugged();
        m_inner->discard_input();
        m_garbage.clear();
        m_scripted = false;
    }
    void wait_for_input(double seconds, Clock &clock) override { m_inner->wait_for_input(seconds, clock); }
    bool set_rate(int baud) override
    {
        if (!m_inner->set_rate(baud))
            return false;
        m_baud = baud;
        return true;
    }
    void close() override
    {
        m_inner->close();
        if (m_plan->on_close)
            m_plan->on_close();
    }

private:
    // True while the host sees replacement bytes (or nothing) instead of the module's reply.
    [[nodiscard]] bool replaced() const
    {
        return m_scripted || (m_plan->active && (m_plan->fault == Fault::silence || m_plan->fault == Fault::garbage));
    }

    void check_unplugged()
    {
        if (m_plan->active && m_plan->fault == Fault::unplug)
            throw PortError(QStringLiteral("device disconnected"));
    }

    [[nodiscard]] bool arrived() const { return !m_plan->clock || m_plan->clock->now() >= m_arrives; }

    std::unique_ptr<SerialPort> m_inner;
    int m_baud;
    std::shared_ptr<FaultPlan> m_plan;
    QByteArray m_garbage; // replacement bytes not yet read
    double m_arrives = 0; // when they have all come
    bool m_scripted = false;
};

// `inner` (normally a sim::SimPorts's access) with every port it opens wrapped in a FaultPort of
// `plan`.
inline LinkAccess with_faults(LinkAccess inner, std::shared_ptr<FaultPlan> plan)
{
    if (!plan->clock)
        plan->clock = inner.clock;
    LinkAccess access = inner;
    access.open = [open = std::move(inner.open), plan = std::move(plan)](const QString &port, int baud) {
        if (plan->active && plan->fault == Fault::unplug)
            throw PortError(QStringLiteral("device not found"));
        plan->opened_rates.push_back(baud);
        return std::unique_ptr<SerialPort>(std::make_unique<FaultPort>(open(port, baud), baud, plan));
    };
    return access;
}

// Simulated adapters and the state of the runs on them, as a test hands them to a flow: the flow
// reaches the modules through the state (their opener, with `faults` when given, and the test's
// clock) and remembers there what it learns of the port.
struct SimRig {
    SimRig(std::map<QString, sim::SimModule *> modules, Clock &clock, std::shared_ptr<FaultPlan> faults = nullptr)
        : ports(std::move(modules), clock),
          state(faults ? with_faults(ports.access(), std::move(faults)) : ports.access())
    {
    }
    sim::SimPorts ports;
    PortState state;
};

} // namespace tavimor::testing
