// The simulated air: who hears a module in normal mode, by the settings of both, how long a frame
// takes, what a relay sends on, what a lossy receiver misses, and an air shared by two airs
// through a folder (as two tavimor-sim processes share one).

#include "channels.h"
#include "clock.h"
#include "module_fixture.h"
#include "plans.h"
#include "sim_air.h"
#include "sim_module.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cmath>
#include <memory>

using namespace tavimor;
using tavimor::testing::node;

namespace {

const QByteArray FRAME = "HELLO 01/20 abc\r\n";

// Modules by name on one air, each with its in-process line at its own rate.
struct Field {
    VirtualClock clock;
    sim::Air air{clock};
    std::map<QString, std::unique_ptr<sim::SimModule>> modules;
    std::map<QString, std::unique_ptr<SerialPort>> lines;

    sim::SimModule &add(const QString &name, const ModuleParams &p)
    {
        auto m = std::make_unique<sim::SimModule>(p, 9600);
        air.join(*m);
        lines[name] = sim::open_in_process(*m, 9600, clock);
        return *(modules[name] = std::move(m));
    }
    void send(const QString &name, const QByteArray &bytes) { lines.at(name)->write(bytes); }
    // What came out on `name`'s line within `seconds`.
    QByteArray got(const QString &name, double seconds = 2.0)
    {
        clock.advance(seconds);
        SerialPort &line = *lines.at(name);
        return line.read(line.bytes_waiting());
    }
};


// A copy of `p` with one setting changed, named as the rows name it.
ModuleParams changed(ModuleParams p, const QString &what)
{
    if (what == "channel") {
        p.tfrq = *p.tfrq + 1;
        p.rfrq = *p.rfrq + 1;
    } else if (what == "code") {
        p.addr = pair_addr(9);
        p.ntid = pair_ntid(9);
    } else if (what == "distance") {
        p.spft = 9;
    } else if (what == "encrypted") {
        p.uspw = 1;
    } else if (what == "filter off") {
        p.usad = 0;
        p.addr = QStringLiteral("0102");
        p.ntid = QStringLiteral("00");
    } else if (!what.isEmpty()) {
        qFatal("unknown change %s", qPrintable(what));
    }
    return p;
}

} // namespace

