// The module simulator: what it answers to each command in each dialect and fault, how its replies
// are timed on the in-process line, and how the simulated ports open and refuse.

#include "build_settings.h"
#include "clock.h"
#include "errors.h"
#include "lora_link.h"
#include "sim_module.h"

#include <QtTest>

using namespace tavimor;

namespace {

QString factory_pw()
{
    // The length comes from sizeof, so the constant has to stay a true array of single-byte
    // characters holding only the password. A pointer would give the pointer's size, and a
    // terminating zero would become part of the text.
    return QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof(build::FACTORY_PASSWORD_BYTES));
}

// A password that is surely not the factory one: every hex digit moved on by one.
QString other_pw()
{
    QString out;
    // The modulo keeps each result to one hex digit, so the length stays the same: 9 becomes a,
    // and f (15 + 1 = 16) wraps to 0. A character that is not a hex digit converts to 0 and comes
    // out as 1.
    for (QChar c : factory_pw())
        out += QString::number((QString(c).toInt(nullptr, 16) + 1) % 16, 16);
    return out;
}

// Builds the module of a row from a comma-separated list of dialects and faults.
std::unique_ptr<sim::SimModule> make_module(const QString &setup)
{
    ModuleParams params = DEFAULTS();
    sim::Behaviour b;
    // An empty setup yields no items, so the row gets a module with default settings and default
    // behaviour.
    for (const QString &item : setup.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char(':'), 0, 0);
        // Takes everything after the first colon, so an argument may hold colons itself:
        // "error-text:ERR: BAD CMD" gives "ERR: BAD CMD". It cannot hold a comma, because the list
        // has already been split there.
        const QString arg = item.section(QLatin1Char(':'), 1);
        // Most names switch one behaviour flag, while "format" changes the stored settings
        // instead. A name that no branch knows ends the whole program through qFatal, so a
        // misspelt row cannot pass by testing a plain module.
        if (name == "hz") b.freq_in_hz = true;
        else if (name == "no-rssi") b.read_with_rssi = false;
        else if (name == "rssi-na") b.rssi_query_answers = false;
        else if (name == "no-read") b.no_read_record = true;
        else if (name == "no-quey") b.no_read_record = b.no_query_block = true;
        else if (name == "silent") b.silent_queries << arg;
        else if (name == "reject-mhz") b.reject_mhz_write = true;
        else if (name == "reject-all") b.reject_writes = true;
        else if (name == "silent-writes") b.silent_writes = true;
        else if (name == "silent-restart") b.silent_after_restart = arg.toInt();
        else if (name == "mute-restart") b.mute_after_restart = true;
        else if (name == "enter-error") b.enter_reply_error = true;
        else if (name == "echo") b.echo = true;
        else if (name == "quiet-wrong-rate") b.garbage_at_wrong_rate = false;
        else if (name == "unplug") b.unplug_after = arg.toInt();
        else if (name == "format") params.uamf = arg.toInt();
        else if (name == "drop") b.dropped_after_restart.push_back(arg == "RELY" ? Key::rely : Key::tfrq);
        else if (name == "erring") b.erring_queries << arg;
        else if (name == "error-text") b.query_error = arg;
        else if (name == "ok-line") b.ok_after_value = true;
        else if (name == "pw-rejection") b.password_rejection = arg;
        else if (name == "override" || name == "override-no-rely") {
            // Power 22 and spreading factor 9 differ from the defaults of 20 and 7, so a read-back
            // from this set cannot be mistaken for the stored one. The variant without rely leaves
            // that value empty, which makes the record incomplete.
            ModuleParams o = DEFAULTS();
            o.rapw = 22;
            o.spft = 9;
            if (name == "override-no-rely")
                o.rely.reset();
            b.readback_override = o;
        } else qFatal("unknown setup %s", qPrintable(name));
    }
    // Built only after the loop, because a "format" item changes the settings that the constructor
    // takes.
    auto m = std::make_unique<sim::SimModule>(params, 9600);
    m->behaviour() = b;
    return m;
}

