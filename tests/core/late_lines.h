#pragma once

// A module that follows every reply with a late line ("OK" or "ERROR"), in the reply dialects
// modules speak, and the five flows run against it: shared by the in-process and the pseudo-terminal
// suites.

#include "errors.h"
#include "flow_fixture.h"
#include "flows.h"
#include "password.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"

#include <QtTest>
#include <memory>

namespace tavimor::testing {

enum class Dialect { read_record, query_block, single, single_ok, hz, mhz_write_refused, writes_unanswered };
enum class Which { read, write_node, set_baud, set_id_encrypted, factory };

inline const char *name_of(Dialect d)
{
    switch (d) {
    case Dialect::read_record: return "READ record";
    case Dialect::query_block: return "QUEY block only";
    case Dialect::single: return "single queries only";
    case Dialect::single_ok: return "single queries, OK after each value";
    case Dialect::hz: return "Hz frequencies";
    case Dialect::mhz_write_refused: return "MHz write refused";
    case Dialect::writes_unanswered: return "writes taken without a word";
    }
    return "";
}

inline const char *name_of(Which w)
{
    switch (w) {
    case Which::read: return "read";
    case Which::write_node: return "write node";
    case Which::set_baud: return "set baud";
    case Which::set_id_encrypted: return "set id with encryption";
    case Which::factory: return "restore defaults";
    }
    return "";
}

inline void apply(sim::Behaviour &b, Dialect d)
{
    switch (d) {
    case Dialect::read_record:
        break;
    case Dialect::query_block:
        b.no_read_record = true;
        break;
    case Dialect::single:
        b.no_read_record = b.no_query_block = true;
        break;
    case Dialect::single_ok:
        b.no_read_record = b.no_query_block = true;
        b.ok_after_value = true;
        break;
    case Dialect::hz:
        b.freq_in_hz = true;
        break;
    case Dialect::mhz_write_refused:
        b.reject_mhz_write = true;
        break;
    case Dialect::writes_unanswered:
        b.silent_writes_taken = true;
        break;
    }
}

// Another group's password, which the module carries and this run has met before.
inline QString foreign_password() { return pair_password(3); }

struct Outcome {
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
    ModuleParams held; // what the module holds afterwards
    QString password;
    bool changed = false;
};

inline QString describe(const Outcome &o)
{
    if (o.failure)
        return QStringLiteral("failed (%1 changed): %2")
            .arg(o.failure->maybe_written() ? QStringLiteral("maybe") : QStringLiteral("nothing"), o.failure->message);
    const FlowResult &r = *o.result;
    QString text = QStringLiteral("verified=%1 baud=%2 unchanged=%3")
                       .arg(r.verified.value_or(false))
                       .arg(r.baud.value_or(0))
                       .arg(r.unchanged ? QString::number(*r.unchanged) : QStringLiteral("-"));
    if (r.readout)
        text += QStringLiteral(" readout: ") + testing::describe(*r.readout);
    return text;
}

// The line a module sends after every reply, and when. The in-process module can also land it
// elsewhere: after the next reply when that is ready first (`yields`), or, while it is still on its
// way, `lands` s after the next command of `lands_on` (any when empty) goes out, or has reached the
// module (`lands_on_arrival`).
struct Late {
    QByteArray line = "OK\r\n";
    double gap = 0.1; // after the reply's last byte
    bool yields = false;
    std::optional<double> lands;
    bool lands_on_arrival = false;
    QStringList lands_on;
};

// The module a flow starts from: 9600 bps, the dialect, the latency and, when given, its late line.
inline std::unique_ptr<sim::SimModule> module_for(Which which, Dialect dialect, double latency,
                                                  const std::optional<Late> &late)
{
    // A new module for the scenario write (one with settings of its own would be asked about).
    const ModuleParams start = which == Which::write_node ? DEFAULTS() : distinct_params();
    auto module = std::make_unique<sim::SimModule>(start, 9600);
    sim::Behaviour &b = module->behaviour();
    apply(b, dialect);
    b.reply_latency = latency;
    if (late) {
        b.late_line = late->line;
        b.late_gap = late->gap;
        b.late_line_yields = late->yields;
        b.late_line_lands = late->lands;
        b.late_line_lands_on_arrival = late->lands_on_arrival;
        b.late_line_lands_on = late->lands_on;
    }
    if (which == Which::set_id_encrypted)
        module->set_password(foreign_password());
    return module;
}

// Runs the flow on `port`, where `module` answers (reached through `access`: the platform's port
// unless told), with what a port knows at first.
inline Outcome run_flow(Which which, const QString &port, sim::SimModule &module, const LinkAccess &access = {})
{
    PortState state(access);
    Outcome out;
    try {
        switch (which) {
        case Which::read:
            out.result = flow_read_info(port, noop, nullptr, &state);
            break;
        case Which::write_node: {
            const Plan plan = plan_p2p(1, 5, QStringLiteral("std"));
            out.result = flow_write_node(port, plan[0].params, noop, nullptr, std::nullopt, true,
                                         {{plan[1].name, plan[1].params}}, false, std::nullopt, &state);
            break;
        }
        case Which::set_baud:
            out.result = flow_set_baud(port, 19200, noop, nullptr, &state);
            break;
        case Which::set_id_encrypted:
            state.passwords().remember(foreign_password()); // met earlier in this run
            out.result = flow_set_id(port, pair_addr(7), pair_ntid(7), true, pair_password(7), noop, nullptr, &state);
            break;
        case Which::factory:
            out.result = flow_factory(port, noop, nullptr, &state);
            break;
        }
    } catch (...) {
        out.failure = failure_of(std::current_exception());
    }
    out.held = module.params();
    out.password = module.password();
    out.changed = module.changed();
    return out;
}

// The flow against the in-process module, on virtual time.
inline Outcome run_in_process(Which which, Dialect dialect, double latency, const std::optional<Late> &late)
{
    HookClock clock;
    const std::unique_ptr<sim::SimModule> module = module_for(which, dialect, latency, late);
    sim::SimPorts ports({{PORT, module.get()}}, clock);
    return run_flow(which, PORT, *module, ports.access());
}

// What the run with the late line must show beside the run without it: the same result, or the
// same failure, and the same module afterwards. Any other failure fails the test, saying what the
// flow said and whether it hid a change.
inline void compare_outcomes(const Outcome &late, const Outcome &clean)
{
    if (late.failure) {
        QVERIFY2(late.failure->maybe_written() || !late.changed,
                 qPrintable(QStringLiteral("a failure that hides a change: ") + describe(late)));
        if (!clean.failure)
            QFAIL(qPrintable(QStringLiteral("the module without the late line gives the result, this one: ") +
                             describe(late)));
    }
    QCOMPARE(describe(late), describe(clean));
    QCOMPARE(testing::describe(late.held), testing::describe(clean.held));
    QCOMPARE(late.password, clean.password);
}

} // namespace tavimor::testing

Q_DECLARE_METATYPE(tavimor::testing::Dialect)
Q_DECLARE_METATYPE(tavimor::testing::Which)
