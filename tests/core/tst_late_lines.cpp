// A module that follows every reply with an "OK" line of its own, some time after the reply: each
// flow, in each reply dialect, gives what the same module gives without that line, or fails saying
// so; never a value the module does not hold, a proof or an acceptance it did not give, or a
// failure that hides a change. The flows run on virtual time and send each command as soon as the
// last exchange ended, so a late line lands wherever its delay puts it, in the next exchange too.

#include "errors.h"
#include "flow_fixture.h"
#include "flows.h"
#include "password.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

enum class Dialect { read_record, query_block, single, single_ok, hz, mhz_write_refused };
enum class Which { read, write_node, set_baud, set_id_encrypted, factory };

const char *name_of(Dialect d)
{
    switch (d) {
    case Dialect::read_record: return "READ record";
    case Dialect::query_block: return "QUEY block only";
    case Dialect::single: return "single queries only";
    case Dialect::single_ok: return "single queries, OK after each value";
    case Dialect::hz: return "Hz frequencies";
    case Dialect::mhz_write_refused: return "MHz write refused";
    }
    return "";
}

const char *name_of(Which w)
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

void apply(sim::Behaviour &b, Dialect d)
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
    }
}

// Another group's password, which the module carries and this run has met before.
QString foreign_password() { return pair_password(3); }

struct Outcome {
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
    ModuleParams held; // what the module holds afterwards
    QString password;
    bool changed = false;
};

QString describe(const Outcome &o)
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

Outcome run(Which which, Dialect dialect, double latency, std::optional<double> late_gap)
{
    HookClock clock;
    reset_link_state(&clock);
    // A new module for the scenario write (one with settings of its own would be asked about).
    const ModuleParams start = which == Which::write_node ? DEFAULTS() : distinct_params();
    sim::SimModule module(start, 9600);
    apply(module.behaviour(), dialect);
    module.behaviour().reply_latency = latency;
    if (late_gap) {
        module.behaviour().late_line = "OK\r\n";
        module.behaviour().late_gap = *late_gap;
    }
    Outcome out;
    {
        sim::FactoryGuard guard({{PORT, &module}}, clock);
        try {
            switch (which) {
            case Which::read:
                out.result = flow_read_info(PORT);
                break;
            case Which::write_node: {
                const Plan plan = plan_p2p(1, 5, QStringLiteral("std"));
                out.result = flow_write_node(PORT, plan[0].params, noop, nullptr, std::nullopt, true,
                                             {{plan[1].name, plan[1].params}});
                break;
            }
            case Which::set_baud:
                out.result = flow_set_baud(PORT, 19200);
                break;
            case Which::set_id_encrypted:
                module.set_password(foreign_password());
                remember_pw(foreign_password());
                out.result = flow_set_id(PORT, pair_addr(7), pair_ntid(7), true, pair_password(7));
                break;
            case Which::factory:
                out.result = flow_factory(PORT);
                break;
            }
        } catch (...) {
            out.failure = failure_of(std::current_exception());
        }
    }
    reset_link_state(nullptr);
    out.held = module.params();
    out.password = module.password();
    out.changed = module.changed();
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Dialect)
Q_DECLARE_METATYPE(Which)

class TstLateLines : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { reset_link_state(nullptr); }

    void same_as_without_the_late_line_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<double>("latency");
        QTest::addColumn<double>("gap");
        const Which flows[] = {Which::read, Which::write_node, Which::set_baud, Which::set_id_encrypted, Which::factory};
        const Dialect dialects[] = {Dialect::read_record, Dialect::query_block, Dialect::single,
                                    Dialect::single_ok,   Dialect::hz,          Dialect::mhz_write_refused};
        for (Which w : flows)
            for (Dialect d : dialects)
                for (int latency : {0, 30, 100})
                    for (int ms : {45, 80, 120, 180, 250})
                        QTest::addRow("%s, %s, answers after %d ms, OK %d ms late", name_of(w), name_of(d), latency, ms)
                            << w << d << latency / 1000.0 << ms / 1000.0;
    }
    void same_as_without_the_late_line()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(double, latency);
        QFETCH(double, gap);
        const Outcome clean = run(which, dialect, latency, std::nullopt);
        QVERIFY2(clean.result, qPrintable(describe(clean)));
        const Outcome late = run(which, dialect, latency, gap);

        if (late.failure) {
            // A failure must not hide a change, nor claim one the module never took.
            QVERIFY2(late.failure->maybe_written() || !late.changed, qPrintable(describe(late)));
            QFAIL(qPrintable(QStringLiteral("the clean module succeeds, this one: ") + describe(late)));
        }
        QCOMPARE(describe(late), describe(clean));
        QCOMPARE(testing::describe(late.held), testing::describe(clean.held));
        QCOMPARE(late.password, clean.password);
    }
};

QTEST_GUILESS_MAIN(TstLateLines)
#include "tst_late_lines.moc"