class TstSimAir : public QObject {
    Q_OBJECT

private slots:
    // One sender, one receiver: the receiver hears only what its settings match.
    void who_hears_data()
    {
        QTest::addColumn<QString>("kind"); // the plan the two modules come from
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("receiver_change");
        QTest::addColumn<bool>("heard");

        QTest::newRow("one-to-one A to B") << "p2p" << "A" << "B" << "" << true;
        QTest::newRow("one-to-one B to A") << "p2p" << "B" << "A" << "" << true;
        QTest::newRow("receiver on another channel") << "p2p" << "A" << "B" << "channel" << false;
        QTest::newRow("receiver of another pairing code") << "p2p" << "A" << "B" << "code" << false;
        QTest::newRow("receiver on another distance") << "p2p" << "A" << "B" << "distance" << false;
        QTest::newRow("encryption at the receiver only") << "p2p" << "A" << "B" << "encrypted" << false;
        QTest::newRow("receiver without address filtering hears any address")
            << "p2p" << "A" << "B" << "filter off" << true;
        QTest::newRow("the same side does not hear itself") << "p2p" << "A" << "A" << "" << false;
        QTest::newRow("master to receiver") << "p2mp" << "M" << "S" << "" << true;
    }
    void who_hears()
    {
        QFETCH(QString, kind);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, receiver_change);
        QFETCH(bool, heard);
        const Plan plan = kind == "p2p" ? plan_p2p(1, 5, "std") : plan_p2mp(1, 5, "std");
        Field f;
        f.add("tx", node(plan, from));
        f.add("rx", changed(node(plan, to), receiver_change));
        f.send("tx", FRAME);
        QCOMPARE(f.got("rx"), heard ? FRAME : QByteArray());
        QCOMPARE(f.modules["rx"]->air_heard(), heard ? 1 : 0);
    }

    // With encryption on at both ends the radio passwords must agree.
    void passwords()
    {
        const Plan plan = plan_p2p(2, 7, "far", true);
        Field f;
        sim::SimModule &a = f.add("A", node(plan, "A"));
        sim::SimModule &b = f.add("B", node(plan, "B"));
        a.set_password(pair_password(7));
        b.set_password(pair_password(8));
        f.send("A", FRAME);
        QCOMPARE(f.got("B"), QByteArray());
        b.set_password(pair_password(7));
        f.send("A", FRAME);
        QCOMPARE(f.got("B"), FRAME);
    }

    // A module that cannot take a frame: in setup mode, taken off its adapter, on a pulled adapter.
    void receiver_away_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("setup mode") << "setup";
        QTest::newRow("taken off the adapter") << "away";
        QTest::newRow("adapter pulled") << "pulled";
    }
    void receiver_away()
    {
        QFETCH(QString, state);
        const Plan plan = plan_p2p(1, 3, "std");
        Field f;
        f.add("A", node(plan, "A"));
        sim::SimModule &b = f.add("B", node(plan, "B"));
        if (state == "setup")
            b.set_command_mode(true);
        else if (state == "away")
            b.take_away();
        else
            b.unplug();
        f.send("A", FRAME);
        f.clock.advance(2.0);
        QCOMPARE(b.air_heard(), 0);
        if (state == "pulled")
            return; // its line is gone
        // Nor does it send what it is given: in setup mode it takes it as commands.
        f.send("B", FRAME);
        QCOMPARE(f.got("A"), QByteArray());
    }

    // The frame comes out at the receiver once its air time has passed: the serial time of the
    // sender's line, the gap that ends a frame, the frame on the air at the mode's air rate, and
    // the receiver's own serial time.
    void air_time_data()
    {
        QTest::addColumn<QString>("distance");
        for (const DistMode &m : DIST_MODES())
            QTest::newRow(qPrintable(m.key)) << m.key;
    }
    void air_time()
    {
        QFETCH(QString, distance);
        const Plan plan = plan_p2p(1, 2, distance);
        Field f;
        f.add("A", node(plan, "A"));
        f.add("B", node(plan, "B"));
        const ModuleParams a = node(plan, "A");
        const double byte = 10.0 / 9600;
        const double on_air = sim::air_seconds(static_cast<int>(FRAME.size()), *a.spft, *a.band, *a.cdrt);
        QVERIFY(std::abs(on_air - FRAME.size() * 8.0 / air_baud(*a.spft, *a.band, *a.cdrt)) < 1e-12);
        const double last_byte = FRAME.size() * byte + sim::FRAME_GAP_BYTES * byte + on_air + FRAME.size() * byte;
        f.send("A", FRAME);
        f.clock.advance(last_byte - 0.001);
        SerialPort &b = *f.lines["B"];
        QCOMPARE(b.read(b.bytes_waiting()).size(), FRAME.size() - 1); // the last byte is still on its way
        f.clock.advance(0.002);
        QCOMPARE(b.read(b.bytes_waiting()), QByteArrayLiteral("\n"));
    }

    // The relay plans' chains carry a frame end to end, both ways, only with every relay on.
    void relay_chain_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<QStringList>("relays_on"); // relays powered
        QTest::addColumn<bool>("heard");
        QTest::addColumn<int>("frames"); // on the air, both ways: each relay that hears sends on once
        QTest::newRow("one relay") << 1 << QStringList{"R1"} << true << 4;
        QTest::newRow("one relay missing") << 1 << QStringList{} << false << 2;
        QTest::newRow("two relays") << 2 << QStringList{"R1", "R2"} << true << 6;
        QTest::newRow("second of two relays missing") << 2 << QStringList{"R1"} << false << 3;
        QTest::newRow("first of two relays missing") << 2 << QStringList{"R2"} << false << 3;
    }
    void relay_chain()
    {
        QFETCH(int, levels);
        QFETCH(QStringList, relays_on);
        QFETCH(bool, heard);
        QFETCH(int, frames);
        const Plan plan = plan_relay(3, 4, "std", levels);
        Field f;
        f.add("A", node(plan, "A"));
        f.add("B", node(plan, "B"));
        for (const QString &r : relays_on)
            f.add(r, node(plan, r));
        f.send("A", FRAME);
        QCOMPARE(f.got("B"), heard ? FRAME : QByteArray());
        QCOMPARE(f.got("A"), QByteArray()); // nothing comes back to the sender
        f.send("B", FRAME);
        QCOMPARE(f.got("A"), heard ? FRAME : QByteArray());
        QCOMPARE(f.got("B"), QByteArray());
        // No frame goes round the chain for ever, nor back the way it came.
        QCOMPARE(f.air.frames_sent(), frames);
    }

    // Every receiver of a one-to-many group hears the master; a receiver's reply reaches the
    // master only.
    void one_to_many()
    {
        const Plan plan = plan_p2mp(2, 11, "std");
        Field f;
        f.add("M", node(plan, "M"));
        f.add("S1", node(plan, "S"));
        f.add("S2", node(plan, "S"));
        f.send("M", FRAME);
        f.clock.advance(1.0);
        QCOMPARE(f.got("S1", 0), FRAME);
        QCOMPARE(f.got("S2", 0), FRAME);
        f.send("S1", FRAME);
        f.clock.advance(1.0);
        QCOMPARE(f.got("M", 0), FRAME);
        QCOMPARE(f.got("S2", 0), QByteArray());
    }

    // A lossy receiver misses about its share, and the frames it reports missed are exactly the
    // ones that did not come out.
    void loss()
    {
        const Plan plan = plan_p2p(1, 1, "std");
        Field f;
        f.add("A", node(plan, "A"));
        sim::SimModule &b = f.add("B", node(plan, "B"));
        b.behaviour().air_loss = 0.3;
        b.behaviour().air_seed = 7;
        constexpr int N = 200;
        QByteArray all;
        for (int i = 0; i < N; ++i) {
            f.send("A", FRAME);
            all += f.got("B", 0.1);
        }
        QCOMPARE(b.air_heard() + b.air_lost(), N);
        QCOMPARE(all.count(FRAME), b.air_heard());
        QVERIFY2(b.air_lost() > N / 5 && b.air_lost() < N * 2 / 5, qPrintable(QString::number(b.air_lost())));
    }

    // Setup mode entered while a frame is still in the air: it never comes out.
    void setup_mode_drops_what_is_still_in_the_air()
    {
        const Plan plan = plan_p2p(1, 3, "xfar");
        Field f;
        f.add("A", node(plan, "A"));
        sim::SimModule &b = f.add("B", node(plan, "B"));
        f.send("A", FRAME);
        f.clock.advance(0.05);
        f.send("B", "+++");
        QVERIFY(b.in_command_mode());
        QCOMPARE(f.got("B"), QByteArrayLiteral("Entered setup mode\r\n"));
    }

    // A host at another rate than the receiver's sees noise of the frame's length.
    void wrong_rate_at_the_receiver()
    {
        const Plan plan = plan_p2p(1, 3, "std");
        Field f;
        f.add("A", node(plan, "A"));
        sim::SimModule &b = f.add("B", node(plan, "B"));
        auto line = sim::open_in_process(b, 19200, f.clock);
        f.send("A", FRAME);
        f.clock.advance(1.0);
        const QByteArray got = line->read(line->bytes_waiting());
        QCOMPARE(got.size(), FRAME.size());
        QVERIFY(!got.contains("HELLO"));
    }

    // Two airs that name the same folder are one: what a module on one sends, a module on the
    // other hears (on real time, as two processes do).
    void shared_through_a_folder()
    {
#ifdef _WIN32
        QSKIP("a shared air needs Unix sockets");
#endif
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::Air one(monotonic_clock());
        sim::Air two(monotonic_clock());
        QString why;
        QVERIFY2(one.share_through(dir.path(), &why), qPrintable(why));
        QVERIFY2(two.share_through(dir.path(), &why), qPrintable(why));
        const Plan plan = plan_relay(1, 2, "std", 1);
        sim::SimModule a(node(plan, "A"), 9600), r(node(plan, "R1"), 9600), b(node(plan, "B"), 9600);
        one.join(a);
        two.join(r); // the relay in the other process
        one.join(b);
        auto from = sim::open_in_process(a, 9600, monotonic_clock());
        auto to = sim::open_in_process(b, 9600, monotonic_clock());
        from->write(FRAME);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains('\n') && t.elapsed() < 5000) {
            QThread::msleep(10);
            got += to->read(to->bytes_waiting());
        }
        QCOMPARE(got, FRAME);
        QCOMPARE(r.air_heard(), 1);
    }
};

QTEST_GUILESS_MAIN(TstSimAir)
#include "tst_sim_air.moc"
