// Pairing codes, group passwords and the three deployment plans.

#include "build_settings.h"
#include "plans.h"
#include "record_text.h"
#include "value_error.h"

#include <QtTest>
#include <functional>
#include <map>

using namespace tavimor;
using recipe_tests::failure_of;
using recipe_tests::record;
using recipe_tests::show;

namespace {


// Builds a plan by kind: "p2p", "p2mp", "relay".
Plan make_plan(const QString &kind, int channel, int code, const QString &dist, int levels, bool encrypt)
{
    // What matches neither name falls through to the relay plan, so a mistyped kind would run as a
    // relay. The levels argument goes to plan_relay alone; the 1 in the p2p and p2mp rows has no
    // effect.
    if (kind == QLatin1String("p2p"))
        return plan_p2p(channel, code, dist, encrypt);
    if (kind == QLatin1String("p2mp"))
        return plan_p2mp(channel, code, dist, encrypt);
    return plan_relay(channel, code, dist, levels, encrypt);
}

// One node as "key|name|desc|record", the record written out in full by the test's own printer.
QStringList describe(const Plan &plan)
{
    QStringList out;
    // Keeps the plan's node order, so a plan with the right nodes in the wrong order fails the
    // comparison too.
    for (const PlanNode &n : plan)
        out << QStringList{n.key, n.name, n.desc, show(n.params)}.join(QLatin1Char('|'));
    return out;
}

// Builds the expected counterpart of one describe() entry. The key=value text is parsed by
// record() and printed again by show(), so both sides of the comparison have the same layout.
QString node(const QString &key, const QString &name, const QString &desc, const QString &params)
{
    return QStringList{key, name, desc, show(record(params))}.join(QLatin1Char('|'));
}

} // namespace

// Qt Test calls each private slot as a test and runs it once per row of the slot with the same
// name plus _data. QFETCH finds a column by name and type, so a renamed or retyped column has to
// change in both slots.
class TestPlans : public QObject {
    Q_OBJECT

private slots:
    void pairIds_data()
    {
        // The code is written in lower-case hexadecimal, padded to four digits for addr and to two
        // for ntid. For example 58 = 3 × 16 + 10 gives 003a and 3a.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("ntid");

        QTest::newRow("1") << 1 << "0001" << "01";
        QTest::newRow("10, lower-case letter") << 10 << "000a" << "0a";
        QTest::newRow("15") << 15 << "000f" << "0f";
        QTest::newRow("16") << 16 << "0010" << "10";
        QTest::newRow("58") << 58 << "003a" << "3a";
        // 80 is the highest pairing code, so 50 is the highest ntid a plain pair can have.
        QTest::newRow("80") << 80 << "0050" << "50";
    }

    void pairIds()
    {
        QFETCH(int, code);
        QFETCH(QString, addr);
        QFETCH(QString, ntid);
        QCOMPARE(pair_addr(code), addr);
        QCOMPARE(pair_ntid(code), ntid);
    }

    void relaySegIds_data()
    {
        // Each code owns three consecutive IDs starting at 81 + 3 × (code - 1), in hexadecimal.
        // Code 1 starts at 81 = 51, right above the highest plain ntid of 50, so relay groups and
        // plain pairs share no ID.
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("1") << 1 << QStringList{"51", "52", "53"};
        QTest::newRow("2") << 2 << QStringList{"54", "55", "56"};
        QTest::newRow("5, letters") << 5 << QStringList{"5d", "5e", "5f"};
        // 81 + 3 × 57 = 252, so the IDs are fc, fd and fe. Code 59 would start at 255 and its next
        // ID, 256, no longer fits two hexadecimal digits; hence the lower limit for relays.
        QTest::newRow("58, highest") << 58 << QStringList{"fc", "fd", "fe"};
    }

    void relaySegIds()
    {
        QFETCH(int, code);
        QFETCH(QStringList, ids);
        const auto seg = relay_seg_ids(code);
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between the macro's arguments.
        QCOMPARE((QStringList{seg[0], seg[1], seg[2]}), ids);
    }

