// Reply parsing: last line, tail value, integers, the success test, the read record and the query
// block, with the line-end and white-space rules of module replies (Latin-1 text).

#include "parse.h"

#include <QtTest>

using namespace tavimor;

namespace {

// Test texts are written as byte strings: every byte is one Latin-1 character.
QString L(const char *bytes) { return QString::fromLatin1(bytes); }

// "tfrq=920 … rely=0" with only the keys present, then "rssi=…" when present; "absent" for none.
QString describe(const std::optional<ModuleParams> &p)
{
    // An absent record must differ from one that holds no keys: the first prints "absent", the
    // second prints an empty string, and rows below rely on both.
    if (!p)
        return QStringLiteral("absent");
    QStringList parts;
    // Fixed order makes the text comparable as a whole. has(k) is checked first because the text
    // is dereferenced without another test.
    for (Key k : WRIT_ORDER)
        if (p->has(k))
            parts << key_name(k) + QLatin1Char('=') + *p->text(k);
    // Strength is held outside the keyed values, so it is added separately and always stands last.
    if (p->rssi)
        parts << QStringLiteral("rssi=%1").arg(*p->rssi);
    return parts.join(QLatin1Char(' '));
}

// Thirteen comma-separated fields, the smallest complete record. Rows below lengthen, shorten or
// prefix it to test one rule at a time.
const QString RECORD = QStringLiteral("920,920,03,02,20,09,07,02,00,00,0102,00,00");
// Numbers lose their leading zeros (03 gives buad=3), while addr and ntid stay text and keep them
// (0102, 00). Later rows cut this string by position: "tfrq=920" takes 8 characters and "tfrq=920
// rfrq=920" takes 17, so changing the front of it breaks their mid() offsets.
const QString RECORD_VALUES = QStringLiteral(
    "tfrq=920 rfrq=920 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=0 uspw=0 addr=0102 ntid=00 rely=0");

} // namespace

