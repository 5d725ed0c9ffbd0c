// Writing a parameter set, restarting the module, reconnecting at the written rate and comparing
// the read-back, against the in-process module simulator on virtual time.

#include "flow_fixture.h"
#include "password.h"
#include "scan.h"
#include "sim_module.h"
#include "value_error.h"
#include "write_verify.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// distinct_params() as the write command carries it, frequencies in MHz and in Hz.
const QString WRIT_MHZ = QStringLiteral("AT+WRIT=<922,923,03,02,17,07,09,03,01,00,0a1f,b2,01>");
// Same thirteen fields as WRIT_MHZ; only the two frequencies differ in form, 922 becoming
// 922000000. It goes out as the second try when the first form gets an error or no answer.
const QString WRIT_HZ = QStringLiteral("AT+WRIT=<922000000,923000000,03,02,17,07,09,03,01,00,0a1f,b2,01>");
// %1 takes the reply to the MHz form and %2 the reply to the Hz form. Two explicit refusals leave
// the module as it was, so this text, unlike the next two, doesn't say that the parameters may
// have been written.
const QString REJECTED = QStringLiteral("模組不接受這組設定（回應：%1／%2）。\n請重試一次；若一直失敗，長按模組 Reset 鍵恢復出廠後再寫。");
const QString UNCONFIRMED = QStringLiteral("寫入指令沒有得到模組確認（回應：%1／%2）。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");
const QString NO_RECONNECT = QStringLiteral("寫入後重連失敗（%1）。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");

// One query per key, in the order the fallback read sends them. The tests compare whole command
// lists, so the order matters; the two frequencies come first because a read that lacks them stops
// there.
const QStringList SINGLES{"AT+TFRQ=?", "AT+RFRQ=?", "AT+BUAD=?", "AT+UAMF=?", "AT+RAPW=?", "AT+BAND=?", "AT+SPFT=?",
                          "AT+CDRT=?", "AT+USAD=?", "AT+USPW=?", "AT+ADDR=?", "AT+NTID=?", "AT+RELY=?"};

QString attempt(int n) { return QStringLiteral("重新連線確認（第 %1 次）…").arg(n); }

// Must stay above INCOMPLETE, which is built from it when the constants are initialised in order
// of definition.
const QString MAYBE = QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");
// %1 takes the names of the missing keys, joined by "、" in the order of SINGLES.
const QString INCOMPLETE = QStringLiteral("寫入後讀回的參數不完整（缺：%1），無法確認是否寫入成功。") + MAYBE;

// What the module reported before the write, by name: "none" (written without reading), "all"
// (the 13 values written), "all but rely".
std::optional<ModuleParams> before_of(const QString &name)
{
    if (name == QLatin1String("none"))
        return std::nullopt;
    ModuleParams p = distinct_params();
    // Any other name falls through with the full set, so a mistyped name in a data row would
    // behave like "all".
    if (name == QLatin1String("all but rely"))
        p.rely.reset();
    return p;
}

} // namespace

