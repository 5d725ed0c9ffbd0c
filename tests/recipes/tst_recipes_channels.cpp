// Channels, distance modes and the air-rate estimate.

#include "channels.h"
#include "record_text.h"
#include "value_error.h"

#include <QtTest>
#include <cmath>
#include <functional>

using namespace tavimor;
using recipe_tests::failure_of;

// Pins the numbers and display texts behind the radio presets: channel pairs, distance modes, and
// the air rate computed from spreading, bandwidth and coding codes. Qt Test runs a slot once per
// row of its matching _data slot, and QFETCH finds values by column name and type, so the two must
// change together. Refusals go through failure_of, which turns a thrown ValueError into its
// message and a normal return into an empty text. The distance labels embed the same rate estimate
// as a whole number, so a change to the formula shows up in distModes as well as in airBaud.
class TestChannels : public QObject {
    Q_OBJECT

private slots:
    void channels_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("label");

        // Both frequencies climb by 1 MHz per channel and stay 3 MHz apart: channel 2 is 919 + 2 =
        // 921 and 922 + 2 = 924.
        QTest::newRow("1") << 1 << 920 << 923 << "頻道 1（920 / 923 MHz）";
        QTest::newRow("2") << 2 << 921 << 924 << "頻道 2（921 / 924 MHz）";
        QTest::newRow("3") << 3 << 922 << 925 << "頻道 3（922 / 925 MHz）";
    }

    void channels()
    {
        QFETCH(int, channel);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QString, label);

        const ChannelPair c = channel_freqs(channel);
        QCOMPARE(c.first, first);
        QCOMPARE(c.second, second);
        QCOMPARE(channel_label(channel), label);

        // The list counts from 0 while channels count from 1, so channel 3 is all[2]. A failed
        // QCOMPARE leaves the slot, which keeps the indexing below from running on a list that is
        // too short.
        const std::vector<ChannelPair> all = band_channels();
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[size_t(channel - 1)].first, first);
        QCOMPARE(all[size_t(channel - 1)].second, second);
    }

    void channelOutOfRange_data()
    {
        QTest::addColumn<int>("channel");
        QTest::newRow("0") << 0;
        QTest::newRow("4") << 4;
        QTest::newRow("-1") << -1;
    }

    void channelOutOfRange()
    {
        QFETCH(int, channel);
        const QString message = QStringLiteral("頻道需在 1~3");
        // The expected message is not empty, so a call that returns normally fails the comparison
        // too.
        QCOMPARE(failure_of([&] { (void)channel_freqs(channel); }), message);
        QCOMPARE(failure_of([&] { (void)channel_label(channel); }), message);
    }

    void distModes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("spft");
        QTest::addColumn<QString>("label");

        // Rates by hand: 7 x 4/6 x 500000 / 128 = 18229.17; 9 x 4/6 x 500000 / 512 = 5859.375;
        // 12 x 4/6 x 500000 / 4096 = 976.5625.
        QTest::newRow("std") << "std" << "標準（速度快，一般距離）" << 7
                             << "標準（速度快，一般距離），空中速率約 18229 bps";
        QTest::newRow("far") << "far" << "加強（距離較遠，速度中等）" << 9
                             << "加強（距離較遠，速度中等），空中速率約 5859 bps";
        QTest::newRow("xfar") << "xfar" << "超遠（距離最遠，速度很慢）" << 12
                              << "超遠（距離最遠，速度很慢），空中速率約 977 bps";
    }

    void distModes()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(int, spft);
        QFETCH(QString, label);

        const DistMode m = dist_mode(key);
        QCOMPARE(m.key, key);
        QCOMPARE(m.name, name);
        QCOMPARE(m.spft, spft);

        // The three modes share band 9 (500 kHz) and cdrt 2 (4/6). Range is bought with a higher
        // spft alone, which takes the rate from about 18229 down to 977 bps.
        const AirCodes rf = dist_rf(key);
        QCOMPARE(rf.band, 9);
        QCOMPARE(rf.spft, spft);
        QCOMPARE(rf.cdrt, 2);

        QCOMPARE(dist_label(key), label);
    }

    void distModeOrder()
    {
        QStringList keys;
        for (const DistMode &m : DIST_MODES())
            keys << m.key;
        // The comparison covers order and count, so a mode that is added or moved must be changed
        // here as well.
        QCOMPARE(keys, QStringList({"std", "far", "xfar"}));
    }

    void unknownDistMode_data()
    {
        QTest::addColumn<QString>("key");
        // Keys must match exactly, with no case folding or trimming. For the empty key the message
        // is the bare prefix, which still differs from the empty text of a call that did not
        // throw.
        QTest::newRow("upper case") << "STD";
        QTest::newRow("trailing blank") << "std ";
        QTest::newRow("empty") << "";
        QTest::newRow("other word") << "near";
    }

    void unknownDistMode()
    {
        QFETCH(QString, key);
        const QString message = QStringLiteral("未知距離模式：") + key;
        QCOMPARE(failure_of([&] { (void)dist_mode(key); }), message);
        QCOMPARE(failure_of([&] { (void)dist_rf(key); }), message);
        QCOMPARE(failure_of([&] { (void)dist_label(key); }), message);
    }

    void airBaud_data()
    {
        QTest::addColumn<int>("spft");
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("cdrt");
        QTest::addColumn<double>("raw");
        QTest::addColumn<qlonglong>("shown");

        // SF x 4/(4+cdrt) x bandwidth in Hz / 2^SF, worked out by hand.
        QTest::newRow("SF7 500k 4/6") << 7 << 9 << 2 << 14000000.0 / 768 << 18229LL;
        // 8 x 4/8 x 500000 / 256 is exactly 7812.5 in binary, so this is a true tie; rounding half
        // up would give 7813.
        QTest::newRow("SF8 500k 4/8, half down to even") << 8 << 9 << 4 << 7812.5 << 7812LL;
        QTest::newRow("SF6 500k 4/8, half up to even") << 6 << 9 << 4 << 23437.5 << 23438LL;
        QTest::newRow("SF12 500k 4/6") << 12 << 9 << 2 << 976.5625 << 977LL;
        QTest::newRow("SF12 7.8k 4/5") << 12 << 0 << 1 << 18.28125 << 18LL;
        QTest::newRow("SF10 62.5k 4/7") << 10 << 6 << 3 << 2500000.0 / 7168 << 349LL;
        QTest::newRow("SF9 125k 4/5") << 9 << 7 << 1 << 1757.8125 << 1758LL;
        // cdrt 5 stands for 4/9. The estimate still works it out, although validate_params refuses
        // a cdrt above 4.
        QTest::newRow("SF7 10.4k 4/9") << 7 << 1 << 5 << 7 * 4.0 / 9 * 10400 / 128 << 253LL;
    }

    void airBaud()
    {
        QFETCH(int, spft);
        QFETCH(int, band);
        QFETCH(int, cdrt);
        QFETCH(double, raw);
        QFETCH(qlonglong, shown);

        const double rate = air_baud(spft, band, cdrt);
        // The tolerance is relative, so a slow rate near 18 is held as tightly as one near 23438.
        // On failure the rate is printed with 17 digits, enough to identify the exact double.
        QVERIFY2(std::fabs(rate - raw) <= 1e-9 * raw, qPrintable(QString::number(rate, 'g', 17)));
        QCOMPARE(round_half_even(rate), shown);
    }

    // A band code past the table or a coding-rate code of -4 has no rate; it must not index past
    // the table or divide by zero.
    void airBaudOutsideTable_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("cdrt");
        QTest::newRow("band 10") << 10 << 2;
        QTest::newRow("band -1") << -1 << 2;
        QTest::newRow("cdrt -4") << 9 << -4;
    }

    void airBaudOutsideTable()
    {
        QFETCH(int, band);
        QFETCH(int, cdrt);
        // NaN is unequal even to itself, so it needs isnan rather than a comparison. The spreading
        // factor 7 is a valid one, which leaves the row's band or cdrt as the cause.
        QVERIFY(std::isnan(air_baud(7, band, cdrt)));
    }

    void roundHalfEven_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qlonglong>("rounded");

        // The LL suffix gives the literal the column's qlonglong type; a plain int would fail Qt
        // Test's type check.
        QTest::newRow("0.5") << 0.5 << 0LL;
        QTest::newRow("1.5") << 1.5 << 2LL;
        QTest::newRow("2.5") << 2.5 << 2LL;
        QTest::newRow("3.5") << 3.5 << 4LL;
        QTest::newRow("2.4999") << 2.4999 << 2LL;
        QTest::newRow("2.5001") << 2.5001 << 3LL;
        // Ties below zero go to the even neighbour as well: -2.5 gives -2, where rounding away
        // from zero would give -3.
        QTest::newRow("-0.5") << -0.5 << 0LL;
        QTest::newRow("-1.5") << -1.5 << -2LL;
        QTest::newRow("-2.5") << -2.5 << -2LL;
        QTest::newRow("-2.6") << -2.6 << -3LL;
        QTest::newRow("whole") << 18229.0 << 18229LL;
    }

    void roundHalfEven()
    {
        QFETCH(double, value);
        QFETCH(qlonglong, rounded);
        QCOMPARE(round_half_even(value), rounded);
    }
};

// No application object is created for these tests. The .moc include that follows is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestChannels)
#include "tst_recipes_channels.moc"