class TstParse : public QObject {
    Q_OBJECT

private slots:
    void last_line_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("single line") << L("OK") << L("OK");
        QTest::newRow("blank lines after it") << L("AT\r\nOK\r\n\r\n  \r\n") << L("OK");
        QTest::newRow("CR alone ends a line") << L("A\rB\r") << L("B");
        QTest::newRow("LF CR is two ends, one blank line") << L("A\n\rB") << L("B");
        // The literal is split because a hexadecimal escape swallows every hexadecimal digit after
        // it: unsplit, the B would become part of the escape.
        QTest::newRow("VT ends a line") << L("A\x0b" "B") << L("B");
        QTest::newRow("FF ends a line") << L("A\x0c" "B") << L("B");
        QTest::newRow("FS ends a line") << L("A\x1c" "B") << L("B");
        QTest::newRow("GS ends a line") << L("A\x1d" "B") << L("B");
        QTest::newRow("RS ends a line") << L("A\x1e" "B") << L("B");
        QTest::newRow("NEL ends a line") << L("A\x85" "B") << L("B");
        // US counts as white space but not as a line end, so between two letters it is kept, and
        // at the edges of a line it is trimmed, as two rows below show.
        QTest::newRow("US does not end a line") << L("A\x1f" "B") << L("A\x1f" "B");
        QTest::newRow("no-break space does not end a line") << L("A\xa0" "B") << L("A\xa0" "B");
        QTest::newRow("US and no-break space are trimmed") << L("\x1f\xa0 OK \t\xa0\x1f") << L("OK");
        QTest::newRow("line of white space only is blank") << L("OK\r\n\x1f\xa0\t\r\n") << L("OK");
        QTest::newRow("inner blanks kept") << L("  +READ: 1 2 \r\n") << L("+READ: 1 2");
        // QCOMPARE treats a null and an empty QString as equal, so this row asks only for an empty
        // result, not for a null one.
        QTest::newRow("nothing but white space") << L(" \r\n\t\x1f\xa0\x85") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void last_line()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        // The qualified name is needed: inside the class, the slot of the same name hides the
        // function under test.
        QCOMPARE(tavimor::last_line(text), line);
    }

    void tail_value_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("after =") << L("ADDR=0102") << L("0102");
        QTest::newRow("after : and a blank") << L("NTID: 0a") << L("0a");
        // The cut comes after the last separator of either kind, so 12 is dropped along with TIME.
        QTest::newRow("last of two separators") << L("TIME=12:30") << L("30");
        QTest::newRow("ends in =") << L("AT+TFRQ=") << QString();
        QTest::newRow("ends in :") << L("+RSSI:") << QString();
        QTest::newRow("no separator: the line") << L("ERROR") << L("ERROR");
        QTest::newRow("value before a closing OK line") << L("ADDR=0102\r\nOK\r\n") << L("0102");
        // Lines are tried from the end: DONE and OK have no separator, B:2 has one and gives 2,
        // and A=1 is not reached.
        QTest::newRow("last line that has a separator") << L("A=1\r\nB:2\r\nOK\r\nDONE") << L("2");
        // With no separator in the whole text the last line is returned, even though the line
        // before it holds the number.
        QTest::newRow("last line when none has one") << L("0102\r\nOK\r\n") << L("OK");
        QTest::newRow("a last line with a separator wins") << L("ADDR=0102\r\n+NTID:0a") << L("0a");
        QTest::newRow("trimmed of US and no-break space") << L("+X:\xa0 7 \x1f") << L("7");
        QTest::newRow("empty") << QString() << QString();
    }
    void tail_value()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QCOMPARE(tavimor::tail_value(text), value);
    }

    void parse_int_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // "absent" or the number
        // Plain literals streamed into a QString column are read as UTF-8, which is enough for
        // ASCII. Texts with bytes above 0x7f have to go through L().
        QTest::newRow("signed strength") << L("AT+RSSI=?\r\n+RSSI:-92\r\n") << "-92";
        QTest::newRow("echo then ERROR") << L("AT+TFRQ=?\r\nERROR\r\n") << "absent";
        QTest::newRow("whole text when the last line has none") << L("TFRQ:920\r\nOK\r\n") << "920";
        // The leftmost number of the whole text would be 9; the tail of the last line is searched
        // before that and gives 3.
        QTest::newRow("tail before whole text") << L("9\r\n+X:3") << "3";
        // tail_value on this whole text would give 9, since the line "3" has no separator. The
        // expected 3 requires that the last line be looked at by itself first.
        QTest::newRow("the last line's own number first") << L("+X=9\r\n3") << "3";
        QTest::newRow("leftmost run of the tail") << L("+X: 12 34") << "12";
        QTest::newRow("minus right before the digits") << L("+X:a-5b") << "-5";
        QTest::newRow("second minus of two") << L("--7") << "-7";
        QTest::newRow("minus apart from the digits") << L("- 7") << "7";
        QTest::newRow("leading zeros") << L("+BUAD:007") << "7";
        QTest::newRow("largest int") << L("+X:2147483647") << "2147483647";
        QTest::newRow("smallest int") << L("+X:-2147483648") << "-2147483648";
        // A number outside the range of int gives no value; it is neither clamped nor wrapped.
        QTest::newRow("too large for an int") << L("+X:99999999999") << "absent";
        QTest::newRow("superscript two is no digit") << L("+X:\xb2") << "absent";
        QTest::newRow("empty") << QString() << "absent";
    }
    void parse_int()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        const std::optional<int> got = tavimor::parse_int(text);
        QCOMPARE(got ? QString::number(*got) : QStringLiteral("absent"), value);
    }

    void is_ok_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK between line breaks") << L("\r\nOK\r\n") << true;
        QTest::newRow("+OK") << L("+OK\r\n") << true;
        QTest::newRow("lower case") << L("ok") << true;
        QTest::newRow("mixed case") << L("oK") << true;
        // From here on the rows set the limits of the word OK: blanks, line breaks, brackets and a
        // colon may touch it, but a letter or digit may not, so OK:1 passes while OK1 and TOKEN
        // fail.
        QTest::newRow("after the command's name") << L("STPW OK") << true;
        QTest::newRow("after an echoed command") << L("AT+VFPW=1234\r\nOK\r\n") << true;
        QTest::newRow("in brackets") << L("[OK]") << true;
        QTest::newRow("before a colon") << L("OK:1") << true;
        QTest::newRow("NOK") << L("NOK") << false;
        // A "not" before OK turns the answer round whether an underscore, a hyphen or several
        // blanks stand between them, in any case of letters.
        QTest::newRow("NOT_OK") << L("NOT_OK") << false;
        QTest::newRow("not-ok") << L("not-ok") << false;
        QTest::newRow("Not, two blanks, OK") << L("Not  OK") << false;
        QTest::newRow("not ok, mixed case") << L("Not Ok") << false;
        QTest::newRow("PASSWORD NOT OK") << L("PASSWORD NOT OK") << false;
        QTest::newRow("INVALID TOKEN") << L("INVALID TOKEN") << false;
        QTest::newRow("inside BROKEN") << L("BROKEN") << false;
        QTest::newRow("inside TOKEN") << L("TOKEN") << false;
        QTest::newRow("TOKEN ERROR") << L("TOKEN ERROR") << false;
        // A failure word outweighs a proper OK, even one on a line of its own. The next two rows
        // show the same for "fail" and for "err" within a longer word.
        QTest::newRow("ACCESS DENIED beside an OK") << L("OK\r\nACCESS DENIED") << false;
        QTest::newRow("fail after an OK line") << L("OK\r\nverify fail") << false;
        QTest::newRow("err inside a word") << L("ok, cERRor") << false;
        QTest::newRow("digit after it") << L("OK1") << false;
        QTest::newRow("zero and K") << L("0K") << false;
        QTest::newRow("letters apart") << L("O K") << false;
        QTest::newRow("ERROR") << L("ERROR") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void is_ok()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QCOMPARE(tavimor::is_ok(text), ok);
    }

    // A reply that holds both a success line and a refusal line neither accepts nor refuses.
    void is_ambiguous_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ambiguous");
        QTest::newRow("OK, then ERROR") << L("OK\r\nERROR\r\n") << true;
        QTest::newRow("ERROR, then OK") << L("ERROR\r\nOK\r\n") << true;
        QTest::newRow("OK, then a refusal with a code") << L("OK\r\nERROR:5\r\n") << true;
        QTest::newRow("an echo, OK, then verify fail") << L("AT+STPW=<1>\r\nOK\r\nverify fail") << true;
        QTest::newRow("OK twice") << L("OK\r\nOK\r\n") << false;
        QTest::newRow("ERROR twice") << L("ERROR\r\nERROR\r\n") << false;
        QTest::newRow("NOT OK is one refusal") << L("NOT OK\r\n") << false;
        QTest::newRow("OK and a refusal word on one line") << L("OK ERROR") << false;
        QTest::newRow("OK alone") << L("OK") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void is_ambiguous()
    {
        QFETCH(QString, text);
        QFETCH(bool, ambiguous);
        QCOMPARE(tavimor::is_ambiguous(text), ambiguous);
    }

    // Single-parameter queries: the value stands on the line that names the queried key, whole in
    // its form, or there is none. Only that key's line counts: a line naming another key (a late
    // reply to the query before), the echo of the query and a bare "OK" give no value.
    void single_value_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hex");    // `digits` hexadecimal digits, or "absent"
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("number"); // or "absent"
        QTest::newRow("address") << L("+ADDR:0A1F\r\nOK\r\n") << "ADDR" << "0a1f" << 4 << "absent";
        QTest::newRow("network ID") << L("NTID=b2") << "NTID" << "b2" << 2 << "absent";
        QTest::newRow("label in lower case, blanks around =") << L("ntid = b2") << "NTID" << "b2" << 2 << "absent";
        QTest::newRow("leading 0x") << L("ADDR=0x0102") << "ADDR" << "0102" << 4 << "absent";
        QTest::newRow("echo, then the bare value") << L("AT+ADDR=?\r\n0102\r\n") << "ADDR" << "0102" << 4 << "102";
        QTest::newRow("integer") << L("+TFRQ:920\r\nOK") << "TFRQ" << "absent" << 4 << "920";
        QTest::newRow("frequency in Hz") << L("+TFRQ:920000000\r\n") << "TFRQ" << "absent" << 4 << "920000000";
        QTest::newRow("signed strength") << L("+RSSI:-92") << "RSSI" << "absent" << 4 << "-92";
        QTest::newRow("strength without a number") << L("+RSSI:N/A") << "RSSI" << "absent" << 4 << "absent";
        QTest::newRow("another key's line") << L("+BUAD:3\r\n") << "RAPW" << "absent" << 4 << "absent";
        QTest::newRow("another key's line, then OK") << L("+NTID:01\r\nOK\r\n") << "ADDR" << "absent" << 2
                                                     << "absent";
        QTest::newRow("a key that begins with the asked one") << L("+ADDRX:0102") << "ADDR" << "absent" << 4
                                                              << "absent";
        QTest::newRow("echo of the query only") << L("AT+RELY=?\r\n") << "RELY" << "absent" << 4 << "absent";
        QTest::newRow("bare OK") << L("OK\r\n") << "RELY" << "absent" << 2 << "absent";
        QTest::newRow("bare number without the echo") << L("0102\r\n") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("the asked key's line after another's") << L("+BUAD:3\r\n+RAPW:20\r\nOK") << "RAPW"
                                                               << "absent" << 4 << "20";
        QTest::newRow("the asked key named twice: the last line counts")
            << L("+ADDR:0000\r\n+ADDR:0A1F\r\nOK") << "ADDR" << "0a1f" << 4 << "absent";
        QTest::newRow("a number named twice: the last line counts") << L("TFRQ=921\r\n+TFRQ:920") << "TFRQ"
                                                                    << "absent" << 4 << "920";
        QTest::newRow("BAD CMD") << L("BAD CMD") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("ACCESS DENIED") << L("ACCESS DENIED") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("ERR: BAD CMD") << L("ERR: BAD CMD") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("error with a hexadecimal code") << L("ERROR: 0A1F") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("refusal after the value") << L("+ADDR:0102\r\nERROR") << "ADDR" << "absent" << 4 << "absent";
        QTest::newRow("five digits are no address") << L("ADDR=01020") << "ADDR" << "absent" << 4 << "1020";
        QTest::newRow("three digits are no network ID") << L("NTID=0ab") << "NTID" << "absent" << 2 << "absent";
        QTest::newRow("value with a unit") << L("+RSSI:-92dBm") << "RSSI" << "absent" << 4 << "absent";
        QTest::newRow("two numbers") << L("+X: 12 34") << "X" << "absent" << 4 << "absent";
        QTest::newRow("empty") << QString() << "ADDR" << "absent" << 4 << "absent";
    }
    void single_value()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, hex);
        QFETCH(int, digits);
        QFETCH(QString, number);
        const std::optional<QString> h = single_hex(text, key, digits);
        const std::optional<int> n = single_int(text, key);
        QCOMPARE(h.value_or(QStringLiteral("absent")), hex);
        QCOMPARE(n ? QString::number(*n) : QStringLiteral("absent"), number);
    }

    void read_csv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("record");
        QTest::newRow("plain record") << RECORD << RECORD_VALUES;
        QTest::newRow("with strength") << RECORD + ",-87" << RECORD_VALUES + " rssi=-87";
        QTest::newRow("prefix on the line") << "+READ:" + RECORD + "\r\n" << RECORD_VALUES;
        QTest::newRow("blank lines after it") << RECORD + "\r\n\r\n \x1f\r\n" << RECORD_VALUES;
        // Only the last line that is not blank is searched, so a closing OK hides the record above
        // it.
        QTest::newRow("another line after it") << RECORD + "\r\nOK\r\n" << "absent";
        QTest::newRow("upper-case hexadecimal")
            << L("920,920,03,02,20,09,07,02,00,00,0A1F,B2,00")
            << "tfrq=920 rfrq=920 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=0 uspw=0 addr=0a1f ntid=b2 rely=0";
        QTest::newRow("single-digit fields")
            << L("433,434,7,14,1,0,12,4,1,1,ffff,ff,1")
            << "tfrq=433 rfrq=434 buad=7 uamf=14 rapw=1 band=0 spft=12 cdrt=4 usad=1 uspw=1 addr=ffff ntid=ff rely=1";
        // Dropping the leading 1 would leave ten digits, a width accepted further down. The result
        // is still "absent", so a match may not begin in the middle of a run of digits.
        QTest::newRow("first field of eleven digits") << L("12345678901,920,03,02,20,09,07,02,00,00,0102,00,00")
                                                      << "absent";
        QTest::newRow("third field of three digits") << L("920,920,003,02,20,09,07,02,00,00,0102,00,00") << "absent";
        QTest::newRow("tenth field of three digits") << L("920,920,03,02,20,09,07,02,00,000,0102,00,00") << "absent";
        // An inner field must be followed by a comma, so a third digit breaks it. Nothing has to
        // follow the last field, so it takes 12 from 123 and leaves the 3 unread.
        QTest::newRow("last field of three digits") << RECORD.chopped(2) + "123"
                                                    << RECORD_VALUES.chopped(1) + "12";
        // The strength takes at most four digits and ignores the rest, so -12345 gives -1234.
        QTest::newRow("strength of five digits") << RECORD + ",-12345" << RECORD_VALUES + " rssi=-1234";
        QTest::newRow("text after the strength") << RECORD + ",-87 dBm" << RECORD_VALUES + " rssi=-87";
        QTest::newRow("comma without strength") << RECORD + ",-" << RECORD_VALUES;
        QTest::newRow("letter before the first field") << "x" + RECORD << RECORD_VALUES;
        // Digits glued to the front belong to the first field: 1 and 920 make 1920. mid(8) drops
        // "tfrq=920" from the expected text.
        QTest::newRow("digits glued to the first field") << "1" + RECORD
                                                         << "tfrq=1920" + RECORD_VALUES.mid(8);
        // Starting at 5 or at 6 would make 920 the third field, which may not have three digits,
        // so the match moves on to the real record.
        QTest::newRow("start after a run that cannot begin it") << "5,6," + RECORD << RECORD_VALUES;
        QTest::newRow("leftmost of two records")
            << RECORD + " 921,921,04,02,20,09,07,02,00,00,0103,01,01" << RECORD_VALUES;
        QTest::newRow("frequencies in Hz kept as received")
            << L("920000000,920500000,03,02,20,09,07,02,00,00,0102,00,00")
            << "tfrq=920000000 rfrq=920500000" + RECORD_VALUES.mid(17);
        // 9250000000 Hz does not fit an int (at most 2147483647), so it arrives already reduced to
        // 9250 MHz, unlike the nine-digit values in the row above, which stay in Hz.
        QTest::newRow("ten-digit Hz beyond an int") << L("9250000000,920,03,02,20,09,07,02,00,00,0102,00,00")
                                                    << "tfrq=9250" + RECORD_VALUES.mid(8);
        QTest::newRow("twelve fields") << L("920,920,03,02,20,09,07,02,00,00,0102,00") << "absent";
        QTest::newRow("blank inside") << L("920, 920,03,02,20,09,07,02,00,00,0102,00,00") << "absent";
        QTest::newRow("address of three digits") << L("920,920,03,02,20,09,07,02,00,00,102,00,00") << "absent";
        QTest::newRow("empty") << QString() << "absent";
    }
    void read_csv()
    {
        QFETCH(QString, text);
        QFETCH(QString, record);
        QCOMPARE(describe(parse_read_csv(text)), record);
    }

    void query_block_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("record");
        QTest::newRow("complete block")
            << L("TFreq = 922\r\nRFreq:923\r\nBaudRate=4\r\nUsart Format:2\r\nPower:17\r\nSignalBand:7\r\n"
                 "SpreadingFactor:9\r\nEncoding rate:3\r\nuse address headers:1\r\nencryption or not:0\r\n"
                 "use Relay:1\r\nmachine address:0A1F\r\nmachine network id:b2\r\nOK\r\n")
            << "tfrq=922 rfrq=923 buad=4 uamf=2 rapw=17 band=7 spft=9 cdrt=3 usad=1 uspw=0 addr=0a1f ntid=b2 rely=1";
        QTest::newRow("frequencies in Hz, any case of label") << L("TFreq = 920000000\r\nrfreq:920500000")
                                                              << "tfrq=920000000 rfrq=920500000";
        // The first Power is followed by another label instead of a separator, so it is passed
        // over; the second gives 5 and ends the search before 7.
        QTest::newRow("first occurrence with a value wins") << L("Power\r\nPower: 5\r\nPower:7") << "rapw=5";
        // A block without any usable value gives a record with no keys, shown as an empty string
        // and not as "absent".
        QTest::newRow("label never followed by a value") << L("Power is high\r\nSignalBand") << "";
        QTest::newRow("separator and value across line breaks") << L("SignalBand\r\n =\r\n 9") << "band=9";
        QTest::newRow("US and no-break space around the separator") << L("Power\xa0:\x1f" "7") << "rapw=7";
        QTest::newRow("upper-case label") << L("SPREADINGFACTOR:12") << "spft=12";
        // Labels are found inside longer words too, so TxPower sets rapw.
        QTest::newRow("no word boundary") << L("TxPower:7") << "rapw=7";
        QTest::newRow("inner space must be there") << L("UsartFormat:2") << "";
        QTest::newRow("inner space must be single") << L("Usart  Format:2") << "";
        QTest::newRow("negative value") << L("Power:-3") << "rapw=-3";
        QTest::newRow("value must follow the separator") << L("Power: x 5") << "";
        QTest::newRow("one separator only") << L("Power:=5") << "";
        // The digit count is not checked here, unlike in the read record, where ntid has two
        // digits. Leading zeros are kept because the value stays text.
        QTest::newRow("hexadecimal of any length, lower-cased") << L("machine network id=00AB12") << "ntid=00ab12";
        QTest::newRow("hexadecimal value must follow") << L("machine address: g1") << "";
        // The comma-separated record is not read by this parser: only the labelled Power value
        // comes through.
        QTest::newRow("block before a read reply") << "Power:5\n+READ:" + RECORD << "rapw=5";
        QTest::newRow("empty") << QString() << "";
    }
    void query_block()
    {
        QFETCH(QString, text);
        QFETCH(QString, record);
        QCOMPARE(describe(parse_query_block(text)), record);
    }

    void normalize_freqs_data()
    {
        QTest::addColumn<QString>("text"); // a query block giving the frequencies
        QTest::addColumn<QString>("record");
        QTest::newRow("MHz stays") << L("TFreq:920 RFreq:925") << "tfrq=920 rfrq=925";
        QTest::newRow("Hz to whole MHz") << L("TFreq = 920000000 rfreq:920000000") << "tfrq=920 rfrq=920";
        // Division drops the remainder: 924999999 / 1000000 gives 924, not 925.
        QTest::newRow("rounded down") << L("TFreq:920500000 RFreq:924999999") << "tfrq=920 rfrq=924";
        // Size alone decides the unit: 999999 is still taken as MHz, while 1000000 in the next row
        // is taken as Hz and becomes 1.
        QTest::newRow("just below one million stays") << L("TFreq:999999") << "tfrq=999999";
        QTest::newRow("one million is 1 MHz") << L("TFreq:1000000") << "tfrq=1";
        QTest::newRow("each on its own") << L("TFreq:923000000 RFreq:921") << "tfrq=923 rfrq=921";
        QTest::newRow("absent stays absent") << L("Power:20") << "rapw=20";
    }
    void normalize_freqs()
    {
        QFETCH(QString, text);
        QFETCH(QString, record);
        // The record is not const because normalize_freqs changes it in place. Taking it from
        // parse_query_block means a fault in that parser can fail these rows as well.
        ModuleParams p = parse_query_block(text);
        tavimor::normalize_freqs(p);
        QCOMPARE(describe(p), record);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TstParse)
#include "tst_parse.moc"
