// What the flows keep per port: each port's preferred rate is its own, and the remembered radio
// passwords are shared by every port and safe to use from several threads at once.

#include "flow_fixture.h"
#include "flows.h"
#include "plans.h"
#include "port_state.h"
#include "sim_module.h"

#include <QSet>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString OTHER = QStringLiteral("COM8");

// Checks the cache's shape as one reader sees it: at most eight, no duplicates, nothing foreign.
bool well_formed(const QStringList &list, const QSet<QString> &known)
{
    if (list.size() > PasswordCache::MAX)
        return false;
    QSet<QString> seen;
    for (const QString &pw : list) {
        if (seen.contains(pw) || !known.contains(pw))
            return false;
        seen.insert(pw);
    }
    return true;
}

} // namespace

class TstPortState : public QObject, private FlowSuite {
    Q_OBJECT

private slots:
    void init() { reset_state(); }

    void one_state_per_port()
    {
        PortStates ports;
        const std::shared_ptr<PortState> one = ports.of(PORT);
        QCOMPARE(ports.of(PORT), one);
        QCOMPARE(ports.of(QStringLiteral(" COM7 ")), one); // the name as the selector gives it
        const std::shared_ptr<PortState> other = ports.of(OTHER);
        QVERIFY(other != one);
        QVERIFY(!one->preferred_baud());
        // Different ports, one password cache.
        QCOMPARE(&one->passwords(), &other->passwords());
        QCOMPARE(&one->passwords(), &ports.passwords());
        // A state made alone has a cache of its own.
        QVERIFY(&PortState().passwords() != &one->passwords());
    }

    // Flows on one port, as the runner hands them their port's state: the rate found or set there
    // is that port's, and the other port keeps its own.
    void a_flow_leaves_the_other_ports_rate_alone()
    {
        ModuleParams at_115200 = distinct_params();
        at_115200.buad = *baud_code(115200);
        sim::SimModule first(at_115200, 115200);
        sim::SimModule second(with_rate_code(DEFAULTS(), *baud_code(19200)), 19200);
        sim::SimPorts sims({{PORT, &first}, {OTHER, &second}}, *m_clock);
        PortStates ports(sims.access());
        const auto run = [&](FlowKind kind, const QString &port, std::optional<int> baud = std::nullopt) {
            FlowArgs args;
            args.port = port;
            args.state = ports.of(port);
            args.baud = baud;
            Recorder rec(*m_clock);
            (void)flow_for(kind).fn(args, rec.sink(), nullptr);
            return rec.lines;
        };

        run(FlowKind::read, PORT);
        QCOMPARE(ports.of(PORT)->preferred_baud(), std::optional<int>(115200));
        QVERIFY(!ports.of(OTHER)->preferred_baud());

        // The other port's module is found from the usual order, then set to 38400.
        const QStringList other_lines = run(FlowKind::baud, OTHER, 38400);
        QCOMPARE(other_lines.value(0), QStringLiteral("嘗試連線 COM8 @ 9600…"));
        QCOMPARE(ports.of(OTHER)->preferred_baud(), std::optional<int>(38400));
        QCOMPARE(ports.of(PORT)->preferred_baud(), std::optional<int>(115200));

        // Each port's next scan starts at its own module's rate.
        QCOMPARE(run(FlowKind::read, PORT).value(0), QStringLiteral("嘗試連線 COM7 @ 115200…"));
        QCOMPARE(run(FlowKind::read, OTHER).value(0), QStringLiteral("嘗試連線 COM8 @ 38400…"));
    }

    // Two ports' flows remember and read passwords at the same moment, each through its own
    // state: every reader sees a whole list, and the list ends whole.
    void password_cache_from_two_threads()
    {
        PortStates ports;
        const std::shared_ptr<PortState> states[2] = {ports.of(PORT), ports.of(OTHER)};
        QStringList all;
        for (int code = PAIR_MIN; code <= PAIR_MAX; ++code)
            all << pair_password(code);
        const QSet<QString> known(all.begin(), all.end());
        constexpr int ROUNDS = 2000;
        std::atomic<int> broken{0};
        std::atomic<bool> go{false};
        const auto work = [&](int which) {
            PasswordCache &cache = states[which]->passwords();
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < ROUNDS; ++i) {
                // The two threads walk the codes in opposite directions, so they keep meeting.
                const int index = which == 0 ? i % all.size() : all.size() - 1 - i % all.size();
                cache.remember(all.at(index));
                if (!well_formed(cache.recent(), known))
                    ++broken;
            }
        };
        std::thread a(work, 0);
        std::thread b(work, 1);
        go = true;
        a.join();
        b.join();
        QCOMPARE(broken.load(), 0);
        const QStringList end = ports.passwords().recent();
        QCOMPARE(end.size(), PasswordCache::MAX);
        QVERIFY(well_formed(end, known));
    }
};

QTEST_GUILESS_MAIN(TstPortState)
#include "tst_port_state.moc"