    void codeOutOfRange_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // Two limits apply to relay segments: a code outside 1 to 80 gets the general message, and
        // one from 59 to 80 gets the relay message. The other three functions know the general
        // limit alone.
        const QString general = QStringLiteral("配對碼需在 1~80");
        const QString relay = QStringLiteral("中繼情境配對碼需在 1~58");
        QTest::newRow("addr 0") << "addr" << 0 << general;
        QTest::newRow("addr 81") << "addr" << 81 << general;
        QTest::newRow("ntid 81") << "ntid" << 81 << general;
        QTest::newRow("ntid -1") << "ntid" << -1 << general;
        QTest::newRow("password 0") << "password" << 0 << general;
        QTest::newRow("password 81") << "password" << 81 << general;
        QTest::newRow("segments 0") << "segments" << 0 << general;
        QTest::newRow("segments 59") << "segments" << 59 << relay;
        QTest::newRow("segments 80") << "segments" << 80 << relay;
        QTest::newRow("segments 81, general test first") << "segments" << 81 << general;
    }

    void codeOutOfRange()
    {
        QFETCH(QString, function);
        QFETCH(int, code);
        QFETCH(QString, message);

        // Maps the function column to a call. The results are thrown away because the error text
        // is what counts, and a name missing from the map makes at() throw.
        const std::map<QString, std::function<void()>> calls = {
            {"addr", [=] { (void)pair_addr(code); }},
            {"ntid", [=] { (void)pair_ntid(code); }},
            {"password", [=] { (void)pair_password(code); }},
            {"segments", [=] { (void)relay_seg_ids(code); }},
        };
        QCOMPARE(failure_of(calls.at(function)), message);
    }

    // Expected passwords worked out once with sha256sum, away from this code. Modules configured by
    // an earlier installation hold exactly these: a change to the derivation strands them all.
    void password_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");

        // The derivation is tested with two fixed prefixes passed in directly, so these rows hold
        // whatever prefix the build was given.
        const QByteArray shipped("TavimorGroup1:");
        const QByteArray other("FieldLink2026:");
        QTest::newRow("shipped prefix, 1") << shipped << 1 << "79788105";
        QTest::newRow("shipped prefix, 7 (hashed as 7, not 07)") << shipped << 7 << "d36de1d8";
        QTest::newRow("shipped prefix, 80") << shipped << 80 << "6b08874e";
        QTest::newRow("other prefix, 1") << other << 1 << "f4fb0a9b";
        QTest::newRow("other prefix, 7") << other << 7 << "f003cb8b";
        QTest::newRow("other prefix, 80") << other << 80 << "f979f764";
    }

    void password()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(int, code);
        QFETCH(QString, expected);

        QCOMPARE(detail::group_password(prefix, code), expected);

        // The length is passed explicitly, so a zero byte would not cut the prefix short.
        const QByteArray built(build::PAIR_PW_PREFIX_BYTES, sizeof build::PAIR_PW_PREFIX_BYTES);
        // The literal password applies to pair_password() when the build uses this row's prefix.
        // The two prefixes differ, so at least three of the six rows take the other branch in any
        // build.
        if (built == prefix)
            QCOMPARE(pair_password(code), expected);
        else // a build with its own prefix: the same derivation over that prefix
            QCOMPARE(pair_password(code), detail::group_password(built, code));
    }

    void plans_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("dist");
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QStringList>("nodes");

        // The fields shared by all nodes of a plan; rows append the rest, so the trailing space
        // must stay. The distance mode sets spft (std 7, far 9, xfar 12) and encryption sets uspw.
        const QString std7 = QStringLiteral("buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=1 uspw=0 ");
        const QString far_enc = QStringLiteral("buad=3 uamf=2 rapw=20 band=9 spft=9 cdrt=2 usad=1 uspw=1 ");
        const QString xfar_enc = QStringLiteral("buad=3 uamf=2 rapw=20 band=9 spft=12 cdrt=2 usad=1 uspw=1 ");
        const QString xfar = QStringLiteral("buad=3 uamf=2 rapw=20 band=9 spft=12 cdrt=2 usad=1 uspw=0 ");

        // Channel 1 is the pair 920 / 923. A sends on the lower frequency and B on the higher,
        // each listening where the other sends, while addr and ntid are the same on both.
        QTest::newRow("one-to-one, channel 1, code 5, std")
            << "p2p" << 1 << 5 << "std" << 1 << false
            << QStringList{
                   node("A", "A 台", "接甲地設備", std7 + "tfrq=920 rfrq=923 addr=0005 ntid=05 rely=0"),
                   node("B", "B 台", "接乙地設備", std7 + "tfrq=923 rfrq=920 addr=0005 ntid=05 rely=0"),
               };
        // Channel 3 is 922 / 925 and code 80 is hexadecimal 50. All receivers share the single S
        // record, so the plan has two nodes however many receivers are deployed.
        QTest::newRow("one-to-many, channel 3, code 80, xfar, encrypted")
            << "p2mp" << 3 << 80 << "xfar" << 1 << true
            << QStringList{
                   node("M", "主機（發送台）", "接主控設備，1 台",
                        xfar_enc + "tfrq=922 rfrq=925 addr=0050 ntid=50 rely=0"),
                   node("S", "接收台", "同設定可多台（設備站號需錯開）",
                        xfar_enc + "tfrq=925 rfrq=922 addr=0050 ntid=50 rely=0"),
               };
        // The relay's addr joins the segment IDs of its two neighbours: 51 and 52 give 5152. A
        // sends on 920, R1 hears it and repeats on 923, where B listens. B therefore has the same
        // frequencies as A, and the third ID, 53, stays unused.
        QTest::newRow("relay, one level, channel 1, code 1, std")
            << "relay" << 1 << 1 << "std" << 1 << false
            << QStringList{
                   node("A", "A 台（甲地）", "接甲地設備", std7 + "tfrq=920 rfrq=923 addr=0001 ntid=51 rely=0"),
                   node("R1", "中繼台", "放在中間，只接電源", std7 + "tfrq=923 rfrq=920 addr=5152 ntid=00 rely=1"),
                   node("B", "B 台（乙地）", "接乙地設備", std7 + "tfrq=920 rfrq=923 addr=0001 ntid=52 rely=0"),
               };
        // Each relay swaps the frequencies again: A sends on 921, R1 on 924, R2 on 921. B must now
        // listen on 921, the reverse of A, unlike with one relay. R1 joins IDs 51 and 52, R2 joins
        // 52 and 53.
        QTest::newRow("relay, two levels, channel 2, code 1, far, encrypted")
            << "relay" << 2 << 1 << "far" << 2 << true
            << QStringList{
                   node("A", "A 台（甲地）", "接甲地設備", far_enc + "tfrq=921 rfrq=924 addr=0001 ntid=51 rely=0"),
                   node("R1", "中繼台 1", "靠甲地那台，只接電源",
                        far_enc + "tfrq=924 rfrq=921 addr=5152 ntid=00 rely=1"),
                   node("R2", "中繼台 2", "靠乙地那台，只接電源",
                        far_enc + "tfrq=921 rfrq=924 addr=5253 ntid=00 rely=1"),
                   node("B", "B 台（乙地）", "接乙地設備", far_enc + "tfrq=924 rfrq=921 addr=0001 ntid=53 rely=0"),
               };
        // The upper limits together: channel 3 and relay code 58. The ends keep the code itself in
        // addr (003a), while the segment IDs fc to fe go into ntid and the relays' addr.
        QTest::newRow("relay, two levels, channel 3, code 58, xfar")
            << "relay" << 3 << 58 << "xfar" << 2 << false
            << QStringList{
                   node("A", "A 台（甲地）", "接甲地設備", xfar + "tfrq=922 rfrq=925 addr=003a ntid=fc rely=0"),
                   node("R1", "中繼台 1", "靠甲地那台，只接電源", xfar + "tfrq=925 rfrq=922 addr=fcfd ntid=00 rely=1"),
                   node("R2", "中繼台 2", "靠乙地那台，只接電源", xfar + "tfrq=922 rfrq=925 addr=fdfe ntid=00 rely=1"),
                   node("B", "B 台（乙地）", "接乙地設備", xfar + "tfrq=925 rfrq=922 addr=003a ntid=fe rely=0"),
               };
    }

    // Every node's record in full; every plan's records must also pass validation.
    void plans()
    {
        QFETCH(QString, kind);
        QFETCH(int, channel);
        QFETCH(int, code);
        QFETCH(QString, dist);
        QFETCH(int, levels);
        QFETCH(bool, encrypt);
        QFETCH(QStringList, nodes);

        const Plan plan = make_plan(kind, channel, code, dist, levels, encrypt);
        QCOMPARE(describe(plan), nodes);
        // An empty text from failure_of() means that validate_params() raised no error.
        for (const PlanNode &n : plan)
            QCOMPARE(failure_of([&] { validate_params(n.params); }), QString());
    }

    void planFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("dist");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("message");

        // In this slot channel and levels are the names of expected messages, not of input values.
        const QString channel = QStringLiteral("頻道需在 1~3");
        const QString general = QStringLiteral("配對碼需在 1~80");
        const QString relay = QStringLiteral("中繼情境配對碼需在 1~58");
        const QString levels = QStringLiteral("中繼台數僅支援 1 或 2");

        // Channel, then distance mode, then pairing code; a relay plan tests the levels first.
        QTest::newRow("p2p channel 4 before code 0") << "p2p" << 4 << 0 << "nope" << 1 << channel;
        QTest::newRow("p2p channel 0") << "p2p" << 0 << 5 << "std" << 1 << channel;
        QTest::newRow("p2p distance before code") << "p2p" << 1 << 0 << "nope" << 1 << "未知距離模式：nope";
        QTest::newRow("p2p code 81") << "p2p" << 1 << 81 << "std" << 1 << general;
        // Code 0 is wrong as well, so this row also fixes that the channel is tested first.
        QTest::newRow("p2mp channel 4") << "p2mp" << 4 << 0 << "std" << 1 << channel;
        // Mode names are case-sensitive, and the message quotes the rejected name as it was given.
        QTest::newRow("p2mp distance Far") << "p2mp" << 2 << 0 << "Far" << 1 << "未知距離模式：Far";
        QTest::newRow("p2mp code 0") << "p2mp" << 2 << 0 << "far" << 1 << general;
        // Every argument is wrong here, and the levels message must win.
        QTest::newRow("relay levels 3 before all") << "relay" << 4 << 0 << "nope" << 3 << levels;
        QTest::newRow("relay levels 0") << "relay" << 1 << 1 << "std" << 0 << levels;
        QTest::newRow("relay channel before code 59") << "relay" << 4 << 59 << "std" << 1 << channel;
        // Levels 2 is valid, so the test gets as far as the distance; the relay code limit comes
        // after it.
        QTest::newRow("relay distance before code 59") << "relay" << 1 << 59 << "nope" << 2 << "未知距離模式：nope";
        QTest::newRow("relay code 59") << "relay" << 1 << 59 << "std" << 2 << relay;
        // 81 breaks both code limits and must get the general message, as in relay_seg_ids().
        QTest::newRow("relay code 81") << "relay" << 1 << 81 << "std" << 1 << general;
        QTest::newRow("relay code 0") << "relay" << 1 << 0 << "std" << 1 << general;
    }

    void planFailures()
    {
        QFETCH(QString, kind);
        QFETCH(int, channel);
        QFETCH(int, code);
        QFETCH(QString, dist);
        QFETCH(int, levels);
        QFETCH(QString, message);
        // Encryption stays off because no expected failure depends on it.
        QCOMPARE(failure_of([&] { (void)make_plan(kind, channel, code, dist, levels, false); }), message);
    }
};

// Runs the tests without creating an application object. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestPlans)
#include "tst_recipes_plans.moc"
