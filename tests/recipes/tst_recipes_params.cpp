// Parameter validation and the AT+WRIT encoding.

#include "module_params.h"
#include "record_text.h"
#include "value_error.h"

#include <QtTest>
#include <functional>

using namespace tavimor;
using recipe_tests::failure_of;
using recipe_tests::edit;
using recipe_tests::record;

namespace {

// A set that passes validation; each validation row changes a few keys of it.
const QString VALID = QStringLiteral("tfrq=920 rfrq=920 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 "
                                     "usad=0 uspw=0 addr=0102 ntid=00 rely=0");


} // namespace

// Pins the AT+WRIT text built from a parameter record, the checks that guard it and the frequency
// limits behind them. Each row is a short edit text that record_text.h applies to a complete base
// record: DEFAULTS for the encoding rows, VALID for the validation rows, so changed defaults
// cannot disturb the validation table. The checks form a fixed sequence, and rows that break two
// rules at once hold that order in place. A new rule therefore needs a row for its limits and one
// for its rank.
class TestParams : public QObject {
    Q_OBJECT

private slots:
    void writCommand_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<bool>("hz");
        QTest::addColumn<QString>("command");

        // The hz flag changes just the first two fields, from 920 to 920000000; the other eleven
        // stay the same.
        QTest::newRow("defaults, MHz") << QString() << false
                                       << "AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00,00>";
        QTest::newRow("defaults, Hz") << QString() << true
                                      << "AT+WRIT=<920000000,920000000,03,02,20,09,07,02,00,00,0102,00,00>";
        QTest::newRow("rssi is not written") << "rssi=-70" << false
                                             << "AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00,00>";
        // Numeric codes are padded to two digits, so rapw=5 becomes 05, while addr and ntid are
        // copied as text. The space that ends the first literal matters: without it addr and ntid
        // would merge into one token.
        QTest::newRow("zero-fill and Hz, every field changed")
            << "tfrq=923 rfrq=410 buad=7 uamf=14 rapw=5 band=0 spft=12 cdrt=4 usad=1 uspw=1 addr=fe0a "
               "ntid=5c rely=1"
            << true << "AT+WRIT=<923000000,410000000,07,14,05,00,12,04,01,01,fe0a,5c,01>";
        // 930 MHz is the highest accepted frequency, and 930000000 still fits a 32-bit int.
        QTest::newRow("top of the hardware range in Hz") << "tfrq=930 rfrq=930" << true
                                                         << "AT+WRIT=<930000000,930000000,03,02,20,09,07,02,00,00,0102,00,00>";
    }

    // DEFAULTS itself is the base, so the two default rows also pin its values.
    void writCommand()
    {
        QFETCH(QString, edits);
        QFETCH(bool, hz);
        QFETCH(QString, command);

        const ModuleParams p = edit(DEFAULTS(), edits);
        QCOMPARE(writ_cmd(p, hz), command);
        // Strips the nine-character prefix and the closing bracket, leaving the comma-separated
        // fields. This ties writ_values to writ_cmd, so neither can change its order or padding
        // alone.
        const QString fields = command.mid(QStringLiteral("AT+WRIT=<").size()).chopped(1);
        QCOMPARE(writ_values(p, hz), fields.split(QLatin1Char(',')));
    }

    void mhzIsTheDefaultForm()
    {
        // Calls writ_cmd without its second argument, which the table rows always pass.
        QCOMPARE(writ_cmd(DEFAULTS()), QStringLiteral("AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00,00>"));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("message"); // empty: the set is valid

        // The texts are declared in the order in which the checks run: missing key, frequency,
        // serial codes, power, air codes, address, network ID, then the switches.
        const QString missing_rfrq = QStringLiteral("缺少參數：rfrq");
        const QString hw = QStringLiteral("頻率超出模組硬體範圍 410~930 MHz");
        const QString serial = QStringLiteral("鮑率／通訊格式代碼超出範圍");
        const QString power = QStringLiteral("無線功率超出範圍");
        const QString air = QStringLiteral("空中參數碼超出範圍");
        const QString addr = QStringLiteral("位址需 4 位 16 進位");
        const QString ntid = QStringLiteral("網路 ID 需 2 位 16 進位");

        QTest::newRow("valid") << QString() << QString();

        // Missing keys come first and only the first one in write order is named.
        QTest::newRow("missing rfrq and ntid, all else out of range")
            << "-rfrq -ntid tfrq=1 buad=9 uamf=99 rapw=0 band=10 spft=1 cdrt=0 usad=2 uspw=2 rely=2 addr=XYZ"
            << missing_rfrq;
        QTest::newRow("missing tfrq") << "-tfrq" << "缺少參數：tfrq";
        // rely is the last key in write order, yet its absence still outranks the bad usad before
        // it: presence is settled for the whole record before values are looked at.
        QTest::newRow("missing rely only") << "-rely usad=5" << "缺少參數：rely";
        QTest::newRow("empty record") << "-tfrq -rfrq -buad -uamf -rapw -band -spft -cdrt -usad -uspw -addr "
                                         "-ntid -rely"
                                      << "缺少參數：tfrq";

        QTest::newRow("tfrq 410") << "tfrq=410" << QString();
        QTest::newRow("rfrq 930") << "rfrq=930" << QString();
        // Validation applies the hardware range of 410 to 930 MHz, not the narrower band that
        // in_tw_band tests.
        QTest::newRow("915 and 926, outside the Taiwan band") << "tfrq=915 rfrq=926" << QString();
        QTest::newRow("tfrq 409") << "tfrq=409" << hw;
        QTest::newRow("rfrq 931") << "rfrq=931" << hw;
        QTest::newRow("frequency before serial codes") << "rfrq=931 buad=8" << hw;

        QTest::newRow("buad 8") << "buad=8" << serial;
        // Only a leading minus removes a key, so this token sets buad to the number -1.
        QTest::newRow("buad -1") << "buad=-1" << serial;
        QTest::newRow("uamf 15") << "uamf=15" << serial;
        // Code 0 is valid for buad, unlike rapw, spft and cdrt, whose ranges start above it.
        QTest::newRow("uamf 14 and buad 0") << "uamf=14 buad=0" << QString();
        QTest::newRow("serial codes before power") << "uamf=15 rapw=0" << serial;

        QTest::newRow("rapw 0") << "rapw=0" << power;
        QTest::newRow("rapw 23") << "rapw=23" << power;
        QTest::newRow("rapw 1") << "rapw=1" << QString();
        QTest::newRow("rapw 22") << "rapw=22" << QString();
        QTest::newRow("power before air codes") << "rapw=23 spft=5" << power;

        QTest::newRow("band 10") << "band=10" << air;
        QTest::newRow("band -1") << "band=-1" << air;
        QTest::newRow("spft 5") << "spft=5" << air;
        QTest::newRow("spft 13") << "spft=13" << air;
        QTest::newRow("cdrt 0") << "cdrt=0" << air;
        QTest::newRow("cdrt 5") << "cdrt=5" << air;
        // Together with the next row this covers both ends of spft (6 and 12) and cdrt (1 and 4),
        // plus the low end of band.
        QTest::newRow("spft 6, band 0, cdrt 4") << "spft=6 band=0 cdrt=4" << QString();
        QTest::newRow("spft 12, cdrt 1") << "spft=12 cdrt=1" << QString();
        QTest::newRow("air codes before address") << "cdrt=0 addr=01" << air;

        // Hex digits must be lower case; 010a would pass where 010A does not.
        QTest::newRow("addr upper case") << "addr=010A" << addr;
        QTest::newRow("addr three digits") << "addr=010" << addr;
        QTest::newRow("addr five digits") << "addr=01020" << addr;
        QTest::newRow("addr letter beyond f") << "addr=010g" << addr;
        // An empty address counts as present, so it gets the format message and not the one for a
        // missing key.
        QTest::newRow("addr empty") << "addr=" << addr;
        // These are four characters that Unicode classes as digits, so a check built on
        // QChar::isDigit would let them through; only ASCII digits are accepted.
        QTest::newRow("addr full-width digits") << "addr=０１０２" << addr;
        QTest::newRow("addr all letters") << "addr=abcf ntid=fe" << QString();
        QTest::newRow("address before network ID") << "addr=0g02 ntid=0" << addr;

        QTest::newRow("ntid one digit") << "ntid=0" << ntid;
        QTest::newRow("ntid three digits") << "ntid=000" << ntid;
        QTest::newRow("ntid upper case") << "ntid=0A" << ntid;
        QTest::newRow("network ID before switches") << "ntid=0A usad=2" << ntid;

        QTest::newRow("usad 2") << "usad=2" << "usad 需為 0/1";
        QTest::newRow("uspw 2") << "uspw=2" << "uspw 需為 0/1";
        QTest::newRow("rely -1") << "rely=-1" << "rely 需為 0/1";
        // Each switch has its own message, and the earlier one in write order is reported: usad
        // here, uspw in the next row.
        QTest::newRow("usad and rely 2") << "usad=2 rely=2" << "usad 需為 0/1";
        QTest::newRow("uspw and rely 2") << "uspw=2 rely=2" << "uspw 需為 0/1";
        QTest::newRow("all switches on") << "usad=1 uspw=1 rely=1" << QString();
    }

    // validate_params, writ_values and writ_cmd refuse alike, with the first failing test's message.
    void validation()
    {
        QFETCH(QString, edits);
        QFETCH(QString, message);

        // edit takes its base by value, so each row starts from an unchanged VALID. Valid rows
        // expect the empty text that failure_of returns when nothing is thrown.
        const ModuleParams p = edit(record(VALID), edits);
        QCOMPARE(failure_of([&] { validate_params(p); }), message);
        // The two writers run with opposite unit flags, which shows that the limits are checked in
        // MHz whichever form is written.
        QCOMPARE(failure_of([&] { (void)writ_values(p, false); }), message);
        QCOMPARE(failure_of([&] { (void)writ_cmd(p, true); }), message);
    }

    void frequencyLimits_data()
    {
        QTest::addColumn<int>("mhz");
        QTest::addColumn<bool>("hardware");
        QTest::addColumn<bool>("taiwan");

        // Each limit has a value on both sides: 409/410 and 930/931 for the hardware, 919/920 and
        // 925/926 for the Taiwan band. Both ranges include their end values.
        QTest::newRow("409") << 409 << false << false;
        QTest::newRow("410") << 410 << true << false;
        QTest::newRow("919") << 919 << true << false;
        QTest::newRow("920") << 920 << true << true;
        QTest::newRow("925") << 925 << true << true;
        QTest::newRow("926") << 926 << true << false;
        QTest::newRow("930") << 930 << true << false;
        QTest::newRow("931") << 931 << false << false;
    }

    void frequencyLimits()
    {
        QFETCH(int, mhz);
        QFETCH(bool, hardware);
        QFETCH(bool, taiwan);
        // The two predicates are independent: 919 is allowed by the hardware while lying outside
        // the band.
        QCOMPARE(freq_allowed(mhz), hardware);
        QCOMPARE(in_tw_band(mhz), taiwan);
    }
};

// Runs without an application object, and the .moc include after it supplies the meta-object code
// for the class above.
QTEST_APPLESS_MAIN(TestParams)
#include "tst_recipes_params.moc"
