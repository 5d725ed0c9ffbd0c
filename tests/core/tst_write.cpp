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
const QString WRIT_HZ = QStringLiteral("AT+WRIT=<922000000,923000000,03,02,17,07,09,03,01,00,0a1f,b2,01>");
const QString REJECTED = QStringLiteral("模組不接受這組設定（回應：%1／%2）。\n請重試一次；若一直失敗，長按模組 Reset 鍵恢復出廠後再寫。");
const QString NO_RECONNECT = QStringLiteral("寫入後重連失敗（%1）。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");

const QStringList SINGLES{"AT+TFRQ=?", "AT+RFRQ=?", "AT+BUAD=?", "AT+UAMF=?", "AT+RAPW=?", "AT+BAND=?", "AT+SPFT=?",
                          "AT+CDRT=?", "AT+USAD=?", "AT+USPW=?", "AT+ADDR=?", "AT+NTID=?", "AT+RELY=?"};

QString attempt(int n) { return QStringLiteral("重新連線確認（第 %1 次）…").arg(n); }

} // namespace

class TstWrite : public QObject, private FlowSuite {
    Q_OBJECT

private:
    // Module at 9600 with the defaults, connected; its command log starts after the connection.
    struct Bench {
        explicit Bench(HookClock &clock) : guard({{PORT, &module}}, clock), rec(clock)
        {
            link = tavimor::connect(PORT, noop, nullptr);
            module.clear_commands();
        }
        sim::SimModule module;
        sim::FactoryGuard guard;
        Recorder rec;
        std::unique_ptr<LoraLink> link;
    };

private slots:
    void init() { reset_state(); }
    void cleanup() { release_clock(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("mode");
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

        QTest::newRow("accepted") << "accept" << QString() << QStringList{w, rest, attempt(1), read, same}
                                  << QStringList{WRIT_MHZ, "AT+REST"} + tail << true;
        QTest::newRow("MHz rejected, Hz accepted")
            << "reject_mhz" << QString()
            << QStringList{w, "模組未接受（ERROR），換一種格式重試…", rest, attempt(1), read, same}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "AT+REST"} + tail << true;
        QTest::newRow("silent on both forms")
            << "silent" << REJECTED.arg("無回應", "無回應") << QStringList{w, "模組未接受（無回應），換一種格式重試…"}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "+++", "AT+EXIT"} << false;
        QTest::newRow("rejected on both forms")
            << "reject" << REJECTED.arg("ERROR", "ERROR") << QStringList{w, "模組未接受（ERROR），換一種格式重試…"}
            << QStringList{WRIT_MHZ, "+++", WRIT_HZ, "+++", "AT+EXIT"} << false;
        QTest::newRow("second reconnection attempt")
            << "late" << QString() << QStringList{w, rest, attempt(1), attempt(2), read, same}
            << QStringList{WRIT_MHZ, "AT+REST", "+++"} + tail << true;
        QTest::newRow("never comes back")
            << "gone" << NO_RECONNECT.arg("無回應") << QStringList{w, rest, attempt(1), attempt(2), attempt(3)}
            << QStringList{WRIT_MHZ, "AT+REST", "+++", "+++", "+++"} << true;
        QTest::newRow("read-back differs on two keys")
            << "differs" << QStringLiteral("寫入後回讀不一致：功率：寫 17 讀回 20；擴頻：寫 9 讀回 7。請重寫一次。")
            << QStringList{w, rest, attempt(1), read} << QStringList{WRIT_MHZ, "AT+REST", "+++", "AT+READ=<0000>"}
            << true;
        QTest::newRow("read-back lacks rely")
            << "no_rely" << QString() << QStringList{w, rest, attempt(1), read, fallback, same}
            << QStringList{WRIT_MHZ, "AT+REST", "+++", "AT+READ=<0000>", "AT+QUEY"} + SINGLES
                   + QStringList{"AT+EXIT"}
            << true;
        QTest::newRow("nothing read back")
            << "mute" << QStringLiteral("寫入後讀不回任何參數，無法確認是否寫入成功。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。")
            << QStringList{w, rest, attempt(1), read, fallback}
            << QStringList{WRIT_MHZ, "AT+REST", "+++", "AT+READ=<0000>", "AT+QUEY"} + SINGLES << true;
    }
    void outcomes()
    {
        QFETCH(QString, mode);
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
        else if (mode == "late")
            be.silent_after_restart = 1;
        else if (mode == "gone")
            be.silent_after_restart = 3;
        else if (mode == "mute")
            be.mute_after_restart = true;
        else if (mode == "no_rely") {
            be.no_read_record = true;
            be.no_query_block = true;
            be.silent_queries = QStringList{"RELY"};
        } else if (mode == "differs") {
            ModuleParams back = distinct_params();
            back.rapw = 20;
            back.spft = 7;
            be.readback_override = back;
        }

        QString failure;
        try {
            writ_and_verify(*b.link, PORT, distinct_params(), b.rec.sink(), nullptr);
        } catch (const FlowError &e) {
            failure = e.message();
        }
        QCOMPARE(failure, error);
        QCOMPARE(b.rec.lines, lines);
        QCOMPARE(b.module.commands(), sent);
        QCOMPARE(describe(b.module.params()) == describe(distinct_params()), in_force);
        QVERIFY(!b.link->is_open());
        QCOMPARE(b.guard.open_now(), 0);
    }

    // The pause after the restart and the gap between two reconnection attempts.
    void reconnect_timing()
    {
        Bench b(*m_clock);
        b.module.behaviour().silent_after_restart = 1;
        writ_and_verify(*b.link, PORT, distinct_params(), b.rec.sink(), nullptr);
        const double restart = b.rec.time_of(QStringLiteral("寫入成功，重新啟動模組…"));
        const double first = b.rec.time_of(attempt(1));
        const double second = b.rec.time_of(attempt(2));
        QVERIFY2(first - restart >= 2.0 && first - restart < 3.3, qPrintable(QString::number(first - restart)));
        // A silent "+++" (1.2 s), then the 1.0 s gap.
        QVERIFY2(qAbs(second - first - 2.2) < 0.05, qPrintable(QString::number(second - first)));
    }

    void rate_change_reconnects_at_new_rate()
    {
        Bench b(*m_clock);
        auto plan = std::make_shared<FaultPlan>();
        FaultInjector injector(plan);
        ModuleParams p = distinct_params();
        p.buad = 7;
        writ_and_verify(*b.link, PORT, p, b.rec.sink(), nullptr);
        QCOMPARE(plan->opened_rates, std::vector<int>{115200});
        QCOMPARE(b.module.serial_baud(), 115200);
        QCOMPARE(b.module.params().buad, std::optional<int>(7));
        QVERIFY(b.rec.lines.contains(QStringLiteral("回讀比對一致")));
        QCOMPARE(b.guard.open_now(), 0);
    }

    void invalid_set_closes_link_unsent()
    {
        Bench b(*m_clock);
        ModuleParams p = distinct_params();
        p.rapw = 30;
        QVERIFY_THROWS_EXCEPTION(ValueError, writ_and_verify(*b.link, PORT, p, b.rec.sink(), nullptr));
        QVERIFY(b.module.commands().isEmpty());
        QVERIFY(!b.link->is_open());
        QCOMPARE(b.guard.open_now(), 0);
    }

    void abort_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("in_force");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("while the write is answered") << "write" << false << QStringList{WRIT_MHZ};
        QTest::newRow("in the pause after the restart") << "pause" << true << QStringList{WRIT_MHZ, "AT+REST"};
        QTest::newRow("between reconnection attempts") << "gap" << true << QStringList{WRIT_MHZ, "AT+REST", "+++"};
    }
    void abort()
    {
        QFETCH(QString, moment);
        QFETCH(bool, in_force);
        QFETCH(QStringList, sent);
        Bench b(*m_clock);
        b.module.behaviour().silent_after_restart = 1;
        AbortEvent ab;
        if (moment == "write")
            m_clock->on_sleep = [&] {
                if (!b.module.commands().isEmpty() && b.module.commands().last().startsWith("AT+WRIT"))
                    ab.set();
            };
        else
            m_clock->on_wait = [&, length = moment == "pause" ? 2.0 : 1.0](double s) {
                if (qFuzzyCompare(s, length))
                    ab.set();
            };

        try {
            writ_and_verify(*b.link, PORT, distinct_params(), b.rec.sink(), &ab);
            QFAIL("the write ignored the abort");
        } catch (const FlowAborted &e) {
            QCOMPARE(e.message(), QStringLiteral("已中斷"));
        }
        QCOMPARE(b.module.commands(), sent);
        QCOMPARE(describe(b.module.params()) == describe(distinct_params()), in_force);
        QVERIFY(!b.rec.lines.contains(QStringLiteral("回讀比對一致")));
        QCOMPARE(b.guard.open_now(), 0);
    }
};

QTEST_GUILESS_MAIN(TstWrite)
#include "tst_write.moc"
