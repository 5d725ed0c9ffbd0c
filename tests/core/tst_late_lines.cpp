// A module that follows every reply with an "OK" line of its own, some time after the reply: each
// flow, in each reply dialect, gives what the same module gives without that line, or fails saying
// so; never a value the module does not hold, a proof or an acceptance it did not give, or a
// failure that hides a change. The flows run on virtual time and send each command as soon as the
// last exchange ended, so a late line lands wherever its delay puts it, in the next exchange too:
// before that exchange's reply, or after it.

#include "late_lines.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

class TstLateLines : public QObject {
    Q_OBJECT

private slots:
    void same_as_without_the_late_line_data()
    {
        QTest::addColumn<Which>("which");
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<double>("latency");
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("yields");
        const Which flows[] = {Which::read, Which::write_node, Which::set_baud, Which::set_id_encrypted, Which::factory};
        const Dialect dialects[] = {Dialect::read_record, Dialect::query_block, Dialect::single,
                                    Dialect::single_ok,   Dialect::hz,          Dialect::mhz_write_refused,
                                    Dialect::writes_unanswered};
        for (Which w : flows)
            for (Dialect d : dialects)
                for (int latency : {0, 30, 100})
                    for (int ms : {45, 80, 120, 180, 250})
                        for (bool yields : {false, true})
                            QTest::addRow("%s, %s, answers after %d ms, OK %d ms late%s", name_of(w), name_of(d),
                                          latency, ms, yields ? ", after the next reply when that is ready first" : "")
                                << w << d << latency / 1000.0 << ms / 1000.0 << yields;
    }
    void same_as_without_the_late_line()
    {
        QFETCH(Which, which);
        QFETCH(Dialect, dialect);
        QFETCH(double, latency);
        QFETCH(double, gap);
        QFETCH(bool, yields);
        compare_outcomes(run_in_process(which, dialect, latency, gap, yields),
                         run_in_process(which, dialect, latency, std::nullopt));
    }
};

QTEST_GUILESS_MAIN(TstLateLines)
#include "tst_late_lines.moc"