class TstWrite : public QObject, private FlowSuite {
    Q_OBJECT

private:
    // Module at 9600 with the defaults, connected through a fault plan that does nothing until a
    // test gives it a fault; its command log, and the plan's count of commands and opens, start
    // after the connection.
    struct Bench {
        explicit Bench(HookClock &clock)
            : ports({{PORT, &module}}, clock), state(with_faults(ports.access(), plan)), rec(clock)
        {
            link = tavimor::connect(PORT, noop, nullptr, &state);
            module.clear_commands();
            plan->written = 0;
            plan->opened_rates.clear();
        }
        sim::SimModule module;
        std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
        sim::SimPorts ports;
        PortState state;
        Recorder rec;
        std::unique_ptr<LoraLink> link;
    };

private slots:
    void init() { reset_state(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<bool>("in_force");

        const QString w = QStringLiteral("寫入設定…");
        const QString rest = QStringLiteral("寫入成功，重新啟動模組…");
        const QString read = QStringLiteral("讀取模組設定…");
        const QString fallback = QStringLiteral("讀取模組設定（備用方式）…");
        const QString same = QStringLiteral("回讀比對一致");
        const QStringList tail{"+++", "AT+READ=<0000>", "AT+EXIT"};

        QTest::newRow("accepted") << "accept" << "all" << QString() << QStringList{w, rest, attempt(1), read, same}
                                  << QStringList{WRIT_MHZ, "AT+REST"} + tail << true;
        QTest::newRow("MHz rejected, Hz accepted")
            << "reject_mhz" << "all" << QString()
            << QStringList{w, "模組未接受（ERROR），換一種格式重試…", rest, attempt(1), read, same}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "AT+REST"} + tail << true;
        QTest::newRow("silent on both forms")
            << "silent" << "all" << UNCONFIRMED.arg("無回應", "無回應")
            << QStringList{w, "模組未接受（無回應），換一種格式重試…"}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "+++", "AT+EXIT"} << false;
        // Refused in words both times: the write command went out all the same.
        QTest::newRow("rejected on both forms")
            << "reject" << "all" << REJECTED.arg("ERROR", "ERROR") + MAYBE << QStringList{w, "模組未接受（ERROR），換一種格式重試…"}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "+++", "AT+EXIT"} << false;
        // The Hz form went out after a refusal in words: without a word back it may have been taken.
        const QStringList refused_then{w, "模組未接受（ERROR），換一種格式重試…"};
        const QStringList both_forms{WRIT_MHZ, "+++", WRIT_HZ, "+++", "AT+EXIT"};
        QTest::newRow("MHz refused, Hz silent")
            << "hz_silent" << "all" << UNCONFIRMED.arg("ERROR", "無回應") << refused_then << both_forms << false;
        QTest::newRow("MHz refused, Hz answered with garbage")
            << "hz_garbage" << "all" << UNCONFIRMED.arg("ERROR", "~#%") << refused_then << both_forms << false;
        QTest::newRow("second reconnection attempt")
            << "late" << "all" << QString() << QStringList{w, rest, attempt(1), attempt(2), read, same}
            << QStringList{WRIT_MHZ, "AT+REST", "+++"} + tail << true;
        QTest::newRow("never comes back")
            << "gone" << "all" << NO_RECONNECT.arg("無回應") << QStringList{w, rest, attempt(1), attempt(2), attempt(3)}
            << QStringList{WRIT_MHZ, "AT+REST", "+++", "+++", "+++"} << true;
        QTest::newRow("read-back differs on two keys")
            << "differs" << "all" << "寫入後回讀不一致：功率：寫 17 讀回 20；擴頻：寫 9 讀回 7。請重寫一次。" + MAYBE
            << QStringList{w, rest, attempt(1), read} << QStringList{WRIT_MHZ, "AT+REST", "+++", "AT+READ=<0000>"}
            << true;

        // A read-back proves the write only when it holds every key the module gave before it;
        // written without reading first, every key but rely.
        const QStringList no_record{WRIT_MHZ, "AT+REST", "+++", "AT+READ=<0000>", "AT+QUEY"};
        QTest::newRow("read-back lacks rely, written without reading")
            << "no_rely" << "none" << QString() << QStringList{w, rest, attempt(1), read, fallback, same}
            << no_record + SINGLES + QStringList{"AT+EXIT"} << true;
        QTest::newRow("read-back lacks rely, not reported before either")
            << "no_rely" << "all but rely" << QString() << QStringList{w, rest, attempt(1), read, fallback, same}
            << no_record + SINGLES + QStringList{"AT+EXIT"} << true;
        QTest::newRow("read-back lacks rely, reported before")
            << "no_rely" << "all" << INCOMPLETE.arg("中繼") << QStringList{w, rest, attempt(1), read, fallback}
            << no_record + SINGLES << true;
        QTest::newRow("frequencies dropped after the restart")
            << "no_freqs" << "all" << INCOMPLETE.arg("發送頻率、接收頻率") << QStringList{w, rest, attempt(1), read, fallback}
            << no_record + QStringList{"AT+TFRQ=?", "AT+RFRQ=?"} << true;
        QTest::newRow("frequencies dropped, written without reading")
            << "no_freqs" << "none" << INCOMPLETE.arg("發送頻率、接收頻率")
            << QStringList{w, rest, attempt(1), read, fallback} << no_record + QStringList{"AT+TFRQ=?", "AT+RFRQ=?"}
            << true;
        QTest::newRow("nothing read back, written without reading")
            << "mute" << "none"
            << INCOMPLETE.arg("發送頻率、接收頻率、鮑率、通訊格式、功率、頻寬、擴頻、編碼率、位址過濾、加密、位址、網路 ID")
            << QStringList{w, rest, attempt(1), read, fallback} << no_record + SINGLES << true;
    }
    void outcomes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, before);
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, sent);
        QFETCH(bool, in_force);

        Bench b(*m_clock);
        sim::Behaviour &be = b.module.behaviour();
        if (mode == "reject_mhz")
            be.reject_mhz_write = true;
        else if (mode == "silent")
            be.silent_writes = true;
        else if (mode == "reject")
            be.reject_writes = true;
        else if (mode == "hz_silent" || mode == "hz_garbage") {
            be.reject_mhz_write = true;
            be.hz_write_reply = mode == "hz_silent" ? QByteArray() : QByteArray("~#%\r\n");
        } else if (mode == "late")
            be.silent_after_restart = 1;
        else if (mode == "gone")
            be.silent_after_restart = 3;
        else if (mode == "mute")
            be.mute_after_restart = true;
        else if (mode == "no_rely") {
            be.no_read_record = true;
            be.no_query_block = true;
            be.silent_queries = QStringList{"RELY"};
        } else if (mode == "no_freqs") {
            be.dropped_after_restart = {Key::tfrq, Key::rfrq};
        } else if (mode == "differs") {
            ModuleParams back = distinct_params();
            back.rapw = 20;
            back.spft = 7;
            be.readback_override = back;
        }

        QString failure;
        try {
            writ_and_verify(*b.link, PORT, distinct_params(), before_of(before), Changed::nothing, b.rec.sink(),
                            nullptr);
        } catch (const FlowError &e) {
            failure = e.message();
        }
        QCOMPARE(failure, error);
        QCOMPARE(b.rec.lines, lines);
        QCOMPARE(b.module.commands(), sent);
        QCOMPARE(describe(b.module.params()) == describe(distinct_params()), in_force);
        QVERIFY(!b.link->is_open());
        QCOMPARE(b.ports.open_now(), 0);
    }

    // A write answered with a success and a refusal at once (one of them answered another
    // command): neither taken nor refused. The flow goes on as after a refusal, with the Hz form;
    // when that is not plainly taken either, the module is restarted all the same and its
    // read-back decides. No failure from there says that nothing changed.
    void answered_both_ways_data()
    {
        QTest::addColumn<QByteArray>("mhz"); // the answer the host sees to each form; empty: the module's
        QTest::addColumn<QByteArray>("hz");
        QTest::addColumn<bool>("taken");     // the module itself takes the writes
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("error"); // the failure's beginning; empty: verified

        const QString w = QStringLiteral("寫入設定…");
        const QString rest = QStringLiteral("寫入成功，重新啟動模組…");
        const QString read = QStringLiteral("讀取模組設定…");
        const QString same = QStringLiteral("回讀比對一致");
        const QStringList both_then_verified{WRIT_MHZ, "+++", WRIT_HZ, "AT+REST", "+++", "AT+READ=<0000>", "AT+EXIT"};
        QTest::newRow("MHz: OK then ERROR; the Hz form is taken")
            << QByteArray("OK\r\nERROR\r\n") << QByteArray() << true
            << QStringList{w, "模組未接受（OK、ERROR），換一種格式重試…", rest, attempt(1), read, same} << both_then_verified
            << QString();
        QTest::newRow("MHz: ERROR then OK, Hz refused; taken, as the read-back shows")
            << QByteArray("ERROR\r\nOK\r\n") << QByteArray("ERROR\r\n") << true
            << QStringList{w, "模組未接受（ERROR、OK），換一種格式重試…",
                           "模組的回應不明確（ERROR、OK／ERROR），重新啟動後用回讀確認…", attempt(1), read, same}
            << both_then_verified << QString();
        QTest::newRow("MHz refused; Hz: ERROR then OK; taken")
            << QByteArray("ERROR\r\n") << QByteArray("ERROR\r\nOK\r\n") << true
            << QStringList{w, "模組未接受（ERROR），換一種格式重試…",
                           "模組的回應不明確（ERROR／ERROR、OK），重新啟動後用回讀確認…", attempt(1), read, same}
            << both_then_verified << QString();
        QTest::newRow("both forms answered both ways; not taken")
            << QByteArray("OK\r\nERROR\r\n") << QByteArray("OK\r\nERROR\r\n") << false
            << QStringList{w, "模組未接受（OK、ERROR），換一種格式重試…",
                           "模組的回應不明確（OK、ERROR／OK、ERROR），重新啟動後用回讀確認…", attempt(1), read}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "AT+REST", "+++", "AT+READ=<0000>"}
            << QStringLiteral("寫入後回讀不一致：");
    }
    void answered_both_ways()
    {
        QFETCH(QByteArray, mhz);
        QFETCH(QByteArray, hz);
        QFETCH(bool, taken);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, sent);
        QFETCH(QString, error);
        Bench b(*m_clock);
        b.module.behaviour().reject_writes = !taken;
        b.plan->script = [&](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (cmd.startsWith(WRIT_MHZ.toLatin1()) && !mhz.isEmpty())
                return mhz;
            if (cmd.startsWith(WRIT_HZ.toLatin1()) && !hz.isEmpty())
                return hz;
            return std::nullopt;
        };
        Failure failure;
        try {
            writ_and_verify(*b.link, PORT, distinct_params(), distinct_params(), Changed::nothing, b.rec.sink(),
                            nullptr);
        } catch (const FlowFailure &e) {
            failure = e.failure();
        }
        QVERIFY2(failure.message.startsWith(error) && failure.message.isEmpty() == error.isEmpty(),
                 qPrintable(failure.message));
        if (!error.isEmpty())
            QVERIFY(failure.maybe_written());
        QCOMPARE(b.rec.lines, lines);
        QCOMPARE(b.module.commands(), sent);
        QCOMPARE(describe(b.module.params()) == describe(distinct_params()), taken);
        QCOMPARE(b.ports.open_now(), 0);
    }

    // The pause after the restart and the gap between two reconnection attempts.
    void reconnect_timing()
    {
        Bench b(*m_clock);
        b.module.behaviour().silent_after_restart = 1;
        writ_and_verify(*b.link, PORT, distinct_params(), distinct_params(), Changed::nothing, b.rec.sink(), nullptr);
        const double restart = b.rec.time_of(QStringLiteral("寫入成功，重新啟動模組…"));
        const double first = b.rec.time_of(attempt(1));
        const double second = b.rec.time_of(attempt(2));
        // At least the 2.0 s pause, with less than 1.3 s left over for the rest of the step.
        QVERIFY2(first - restart >= 2.0 && first - restart < 3.3, qPrintable(QString::number(first - restart)));
        // A silent "+++" (1.2 s), then the 1.0 s gap.
        QVERIFY2(qAbs(second - first - 2.2) < 0.05, qPrintable(QString::number(second - first)));
    }

    void rate_change_reconnects_at_new_rate()
    {
        Bench b(*m_clock);
        ModuleParams p = distinct_params();
        p.buad = 7;
        writ_and_verify(*b.link, PORT, p, distinct_params(), Changed::nothing, b.rec.sink(), nullptr);
        QCOMPARE(b.plan->opened_rates, std::vector<int>{115200});
        QCOMPARE(b.module.serial_baud(), 115200);
        QCOMPARE(b.module.params().buad, std::optional<int>(7));
        QVERIFY(b.rec.lines.contains(QStringLiteral("回讀比對一致")));
        QCOMPARE(b.ports.open_now(), 0);
    }

    void invalid_set_closes_link_unsent()
    {
        Bench b(*m_clock);
        ModuleParams p = distinct_params();
        p.rapw = 30;
        QVERIFY_THROWS_EXCEPTION(ValueError, writ_and_verify(*b.link, PORT, p, distinct_params(), Changed::nothing,
                                                             b.rec.sink(), nullptr));
        QVERIFY(b.module.commands().isEmpty());
        QVERIFY(!b.link->is_open());
        QCOMPARE(b.ports.open_now(), 0);
    }

    // An abort once the write command has gone out says that the module may hold the new settings;
    // after a matching read-back it no longer matters.
    void abort_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("message"); // empty: the write returns as verified
        QTest::addColumn<bool>("in_force");
        QTest::addColumn<QStringList>("sent");
        const QString maybe = QStringLiteral("已中斷。") + MAYBE;
        const QStringList reconnected{WRIT_MHZ, "AT+REST", "+++", "+++"};
        QTest::newRow("while the write is answered") << "AT+WRIT" << maybe << false << QStringList{WRIT_MHZ};
        QTest::newRow("re-entering after a refused write")
            << "+++ after a refusal" << maybe << false << QStringList{WRIT_MHZ, "+++"};
        QTest::newRow("re-entering after a write answered by silence")
            << "+++ after silence" << maybe << false << QStringList{WRIT_MHZ, "+++"};
        QTest::newRow("while the Hz form is answered")
            << "AT+WRIT=<922000000 after a refusal" << maybe << false << QStringList{WRIT_MHZ, "+++", WRIT_HZ};
        QTest::newRow("while the restart is answered") << "AT+REST" << maybe << true << QStringList{WRIT_MHZ, "AT+REST"};
        QTest::newRow("in the pause after the restart") << "pause" << maybe << true << QStringList{WRIT_MHZ, "AT+REST"};
        QTest::newRow("between reconnection attempts") << "gap" << maybe << true << QStringList{WRIT_MHZ, "AT+REST", "+++"};
        QTest::newRow("during the read-back") << "AT+READ" << maybe << true << reconnected + QStringList{"AT+READ=<0000>"};
        QTest::newRow("during the exit after a matching read-back")
            << "AT+EXIT" << QString() << true << reconnected + QStringList{"AT+READ=<0000>", "AT+EXIT"};
    }
    void abort()
    {
        QFETCH(QString, moment);
        QFETCH(QString, message);
        QFETCH(bool, in_force);
        QFETCH(QStringList, sent);
        Bench b(*m_clock);
        b.module.behaviour().silent_after_restart = 1;
        b.module.behaviour().reject_mhz_write = moment.endsWith("refusal");
        b.module.behaviour().silent_writes = moment.endsWith("silence");
        AbortEvent ab;
        if (moment == "pause" || moment == "gap")
            m_clock->on_wait = [&, length = moment == "pause" ? 2.0 : 1.0](double s) {
                if (qFuzzyCompare(s, length))
                    ab.set();
            };
        else
            m_clock->on_sleep = [&, command = moment.section(' ', 0, 0)] {
                const QStringList c = b.module.commands();
                if (!c.isEmpty() && c.last().startsWith(command))
                    ab.set();
            };

        QString failure;
        try {
            writ_and_verify(*b.link, PORT, distinct_params(), distinct_params(), Changed::nothing, b.rec.sink(), &ab);
        } catch (const FlowAborted &e) {
            failure = e.message();
        }
        QCOMPARE(failure, message);
        QVERIFY(ab.is_set());
        QCOMPARE(b.module.commands(), sent);
        QCOMPARE(describe(b.module.params()) == describe(distinct_params()), in_force);
        QCOMPARE(b.rec.lines.contains(QStringLiteral("回讀比對一致")), message.isEmpty());
        QCOMPARE(b.ports.open_now(), 0);
    }

    // A port that fails once the write command has gone out: the message says what the module may hold.
    void port_failure_after_write_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("message");
        QTest::newRow("during the write") << 1 << QStringLiteral("連接埠出錯（device disconnected）。") + MAYBE;
        QTest::newRow("during the restart") << 2 << QStringLiteral("連接埠出錯（device disconnected）。") + MAYBE;
        QTest::newRow("during the read-back") << 4 << QStringLiteral("連接埠出錯（device disconnected）。") + MAYBE;
    }
    void port_failure_after_write()
    {
        QFETCH(int, at);
        QFETCH(QString, message);
        Bench b(*m_clock);
        b.plan->fault = Fault::unplug;
        b.plan->at_command = at;
        try {
            writ_and_verify(*b.link, PORT, distinct_params(), distinct_params(), Changed::nothing, noop, nullptr);
            QFAIL("the write ended as verified");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(b.ports.open_now(), 0);
    }
};

QTEST_GUILESS_MAIN(TstWrite)
#include "tst_write.moc"
