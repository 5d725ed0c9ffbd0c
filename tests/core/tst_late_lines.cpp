// A module that follows every reply with a line of its own ("OK" or "ERROR"), some time after the
// reply: each flow, in each reply dialect, gives what the same module gives without that line, or
// fails saying so; never a value the module does not hold, a proof or an acceptance it did not
// give, or a failure that hides a change. The flows run on virtual time and send each command as
// soon as the last exchange ended, so a late line lands wherever its delay puts it, in the next
// exchange too: before that exchange's reply, or after it.
//
// Wire timings at 9600 bps (10 bits a byte, 1.04 ms): "+++" crosses in 3.1 ms, "AT+READ=<0000>"
// and CR LF in 16.7 ms, a single query ("AT+TFRQ=?") in 11.5 ms, a password command in 20.8 ms,
// the MHz write in 53.1 ms and its Hz form in 78.1 ms; "OK" and CR LF come back in 4.2 ms, "ERROR"
// and CR LF in 7.3 ms, the read record in 57 ms. A late line that is complete 1 ms after a command
// went out is therefore before any answer to it could be, at every command.

#include "late_lines.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const Which FLOWS[] = {Which::read, Which::write_node, Which::set_baud, Which::set_id_encrypted, Which::factory};
const Dialect DIALECTS[] = {Dialect::read_record, Dialect::query_block, Dialect::single, Dialect::single_ok,
                            Dialect::hz,          Dialect::mhz_write_refused, Dialect::writes_unanswered};
const QByteArray OK_LINE("OK\r\n");
const QByteArray ERROR_LINE("ERROR\r\n");

const char *text_of(const QByteArray &line) { return line == OK_LINE ? "OK" : "ERROR"; }

// The commands whose answer must be their own for the flow to be right: a write (either form), the
// new password and the password test.
struct Proving {
    const char *name;
    const char *prefix;
    const Which *flows;
    size_t flow_count;
};

const Which WRITING[] = {Which::write_node, Which::set_id_encrypted};
const Which ENCRYPTING[] = {Which::set_id_encrypted};

} // namespace

Q_DECLARE_METATYPE(tavimor::testing::Late)

class TstLateLines : public QObject {
    Q_OBJECT

private slots:
    // The late line at its own time: joined to its reply when it comes within the reply's grace,
    // in the next exchange otherwise, also more than 0.35 s later (after "+++" too).
    //
    // Not for a module that takes a write without a word: a late line that comes more than 0.35 s
    // after the reply to "+++" (the guard of that exchange) lands in the window of the write that
    // follows, after the write could have been answered, before anything else has shown the line;
    // nothing on the wire then tells it from that write's acceptance.
    void same_as_without_the_late_line_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<double>("latency");
        QTest::addColumn<Late>("late");
        for (Which w : FLOWS)
            for (Dialect d : DIALECTS)
                for (const QByteArray &line : {OK_LINE, ERROR_LINE})
                    for (int latency : {0, 30, 100})
                        for (int ms : {45, 80, 120, 180, 250, 400, 600})
                            for (bool yields : {false, true}) {
                                if (d == Dialect::writes_unanswered && yields && ms > ENTER_IDLE * 1000)
                                    continue;
                                Late late;
                                late.line = line;
                                late.gap = ms / 1000.0;
                                late.yields = yields;
                                QTest::addRow("%s, %s, answers after %d ms, %s %d ms late%s", name_of(w), name_of(d),
                                              latency, text_of(line), ms,
                                              yields ? ", after the next reply when that is ready first" : "")
                                    << w << d << latency / 1000.0 << late;
                            }
    }
    void same_as_without_the_late_line()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(double, latency);
        QFETCH(Late, late);
        compare_outcomes(run_in_process(which, dialect, latency, late),
                         run_in_process(which, dialect, latency, std::nullopt));
    }

    // A module not yet known to talk late: the late line of one reply lands 1 ms after the next
    // command goes out, whatever its delay, at every command of the flow (after "+++" too). It is
    // complete before that command could be answered, so it is never the answer.
    void landing_just_after_the_next_command_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<Late>("late");
        for (Which w : FLOWS)
            for (Dialect d : DIALECTS)
                for (const QByteArray &line : {OK_LINE, ERROR_LINE})
                    for (int ms : {45, 120, 350, 600}) {
                        Late late;
                        late.line = line;
                        late.gap = ms / 1000.0;
                        late.lands = 0.001;
                        QTest::addRow("%s, %s, %s %d ms late, landing 1 ms after the next command", name_of(w),
                                      name_of(d), text_of(line), ms)
                            << w << d << late;
                    }
    }
    void landing_just_after_the_next_command()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(Late, late);
        const double latency = 0.02;
        compare_outcomes(run_in_process(which, dialect, latency, late),
                         run_in_process(which, dialect, latency, std::nullopt));
    }

    // The late line of the reply before lands in the window of a write, a new password or a
    // password test after that command could be answered, and before or after its own answer:
    // "ERROR then OK" or "OK then ERROR" for one command. Such a reply neither accepts nor refuses:
    // a write goes on as after a refusal and its read-back decides, a password is asked again once
    // the line is quiet. The module answers 30 ms after a command has reached it; its late line,
    // 0.6 s after each reply, is still on its way then. Landing 10 ms after the command's arrival
    // puts it past the earliest answer (7.3 ms of "ERROR" and CR LF) and before the module's own;
    // landing 45 ms after puts it right behind the module's own answer (done by 37.3 ms).
    void one_command_answered_both_ways_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<Late>("late");
        const Proving commands[] = {{"WRIT", "AT+WRIT", WRITING, std::size(WRITING)},
                                    {"STPW", "AT+STPW", ENCRYPTING, std::size(ENCRYPTING)},
                                    {"VFPW", "AT+VFPW", ENCRYPTING, std::size(ENCRYPTING)}};
        for (const Proving &c : commands)
            for (size_t i = 0; i < c.flow_count; ++i)
                for (Dialect d : {Dialect::read_record, Dialect::mhz_write_refused})
                    for (const QByteArray &line : {OK_LINE, ERROR_LINE})
                        for (bool before : {true, false}) {
                            Late late;
                            late.line = line;
                            late.gap = 0.6;
                            late.lands = before ? 0.010 : 0.045;
                            late.lands_on_arrival = true;
                            late.lands_on = QStringList{QString::fromLatin1(c.prefix)};
                            QTest::addRow("%s, %s: a late %s %s the module's answer to %s", name_of(c.flows[i]),
                                          name_of(d), text_of(line), before ? "before" : "after", c.name)
                                << c.flows[i] << d << late;
                        }
    }
    void one_command_answered_both_ways()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(Late, late);
        const double latency = 0.03;
        compare_outcomes(run_in_process(which, dialect, latency, late),
                         run_in_process(which, dialect, latency, std::nullopt));
    }
};

QTEST_GUILESS_MAIN(TstLateLines)
#include "tst_late_lines.moc"