const char *const SETUP = "Entered setup mode\r\n";
// Latin-1 maps each byte to one character, and dialogue() decodes replies in the same way, so
// bytes that are not text still compare exactly.
const QString GARBAGE = QString::fromLatin1("\xF0\x8C\x1E");
// The first thirteen fields are those a write command also carries, in the same order; the last
// one, -40, is the signal strength, which the "no-rssi" dialect leaves out.
const QString DEFAULT_RECORD = QStringLiteral("+READ:920,920,03,02,20,09,07,02,00,00,0102,00,00,-40\r\n");
// The same settings as in DEFAULT_RECORD, one per line and without the padding zeros. The row on
// dropped keys removes whole lines from this text by exact match, so a change of wording here has
// to be made there too.
const QString DEFAULT_BLOCK = QStringLiteral(
    "TFreq = 920\r\nRFreq:920\r\nBaudRate=3\r\nUsart Format:2\r\nPower:20\r\nSignalBand:9\r\nSpreadingFactor:7\r\n"
    "Encoding rate:2\r\nuse address headers:0\r\nencryption or not:0\r\nuse Relay:0\r\nmachine address:0102\r\n"
    "machine network id:00\r\nOK\r\n");

QString step(int rate, const QString &cmd, const QString &reply)
{
    // The two texts go in through one arg() call, so a percent sign followed by a digit in the
    // command would not be taken for a place marker when the reply is filled in.
    return QStringLiteral("%1|%2|%3").arg(rate).arg(cmd, reply);
}

} // namespace

class TstSim : public QObject {
    Q_OBJECT

private slots:

    // Each step: "rate|command|exact reply". A command starting with ">" is sent as it stands;
    // otherwise "+++" goes alone and any other command gets CR LF. %F / %W stand for the factory
    // password and another one.
    void dialogue_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("steps");

        // An empty third part means that the module must send nothing. The last step shows that
        // AT+EXIT really leaves command mode: the strength query, answered inside it, gets
        // silence.
        QTest::newRow("normal mode stays silent")
            << "" << QStringList{"9600|AT+READ=<0000>|", step(9600, "+++", SETUP), "9600|AT+EXIT|OK\r\n",
                                 "9600|AT+RSSI=?|"};
        QTest::newRow("read record") << "" << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|" + DEFAULT_RECORD};
        QTest::newRow("read record without strength")
            << "no-rssi"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|+READ:920,920,03,02,20,09,07,02,00,00,0102,00,00\r\n"};
        QTest::newRow("frequencies in Hz")
            << "hz"
            << QStringList{step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|+READ:920000000,920000000,03,02,20,09,07,02,00,00,0102,00,00,-40\r\n",
                           "9600|AT+TFRQ=?|+TFRQ:920000000\r\n", "9600|AT+RFRQ=?|+RFRQ:920000000\r\n"};
        // A host can tell the two fallbacks apart by the ERROR replies: here only the record is
        // refused and the block still answers, while in the next row both are refused and each
        // value has to be asked for by itself.
        QTest::newRow("no read record, query block")
            << "no-read" << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|ERROR\r\n", "9600|AT+QUEY|" + DEFAULT_BLOCK};
        QTest::newRow("single queries only")
            << "no-quey"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|ERROR\r\n", "9600|AT+QUEY|ERROR\r\n",
                           "9600|AT+BUAD=?|+BUAD:3\r\n", "9600|AT+ADDR=?|+ADDR:0102\r\n", "9600|AT+NTID=?|+NTID:00\r\n",
                           "9600|AT+SPFT=?|+SPFT:7\r\n", "9600|AT+RELY=?|+RELY:0\r\n"};
        QTest::newRow("one single query unanswered")
            << "silent:RELY" << QStringList{step(9600, "+++", SETUP), "9600|AT+RELY=?|", "9600|AT+USAD=?|+USAD:0\r\n"};
        QTest::newRow("strength") << "" << QStringList{step(9600, "+++", SETUP), "9600|AT+RSSI=?|+RSSI:-40\r\n"};
        QTest::newRow("strength without a number") << "rssi-na" << QStringList{step(9600, "+++", SETUP), "9600|AT+RSSI=?|+RSSI:N/A\r\n"};
        // Garbage comes back whatever the command is, and the last step shows that the attempts at
        // wrong rates left the module ready to enter command mode normally.
        QTest::newRow("garbage at a wrong rate")
            << "" << QStringList{"19200|+++|" + GARBAGE, "1200|AT+EXIT|" + GARBAGE, step(9600, "+++", SETUP)};
        QTest::newRow("silence at a wrong rate")
            << "quiet-wrong-rate" << QStringList{"19200|+++|", "4800|AT+EXIT|", step(9600, "+++", SETUP)};
        // The OK only says that the write was accepted: a read before the restart still gives the
        // old record. After AT+REST rate code 04 is in force, so 9600 gets garbage and 19200
        // works. The restart also leaves command mode, hence the second +++.
        QTest::newRow("write applies at the restart, rate included")
            << ""
            << QStringList{step(9600, "+++", SETUP),
                           "9600|AT+WRIT=<923,921,04,02,17,07,09,03,01,00,0a1f,b2,01>|OK\r\n",
                           "9600|AT+READ=<0000>|" + DEFAULT_RECORD,
                           "9600|AT+REST|OK\r\n",
                           "9600|+++|" + GARBAGE,
                           step(19200, "+++", SETUP),
                           "19200|AT+READ=<0000>|+READ:923,921,04,02,17,07,09,03,01,00,0a1f,b2,01,-40\r\n"};
        QTest::newRow("restart without a write keeps everything")
            << "" << QStringList{step(9600, "+++", SETUP), "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP),
                                 "9600|AT+READ=<0000>|" + DEFAULT_RECORD};
        // Each write spoils one thing in an otherwise valid command: power 00, frequency 931, rate
        // code 08, spreading factor 05, a flag of 02, a letter g in the address, and twelve fields
        // instead of thirteen. The restart and read at the end prove that no refused write was
        // kept, even in part.
        QTest::newRow("invalid writes refused")
            << ""
            << QStringList{step(9600, "+++", SETUP),
                           "9600|AT+WRIT=<920,920,03,02,00,09,07,02,00,00,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<931,920,03,02,20,09,07,02,00,00,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920,920,08,02,20,09,07,02,00,00,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920,920,03,02,20,09,05,02,00,00,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920,920,03,02,20,09,07,02,00,02,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920,920,03,02,20,09,07,02,00,00,01g2,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00>|ERROR\r\n",
                           "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP), "9600|AT+READ=<0000>|" + DEFAULT_RECORD};
        // The unit of the write does not carry over to the read: 920000000 is accepted and comes
        // back as 920. Power 22 in the record shows that the second write did take effect.
        QTest::newRow("MHz write refused, Hz accepted")
            << "reject-mhz"
            << QStringList{step(9600, "+++", SETUP),
                           "9600|AT+WRIT=<920,920,03,02,22,09,07,02,00,00,0102,00,00>|ERROR\r\n",
                           "9600|AT+WRIT=<920000000,920000000,03,02,22,09,07,02,00,00,0102,00,00>|OK\r\n",
                           "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|+READ:920,920,03,02,22,09,07,02,00,00,0102,00,00,-40\r\n"};
        QTest::newRow("Hz write on an ordinary module")
            << "" << QStringList{step(9600, "+++", SETUP),
                                 "9600|AT+WRIT=<923000000,923000000,03,02,20,09,07,02,00,00,0102,00,00>|OK\r\n"};
        QTest::newRow("every write refused")
            << "reject-all" << QStringList{step(9600, "+++", SETUP), "9600|AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00,00>|ERROR\r\n"};
        // The write asks for power 22, but the record still shows 20 after the restart, so silence
        // here goes with a write that was lost.
        QTest::newRow("writes unanswered and not kept")
            << "silent-writes"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+WRIT=<920,920,03,02,22,09,07,02,00,00,0102,00,00>|",
                           "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP), "9600|AT+READ=<0000>|" + DEFAULT_RECORD};
        // AT+STPW is refused until AT+VFPW has succeeded, and a failed proof does not count. The
        // new password holds at once, with no restart: the factory one is refused by the very next
        // command.
        QTest::newRow("password proven, then changed")
            << ""
            << QStringList{step(9600, "+++", SETUP), "9600|AT+STPW=<%W>|ERROR\r\n", "9600|AT+VFPW=<%W>|ERROR\r\n",
                           "9600|AT+VFPW=<%F>|OK\r\n", "9600|AT+STPW=<%W>|OK\r\n", "9600|AT+VFPW=<%F>|ERROR\r\n",
                           "9600|AT+VFPW=<%W>|OK\r\n"};
        QTest::newRow("proof ends with command mode")
            << "" << QStringList{step(9600, "+++", SETUP), "9600|AT+VFPW=<%F>|OK\r\n", "9600|AT+EXIT|OK\r\n",
                                 step(9600, "+++", SETUP), "9600|AT+STPW=<%W>|ERROR\r\n"};
        // The write and restart first move the module to 19200, so that the return to 9600 can be
        // seen. AT+DEFA is still answered at 19200, then takes effect without AT+REST and leaves
        // command mode. The last step proves that the changed password was reset as well.
        QTest::newRow("factory reset: defaults, 9600 and the factory password")
            << ""
            << QStringList{step(9600, "+++", SETUP),
                           "9600|AT+WRIT=<920,920,04,02,20,09,07,02,00,00,0a1f,00,00>|OK\r\n",
                           "9600|AT+REST|OK\r\n", step(19200, "+++", SETUP), "19200|AT+VFPW=<%F>|OK\r\n",
                           "19200|AT+STPW=<%W>|OK\r\n", "19200|AT+DEFA|OK\r\n", step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|" + DEFAULT_RECORD, "9600|AT+VFPW=<%F>|OK\r\n"};
        // Only the first entry is refused. A host that answers the error with AT+EXIT and tries
        // again gets in.
        QTest::newRow("refuses one entry as if left in command mode")
            << "enter-error" << QStringList{"9600|+++|ERROR\r\n", "9600|AT+EXIT|OK\r\n", step(9600, "+++", SETUP)};
        // The count covers entry attempts after the restart: with 2, the first and second +++ get
        // nothing and the third is answered.
        QTest::newRow("silent for two entries after a restart")
            << "silent-restart:2" << QStringList{step(9600, "+++", SETUP), "9600|AT+REST|OK\r\n", "9600|+++|",
                                                 "9600|+++|", step(9600, "+++", SETUP)};
        // Entry still works after the restart, but nothing after it is answered, so a reply to +++
        // alone does not show that the module can be read.
        QTest::newRow("mute after a restart")
            << "mute-restart" << QStringList{step(9600, "+++", SETUP), "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP),
                                             "9600|AT+READ=<0000>|", "9600|AT+EXIT|"};
        // The override comes into force only with the restart: the first read gives the stored
        // record, the second gives 22 and 09 in the power and spreading factor fields.
        QTest::newRow("read-back differs after a restart")
            << "override"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|" + DEFAULT_RECORD, "9600|AT+REST|OK\r\n",
                           step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|+READ:920,920,03,02,22,09,09,02,00,00,0102,00,00,-40\r\n"};
        // One missing value makes the whole record fail with ERROR instead of leaving a gap in it,
        // while single queries fail only for the missing key.
        QTest::newRow("read-back lacks one parameter")
            << "override-no-rely"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|ERROR\r\n", "9600|AT+RELY=?|ERROR\r\n", "9600|AT+SPFT=?|+SPFT:9\r\n"};
        // The query block behaves differently from the record: it leaves out the two lines and
        // still ends with OK, so its OK does not prove that every setting is there.
        QTest::newRow("keys dropped after a restart")
            << "drop:RELY,drop:TFRQ"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+RELY=?|+RELY:0\r\n", "9600|AT+REST|OK\r\n", step(9600, "+++", SETUP),
                           "9600|AT+READ=<0000>|ERROR\r\n", "9600|AT+RELY=?|ERROR\r\n", "9600|AT+TFRQ=?|ERROR\r\n",
                           "9600|AT+RFRQ=?|+RFRQ:920\r\n",
                           "9600|AT+QUEY|" + QString(DEFAULT_BLOCK).remove("TFreq = 920\r\n").remove("use Relay:0\r\n")};
        QTest::newRow("single queries answered with an error code")
            << "erring:RAPW,erring:RSSI"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+RAPW=?|ERROR:5\r\n", "9600|AT+RSSI=?|ERROR:5\r\n",
                           "9600|AT+SPFT=?|+SPFT:7\r\n"};
        QTest::newRow("error code of its own") << "erring:ADDR,error-text:ERR: BAD CMD"
                                               << QStringList{step(9600, "+++", SETUP), "9600|AT+ADDR=?|ERR: BAD CMD\r\n"};
        QTest::newRow("values followed by an OK line")
            << "ok-line" << QStringList{step(9600, "+++", SETUP), "9600|AT+ADDR=?|+ADDR:0102\r\nOK\r\n",
                                        "9600|AT+EXIT|OK\r\n"};
        // The refusal contains the letters OK, so a host that merely searches the reply for them
        // would take it for success.
        QTest::newRow("password rejection worded with ok")
            << "pw-rejection:PASSWORD NOT OK"
            << QStringList{step(9600, "+++", SETUP), "9600|AT+STPW=<%W>|PASSWORD NOT OK\r\n",
                           "9600|AT+VFPW=<%W>|PASSWORD NOT OK\r\n", "9600|AT+VFPW=<%F>|OK\r\n",
                           "9600|AT+STPW=<%W>|OK\r\n"};
        // The echo gets a line end of its own even for +++, which is sent without one, and it
        // comes before the real reply.
        QTest::newRow("echo") << "echo" << QStringList{"9600|+++|+++\r\n" + QString(SETUP), "9600|AT+EXIT|AT+EXIT\r\nOK\r\n"};
        QTest::newRow("8N2 module understands an 8N1 host")
            << "format:0" << QStringList{step(9600, "+++", SETUP),
                                         "9600|AT+READ=<0000>|+READ:920,920,03,00,20,09,07,02,00,00,0102,00,00,-40\r\n"};
        // The rate is right here and only the frame format differs, yet the reply is the same
        // garbage as at a wrong rate.
        QTest::newRow("8E1 module does not") << "format:1" << QStringList{"9600|+++|" + GARBAGE};
        QTest::newRow("unknown and lower-case commands")
            << "" << QStringList{step(9600, "+++", SETUP), "9600|AT+FOO|ERROR\r\n", "9600|at+exit|OK\r\n"};
        // Pieces are gathered across calls, and the CR alone does not complete the command; the
        // answer comes only with the LF.
        QTest::newRow("command in pieces")
            << "" << QStringList{step(9600, "+++", SETUP), "9600|>AT+EX|", "9600|>IT\r|", "9600|>\n|OK\r\n"};
        // The unfinished AT+X is dropped when +++ arrives. Were it kept, it would run into the
        // next command and AT+EXIT would not be recognised.
        QTest::newRow("+++ ends unfinished text")
            << "" << QStringList{"9600|>AT+X|", step(9600, "+++", SETUP), "9600|AT+EXIT|OK\r\n"};
        // Entering command mode counts as one of the two commands, so the read is the last one
        // answered.
        QTest::newRow("unplugged after two commands")
            << "unplug:2" << QStringList{step(9600, "+++", SETUP), "9600|AT+READ=<0000>|" + DEFAULT_RECORD, "9600|AT+EXIT|"};
    }
    void dialogue()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, steps);
        // One module serves the whole row, so each step depends on the state that the steps before
        // it left behind.
        auto module = make_module(setup);
        for (const QString &original : steps) {
            QString s = original;
            // Filled in before the step is split, so the placeholders work in expected replies as
            // well as in commands.
            s.replace(QLatin1String("%F"), factory_pw()).replace(QLatin1String("%W"), other_pw());
            const int rate = s.section(QLatin1Char('|'), 0, 0).toInt();
            const QString cmd = s.section(QLatin1Char('|'), 1, 1);
            // Takes all the rest of the step, so a reply may itself contain the separator.
            const QString expected = s.section(QLatin1Char('|'), 2);
            QByteArray bytes = cmd.toLatin1();
            if (cmd.startsWith(QLatin1Char('>')))
                bytes.remove(0, 1);
            else if (cmd != QLatin1String("+++"))
                bytes += "\r\n";
            // The step is named as written: a password shows only as its placeholder.
            const QString reply = QString::fromLatin1(module->feed(bytes, rate));
            QVERIFY2(reply == expected, qPrintable(QStringLiteral("step %1: got %2").arg(original, reply)));
        }
    }

    // The commands list holds what the module understood, without line ends, in order.
    void commands_and_host_log()
    {
        sim::SimModule module;
        (void)module.feed("+++", 9600);
        (void)module.feed("AT+READ=<0000>\r\n", 9600);
        (void)module.feed("AT+EXIT\r\n", 19200);
        // The exit sent at 19200 is missing here because the module runs at 9600 and could not
        // understand it. The host log keeps it, with the rate used.
        QCOMPARE(module.commands(), (QStringList{"+++", "AT+READ=<0000>"}));
        QCOMPARE(module.host_log(), (QStringList{"9600 +++", "9600 AT+READ=<0000>", "19200 AT+EXIT"}));
        module.clear_commands();
        QVERIFY(module.commands().isEmpty() && module.host_log().isEmpty());
    }

    // The running rate follows the stored code, at start and after set_params.
    void running_rate()
    {
        // The rate given to the constructor wins over the one in the settings: the default code 3
        // becomes 4, which stands for 19200.
        sim::SimModule module(DEFAULTS(), 19200);
        QCOMPARE(module.serial_baud(), 19200);
        QCOMPARE(module.params().buad, std::optional<int>(4));
        ModuleParams p = DEFAULTS();
        p.buad = 7;
        // Unlike a write command, this needs no restart: code 7 puts the module at 115200 straight
        // away.
        module.set_params(p);
        QCOMPARE(module.serial_baud(), 115200);
        QCOMPARE(QString::fromLatin1(module.feed("+++", 115200)), QString::fromLatin1(SETUP));
    }

    // Reply bytes become readable latency + 10 bits per byte after the command has gone out.
    void reply_timing_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<double>("latency");
        QTest::addColumn<bool>("byte_time");
        QTest::newRow("9600, no latency") << 9600 << 0.0 << true;
        QTest::newRow("1200 with latency") << 1200 << 0.05 << true;
        QTest::newRow("115200") << 115200 << 0.002 << true;
        QTest::newRow("no byte time") << 9600 << 0.03 << false;
    }
    void reply_timing()
    {
        QFETCH(int, baud);
        QFETCH(double, latency);
        QFETCH(bool, byte_time);
        VirtualClock clock;
        sim::SimModule module(DEFAULTS(), baud);
        module.behaviour().reply_latency = latency;
        module.behaviour().byte_time = byte_time;
        auto port = sim::open_in_process(module, baud, clock);
        // Ten bits per byte are a start bit, eight data bits and a stop bit, about 1.04 ms at
        // 9600. With byte time off, the whole reply arrives together once the latency has passed.
        const double bt = byte_time ? 10.0 / baud : 0.0;
        const int n = int(qstrlen(SETUP));

        port->write("+++");
        // The three bytes of +++ have to go out before the latency starts, and a reply byte counts
        // only once it is complete. At 9600 without latency the first is due after 4 byte times,
        // about 4.17 ms, and the twentieth and last after 23, about 23.96 ms.
        const double first = 3 * bt + latency + bt;
        const double last = 3 * bt + latency + n * bt;
        // Looks one microsecond before and after the due moment. That margin has to stay well
        // below one byte time, which is about 87 microseconds at 115200.
        clock.advance(first - 1e-6);
        QCOMPARE(port->bytes_waiting(), qint64(0));
        clock.advance(2e-6);
        QCOMPARE(port->bytes_waiting(), qint64(byte_time ? 1 : n));
        clock.advance(last - first - 2e-6);
        QCOMPARE(port->bytes_waiting(), qint64(byte_time ? n - 1 : n));
        clock.advance(2e-6);
        QCOMPARE(port->read(100), QByteArray(SETUP));
    }

    // Discarding drops what has arrived; bytes still on the line come in afterwards.
    void discard_keeps_bytes_in_flight()
    {
        VirtualClock clock;
        sim::SimModule module(DEFAULTS(), 1200);
        auto port = sim::open_in_process(module, 1200, clock);
        port->write("+++");
        // Three byte times for the command and five for the reply, about 67 ms at 1200. No latency
        // is added, so the test relies on the simulator's default being none. The extra
        // microsecond keeps rounding from hiding the fifth byte.
        clock.advance(3 * 10.0 / 1200 + 5 * 10.0 / 1200 + 1e-6);
        QCOMPARE(port->bytes_waiting(), qint64(5));
        port->discard_input();
        QCOMPARE(port->bytes_waiting(), qint64(0));
        clock.advance(1.0);
        // The first five bytes, "Enter", were discarded; the other fifteen need 125 ms, well
        // within the second that has passed.
        QCOMPARE(port->read(100), QByteArray(SETUP).mid(5));
    }

    // A late line still to come when the next command is answered: by default the next reply
    // waits behind it; when it yields, the reply comes first and the late line right after it.
    void late_line_order_data()
    {
        QTest::addColumn<bool>("yields");
        QTest::addColumn<QByteArray>("order");
        QTest::newRow("the reply waits") << false << QByteArray("OK\r\n+TFRQ:920\r\nOK\r\n");
        QTest::newRow("the late line yields") << true << QByteArray("+TFRQ:920\r\nOK\r\nOK\r\n");
    }
    void late_line_order()
    {
        QFETCH(bool, yields);
        QFETCH(QByteArray, order);
        VirtualClock clock;
        sim::SimModule module;
        module.set_command_mode(true);
        module.behaviour().byte_time = false;
        module.behaviour().late_line = "OK\r\n";
        module.behaviour().late_gap = 0.25;
        module.behaviour().late_line_yields = yields;
        auto port = sim::open_in_process(module, 9600, clock);
        port->write("AT+EXIT\r\n");
        module.set_command_mode(true);
        clock.advance(0.01);
        QCOMPARE(port->read(port->bytes_waiting()), QByteArray("OK\r\n"));
        port->write("AT+TFRQ=?\r\n"); // answered at once, 0.24 s before the late line
        clock.advance(1.0);
        QCOMPARE(port->read(port->bytes_waiting()), order);
    }

    // After the set number of commands the next exchange fails at its first call, and so does
    // every later call; the reply already under way can still be read.
    void unplug_on_the_line()
    {
        VirtualClock clock;
        sim::SimModule module;
        module.behaviour().unplug_after = 1;
        auto port = sim::open_in_process(module, 9600, clock);
        port->write("+++");
        clock.advance(1.0);
        // This read has to come before the discard below: the reply belongs to the exchange that
        // was still allowed, and the discard opens the next one, which fails.
        QCOMPARE(port->read(port->bytes_waiting()), QByteArray(SETUP));
        QVERIFY_THROWS_EXCEPTION(PortError, port->discard_input());
        QVERIFY_THROWS_EXCEPTION(PortError, port->bytes_waiting());
        // Closing has to work on an unplugged port too; an exception here would fail the test.
        port->close();
    }

    void sim_ports_open()
    {
        VirtualClock clock;
        sim::SimModule module;
        sim::SimPorts ports({{QStringLiteral("COM3"), &module}, {QStringLiteral("COM4"), nullptr}}, clock);
        QCOMPARE(ports.access().clock, static_cast<Clock *>(&clock));

        const auto open_error = [&](const QString &port) {
            try {
                LoraLink link(port, 9600, ports.access());
            } catch (const PortError &e) {
                return e.message();
            }
            return QString();
        };
        QCOMPARE(open_error(QStringLiteral("COM9")), QStringLiteral("No such file or directory"));
        QCOMPARE(open_error(QStringLiteral("COM4")), QStringLiteral("Permission denied"));
        {
            LoraLink first(QStringLiteral("COM3"), 9600, ports.access());
            QCOMPARE(ports.open_now(), 1);
            // A second link on a port that is still open is a leak in the caller: refuse it.
            QCOMPARE(open_error(QStringLiteral("COM3")), QStringLiteral("Permission denied"));
        }
        QCOMPARE(ports.open_now(), 0);
        {
            LoraLink again(QStringLiteral("COM3"), 19200, ports.access());
            again.close();
            QCOMPARE(ports.open_now(), 0);
        }
        QCOMPARE(ports.open_count(), 2);
        const auto log = ports.open_log();
        QCOMPARE(int(log.size()), 2);
        QCOMPARE(log[1].second, 19200);
    }

    // Two rigs with a module each on the same port name, each on its own clock: a link reaches
    // only the module and the clock of the access it was opened through, so runs of one test (or
    // the demo) never touch another's.
    void sim_ports_stay_apart()
    {
        VirtualClock clock_a, clock_b;
        clock_b.advance(100.0);
        sim::SimModule a, b;
        sim::SimPorts ports_a({{QStringLiteral("COM3"), &a}}, clock_a);
        sim::SimPorts ports_b({{QStringLiteral("COM3"), &b}}, clock_b);
        const double a_before = clock_a.now();
        const double b_before = clock_b.now();

        LoraLink link_a(QStringLiteral("COM3"), 9600, ports_a.access());
        LoraLink link_b(QStringLiteral("COM3"), 9600, ports_b.access()); // another rig's adapter: not held
        QCOMPARE(ports_a.open_now(), 1);
        QCOMPARE(ports_b.open_now(), 1);
        QVERIFY(link_a.enter_cmd(nullptr).first);
        QCOMPARE(a.commands(), QStringList{QStringLiteral("+++")});
        QVERIFY(b.commands().isEmpty());
        QVERIFY(clock_a.now() > a_before); // the reply was waited for on its own rig's clock
        QCOMPARE(clock_b.now(), b_before);

        const double a_after = clock_a.now();
        QVERIFY(link_b.enter_cmd(nullptr).first);
        QCOMPARE(b.commands(), QStringList{QStringLiteral("+++")});
        QCOMPARE(a.commands(), QStringList{QStringLiteral("+++")});
        QVERIFY(clock_b.now() > b_before);
        QCOMPARE(clock_a.now(), a_after);
    }

    // A module put behind a port reaches the links opened after it; a link already open stays on
    // the module it opened on.
    void sim_ports_put()
    {
        VirtualClock clock;
        sim::SimModule first, second;
        sim::SimPorts ports({{QStringLiteral("COM3"), &first}}, clock);
        LoraLink open(QStringLiteral("COM3"), 9600, ports.access());
        ports.put(QStringLiteral("COM3"), &second);
        QVERIFY(open.enter_cmd(nullptr).first);
        QCOMPARE(first.commands(), QStringList{QStringLiteral("+++")});
        open.close();
        LoraLink next(QStringLiteral("COM3"), 9600, ports.access());
        QVERIFY(next.enter_cmd(nullptr).first);
        QCOMPARE(second.commands(), QStringList{QStringLiteral("+++")});
        QCOMPARE(first.commands(), QStringList{QStringLiteral("+++")});
        ports.put(QStringLiteral("COM4"), nullptr);
        QVERIFY_THROWS_EXCEPTION(PortError, LoraLink(QStringLiteral("COM4"), 9600, ports.access()));
    }
};

QTEST_GUILESS_MAIN(TstSim)
#include "tst_sim.moc"
