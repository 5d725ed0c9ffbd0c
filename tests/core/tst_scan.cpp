// Finding the module by baud scan, reading its parameters, and the read flow, against the
// in-process module simulator on virtual time.

#include "flow_fixture.h"
#include "password.h"
#include "scan.h"
#include "sim_module.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The scan's failure text in full. Tests compare it exactly, or with a suffix added for a
// remembered port error, so a change to any character of the message in the scan must be made here
// too.
const QString NOT_FOUND = QStringLiteral(
    "找不到模組（各種鮑率都沒回應）。請依序試：\n"
    "1. 先把模組斷電再上電，再按一次\n"
    "2. 確認模組已上電（PWR 燈亮）、接線正確（A對A、B對B 或 TX/RX 交叉）\n"
    "3. COM 埠選對（拔插 USB 看哪個消失又出現）\n"
    "4. 模組通訊格式可能被其他軟體改成非 8N1（本工具只認 8N1）\n"
    "5. 還是不行：長按模組 Reset 鍵恢復出廠（9600/8N1），再試一次");

// Builds the progress lines expected for one scan on COM7, one line per rate in the given order.
// For {9600, 115200} it gives two lines, ending in "COM7 @ 9600…" and "COM7 @ 115200…".
QStringList tries(const QList<int> &rates)
{
    // The port name is part of the text, so these lines fit only scans of COM7; the test with a
    // second port builds its COM8 lines itself.
    QStringList out;
    for (int r : rates)
        out << QStringLiteral("嘗試連線 COM7 @ %1…").arg(r);
    return out;
}

} // namespace

class TstScan : public QObject, private FlowSuite {
    Q_OBJECT

private slots:
    void init() { reset_state(); }

    // A module that never answers: every rate of the order is tried, the first one twice.
    void scan_order_data()
    {
        QTest::addColumn<int>("preferred");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("no preferred rate") << 0 << QList<int>{9600, 115200, 19200, 57600, 38400, 4800, 2400, 1200};
        QTest::newRow("38400 first") << 38400 << QList<int>{38400, 9600, 115200, 19200, 57600, 4800, 2400, 1200};
        QTest::newRow("1200 first") << 1200 << QList<int>{1200, 9600, 115200, 19200, 57600, 38400, 4800, 2400};
        QTest::newRow("9600 stays first") << 9600 << QList<int>{9600, 115200, 19200, 57600, 38400, 4800, 2400, 1200};
    }
    void scan_order()
    {
        QFETCH(int, preferred);
        QFETCH(QList<int>, order);
        sim::SimModule module;
        auto plan = std::make_shared<FaultPlan>();
        plan->fault = Fault::silence;
        plan->at_command = 1;
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        PortState &state = rig.state;
        if (preferred)
            state.set_preferred_baud(preferred);
        Recorder rec(*m_clock);

        try {
            (void)tavimor::connect(PORT, rec.sink(), nullptr, &state);
            QFAIL("a silent module was found");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), NOT_FOUND);
        }
        QCOMPARE(rec.lines, tries(order));
        QCOMPARE(QList<int>(plan->opened_rates.begin(), plan->opened_rates.end()), order);
        QCOMPARE(rig.ports.open_now(), 0);
        QCOMPARE(state.preferred_baud(), preferred ? std::optional<int>(preferred) : std::nullopt);

        // Silence costs one "+++" (1.2 s) per rate, two at the first rate of the order.
        for (int i = 0; i + 1 < rec.lines.size(); ++i) {
            const double gap = rec.times[size_t(i) + 1] - rec.times[size_t(i)];
            const double expected = i == 0 ? 2.4 : 1.2;
            QVERIFY2(qAbs(gap - expected) < 0.05,
                     qPrintable(QStringLiteral("rate %1 took %2 s").arg(order[i]).arg(gap)));
        }
    }

    void finds_module_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<int>>("tried");
        QTest::newRow("9600") << 9600 << QList<int>{9600};
        QTest::newRow("115200, after garbage at 9600") << 115200 << QList<int>{9600, 115200};
        QTest::newRow("1200, last of the order") << 1200
                                                 << QList<int>{9600, 115200, 19200, 57600, 38400, 4800, 2400, 1200};
    }
    void finds_module()
    {
        QFETCH(int, rate);
        QFETCH(QList<int>, tried);
        ModuleParams params = distinct_params();
        params.buad = *baud_code(rate);
        sim::SimModule module(params, rate);
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        PortState &state = rig.state;

        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, rec.sink(), nullptr, &state);
        QVERIFY(link && link->is_open());
        QCOMPARE(link->baud(), rate);
        QVERIFY(module.in_command_mode());
        QCOMPARE(state.preferred_baud(), std::optional<int>(rate));
        QCOMPARE(rec.lines, tries(tried) << QStringLiteral("已連上模組（%1 bps）").arg(rate));
        link->close();
        QCOMPARE(rig.ports.open_now(), 0);

        // The next scan with the port's state, for this or any other module, starts where the last
        // one ended; one without a state remembers nothing.
        Recorder again(*m_clock);
        link = tavimor::connect(PORT, again.sink(), nullptr, &state);
        QCOMPARE(again.lines, tries({rate}) << QStringLiteral("已連上模組（%1 bps）").arg(rate));
        link->close();
        Recorder fresh(*m_clock);
        PortState fresh_state(rig.ports.access());
        link = tavimor::connect(PORT, fresh.sink(), nullptr, &fresh_state);
        QCOMPARE(fresh.lines, tries(tried) << QStringLiteral("已連上模組（%1 bps）").arg(rate));
    }

    // The rate found on one port is tried first on that port only: another adapter, with another
    // module behind it, starts from the usual order, and finding a module there leaves the first
    // port's rate alone.
    void preferred_rate_is_per_port_data()
    {
        QTest::addColumn<int>("other_rate"); // 0: nothing is plugged in on the other port
        QTest::addColumn<QList<int>>("other_tried");
        QTest::newRow("other port empty") << 0 << QList<int>{9600};
        QTest::newRow("other port at 9600") << 9600 << QList<int>{9600};
        QTest::newRow("other port at 19200") << 19200 << QList<int>{9600, 115200, 19200};
    }
    void preferred_rate_is_per_port()
    {
        QFETCH(int, other_rate);
        QFETCH(QList<int>, other_tried);
        const QString other = QStringLiteral("COM8");
        ModuleParams params = distinct_params();
        params.buad = *baud_code(38400);
        sim::SimModule first(params, 38400);
        const int second_rate = other_rate ? other_rate : 9600;
        sim::SimModule second(with_rate_code(DEFAULTS(), *baud_code(second_rate)), second_rate);
        std::map<QString, sim::SimModule *> modules{{PORT, &first}};
        if (other_rate)
            modules[other] = &second;
        sim::SimPorts sims(modules, *m_clock);
        PortStates ports(sims.access());

        tavimor::connect(PORT, noop, nullptr, ports.of(PORT).get())->close();
        QCOMPARE(ports.of(PORT)->preferred_baud(), std::optional<int>(38400));
        QVERIFY(!ports.of(other)->preferred_baud());

        Recorder rec(*m_clock);
        try {
            tavimor::connect(other, rec.sink(), nullptr, ports.of(other).get())->close();
            QVERIFY(other_rate);
        } catch (const FlowError &e) {
            QVERIFY2(!other_rate, qPrintable(e.message()));
        }
        QStringList tried;
        for (int r : other_tried)
            tried << QStringLiteral("嘗試連線 COM8 @ %1…").arg(r);
        QCOMPARE(rec.lines.mid(0, tried.size()), tried);
        QCOMPARE(ports.of(other)->preferred_baud(), other_rate ? std::optional<int>(other_rate) : std::nullopt);

        // The first port still starts from its own module's rate.
        QCOMPARE(ports.of(PORT)->preferred_baud(), std::optional<int>(38400));
        Recorder again(*m_clock);
        tavimor::connect(PORT, again.sink(), nullptr, ports.of(PORT).get())->close();
        QCOMPARE(again.lines.value(0), QStringLiteral("嘗試連線 COM7 @ 38400…"));
    }

    // A module already in command mode answers "+++" with an error line: leave and enter again.
    void error_reply_then_exit()
    {
        sim::SimModule module;
        module.behaviour().enter_reply_error = true;
        auto plan = std::make_shared<FaultPlan>();
        SimRig rig({{PORT, &module}}, *m_clock, plan);

        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        QCOMPARE(link->baud(), 9600);
        QCOMPARE(module.commands(), (QStringList{"+++", "AT+EXIT", "+++"}));
        QCOMPARE(plan->opened_rates, std::vector<int>{9600});
    }

    // Only a reply with something besides white space counts as "something answered"; the
    // module's white space includes the separator controls and the no-break space.
    void first_enter_reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("error line") << QByteArray("ERROR\r\n") << QStringList{"+++", "AT+EXIT", "+++"};
        // All these bytes count as white space, so the reply is treated like silence: "+++" is
        // repeated without AT+EXIT between. The space after \xa0 also ends the escape, which would
        // take in a hexadecimal digit placed there.
        QTest::newRow("separators and no-break space only")
            << QByteArray("\x1c\x1d\x1e\x1f\xa0 \r\n") << QStringList{"+++", "+++"};
        QTest::newRow("tab and line ends only") << QByteArray("\t\r\n\x0b\x0c") << QStringList{"+++", "+++"};
    }

    void first_enter_reply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, commands);
        sim::SimModule module;
        auto plan = std::make_shared<FaultPlan>();
        bool answered = false;
        plan->script = [&](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (cmd != "+++" || answered)
                return std::nullopt;
            answered = true;
            return reply;
        };
        SimRig rig({{PORT, &module}}, *m_clock, plan);

        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        QCOMPARE(link->baud(), 9600);
        QCOMPARE(module.commands(), commands);
    }

    void no_port_selected()
    {
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        try {
            (void)tavimor::connect(QString(), rec.sink(), nullptr, &rig.state);
            QFAIL("connected without a port");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), QStringLiteral("請先選擇 COM 埠"));
        }
        QCOMPARE(rig.ports.open_count(), 0);
        QVERIFY(rec.lines.isEmpty());
    }

    // A port that does not open (missing, or held by another program) stops the scan at once.
    void port_does_not_open()
    {
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        try {
            (void)tavimor::connect(QStringLiteral("COM9"), rec.sink(), nullptr, &rig.state);
            QFAIL("opened a missing port");
        } catch (const FlowError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("無法開啟 COM9（")), qPrintable(e.message()));
            QVERIFY2(e.message().endsWith(QStringLiteral("）。請確認：線有插好、沒被其他程式佔用。")),
                     qPrintable(e.message()));
            QVERIFY(e.message().size() > QStringLiteral("無法開啟 COM9（）。請確認：線有插好、沒被其他程式佔用。").size());
        }
        QCOMPARE(rec.lines, QStringList{QStringLiteral("嘗試連線 COM9 @ 9600…")});
        QCOMPARE(rig.ports.open_count(), 0);
    }

    // The platform's reason stays in the brackets; a hint about it comes as one more line.
    void refused_open_carries_hint_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("message");
        QTest::newRow("no hint") << "No such file or directory" << QString()
                                 << QStringLiteral("無法開啟 COM9（No such file or directory）。請確認：線有插好、沒被其他程式佔用。");
        QTest::newRow("hint") << "Permission denied" << QStringLiteral("do this")
                              << QStringLiteral("無法開啟 COM9（Permission denied）。請確認：線有插好、沒被其他程式佔用。\ndo this");
    }
    void refused_open_carries_hint()
    {
        QFETCH(QString, reason);
        QFETCH(QString, hint);
        QFETCH(QString, message);
        LinkAccess refusing;
        refusing.clock = m_clock.get();
        refusing.open = [&](const QString &, int) -> std::unique_ptr<SerialPort> { throw PortError(reason, hint); };
        PortState state(refusing);
        try {
            (void)tavimor::connect(QStringLiteral("COM9"), {}, nullptr, &state);
            QFAIL("opened a refused port");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // A port error while trying a rate is remembered (the last one wins) and the scan goes on.
    void port_error_remembered_data()
    {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("none") << QList<int>{} << QStringList{} << QString();
        QTest::newRow("one") << QList<int>{19200} << QStringList{"write timed out"} << QStringLiteral("\n（write timed out）");
        QTest::newRow("last wins") << QList<int>{115200, 4800} << QStringList{"first", "second"}
                                   << QStringLiteral("\n（second）");
        QTest::newRow("empty text") << QList<int>{1200} << QStringList{""} << QStringLiteral("\n（）");
    }
    void port_error_remembered()
    {
        QFETCH(QList<int>, failing);
        QFETCH(QStringList, texts);
        QFETCH(QString, suffix);
        sim::SimModule module;
        auto plan = std::make_shared<FaultPlan>();
        plan->fault = Fault::silence;
        plan->at_command = 1;
        for (int i = 0; i < failing.size(); ++i)
            plan->failing_rates.emplace_back(failing[i], texts[i]);
        SimRig rig({{PORT, &module}}, *m_clock, plan);

        try {
            (void)tavimor::connect(PORT, noop, nullptr, &rig.state);
            QFAIL("a silent module was found");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), NOT_FOUND + suffix);
        }
        QCOMPARE(plan->opened_rates.size(), SCAN_BAUDS.size());
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void read_fallbacks_data()
    {
        QTest::addColumn<bool>("no_record");
        QTest::addColumn<bool>("no_block");
        QTest::addColumn<bool>("hz");
        QTest::addColumn<QStringList>("silent");
        QTest::addColumn<bool>("ok_line"); // every single-query value followed by an OK line
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("absent");

        const QStringList singles{"AT+TFRQ=?", "AT+RFRQ=?", "AT+BUAD=?", "AT+UAMF=?", "AT+RAPW=?",
                                  "AT+BAND=?", "AT+SPFT=?", "AT+CDRT=?", "AT+USAD=?", "AT+USPW=?",
                                  "AT+ADDR=?", "AT+NTID=?", "AT+RELY=?"};
        const QStringList read{"AT+READ=<0000>"};
        const QStringList quey{"AT+READ=<0000>", "AT+QUEY"};
        for (bool hz : {false, true}) {
            const char *unit = hz ? " (Hz)" : "";
            QTest::addRow("record%s", unit) << false << false << hz << QStringList{} << false << read << QStringList{};
            QTest::addRow("query block%s", unit) << true << false << hz << QStringList{} << false << quey << QStringList{};
            QTest::addRow("single queries%s", unit) << true << true << hz << QStringList{} << false << quey + singles
                                                    << QStringList{};
        }
        QTest::newRow("single queries, two unanswered")
            << true << true << false << QStringList{"BAND", "NTID"} << false << quey + singles
            << QStringList{"band", "ntid"};
        QTest::newRow("single queries, each value followed by OK")
            << true << true << false << QStringList{} << true << quey + singles << QStringList{};
    }
    void read_fallbacks()
    {
        QFETCH(bool, no_record);
        QFETCH(bool, no_block);
        QFETCH(bool, hz);
        QFETCH(QStringList, silent);
        QFETCH(bool, ok_line);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, absent);

        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().ok_after_value = ok_line;
        module.behaviour().no_read_record = no_record;
        module.behaviour().no_query_block = no_block;
        module.behaviour().freq_in_hz = hz;
        module.behaviour().silent_queries = silent;
        SimRig rig({{PORT, &module}}, *m_clock);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();
        Recorder rec(*m_clock);

        const ModuleParams out = read_params(*link, rec.sink(), nullptr);
        QCOMPARE(module.commands(), sent);
        QStringList expected_lines{QStringLiteral("讀取模組設定…")};
        if (no_record)
            expected_lines << QStringLiteral("讀取模組設定（備用方式）…");
        QCOMPARE(rec.lines, expected_lines);

        ModuleParams expected = distinct_params();
        for (Key k : WRIT_ORDER)
            if (absent.contains(key_name(k)))
                expected.clear(k);
        ModuleParams got = out;
        got.rssi.reset();
        QCOMPARE(describe(got), describe(expected));
        QVERIFY(module.in_command_mode());
    }

    void read_full_names_missing_data()
    {
        QTest::addColumn<QStringList>("silent");
        QTest::addColumn<QString>("names");
        QTest::newRow("band and network id") << QStringList{"NTID", "BAND"} << QStringLiteral("頻寬、網路 ID");
        QTest::newRow("address") << QStringList{"ADDR"} << QStringLiteral("位址");
        QTest::newRow("in parameter order") << QStringList{"RELY", "TFRQ"} << QStringLiteral("發送頻率、中繼");
    }
    void read_full_names_missing()
    {
        QFETCH(QStringList, silent);
        QFETCH(QString, names);
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().no_read_record = true;
        module.behaviour().no_query_block = true;
        module.behaviour().silent_queries = silent;
        SimRig rig({{PORT, &module}}, *m_clock);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);

        try {
            (void)read_full(*link, noop, nullptr);
            QFAIL("an incomplete read-out passed");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), QStringLiteral("讀不到模組的完整參數（缺 %1），不改寫以免寫壞。請重試。").arg(names));
        }
        // Nothing more is sent after the last query; the caller decides how to leave.
        QCOMPARE(module.commands().last(), QStringLiteral("AT+RELY=?"));
        QVERIFY(link->is_open());
    }

    // A single-value reply: the first run of hexadecimal digits of the right length in the value
    // after the last separator of the last line.
    void single_query_hex_data()
    {
        QTest::addColumn<QByteArray>("addr_reply");
        QTest::addColumn<QByteArray>("ntid_reply");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("ntid");
        QTest::newRow("upper case") << QByteArray("+ADDR:01A2\r\n") << QByteArray("+NTID:B2\r\n") << "01a2" << "b2";
        QTest::newRow("too few digits") << QByteArray("+ADDR:1A2\r\n") << QByteArray("+NTID:5\r\n") << "" << "";
        QTest::newRow("longer runs are no value") << QByteArray("+ADDR: 0a1f9\r\n") << QByteArray("NTID=3c7\r\n") << "" << "";
        QTest::newRow("words with hexadecimal letters")
            << QByteArray("ACCESS DENIED\r\n") << QByteArray("BAD CMD\r\n") << "" << "";
        QTest::newRow("leading 0x") << QByteArray("+ADDR:0x0A1F\r\n") << QByteArray("NTID=0xb2\r\n") << "0a1f" << "b2";
        QTest::newRow("value before a closing OK line")
            << QByteArray("+ADDR:0a1f\r\nOK\r\n") << QByteArray("NTID=B2\r\nOK\r\n") << "0a1f" << "b2";
        QTest::newRow("echo, then the bare value")
            << QByteArray("AT+ADDR=?\r\n01A2\r\n") << QByteArray("AT+NTID=?\r\nb2\r\n") << "01a2" << "b2";
        QTest::newRow("no value line before the OK")
            << QByteArray("0a1f\r\nOK\r\n") << QByteArray("b2\r\nOK\r\n") << "" << "";
        QTest::newRow("error replies")
            << QByteArray("ERROR: 0A1F\r\n") << QByteArray("ERR: BAD CMD\r\n") << "" << "";
        QTest::newRow("failure in lower case")
            << QByteArray("+ADDR:fail beef\r\n") << QByteArray("+NTID:read failed\r\n") << "" << "";
    }
    void single_query_hex()
    {
        QFETCH(QByteArray, addr_reply);
        QFETCH(QByteArray, ntid_reply);
        QFETCH(QString, addr);
        QFETCH(QString, ntid);
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().no_read_record = true;
        module.behaviour().no_query_block = true;
        auto plan = std::make_shared<FaultPlan>();
        plan->script = [&](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (cmd == "AT+ADDR=?\r\n")
                return addr_reply;
            if (cmd == "AT+NTID=?\r\n")
                return ntid_reply;
            return std::nullopt;
        };
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);

        const ModuleParams out = read_params(*link, noop, nullptr);
        QCOMPARE(out.addr.value_or(QString()), addr);
        QCOMPARE(out.ntid.value_or(QString()), ntid);
        QCOMPARE(out.rely, std::optional<int>(1));
    }

    // Labels in a READ reply without a record count, but those of the QUEY reply win.
    void query_block_over_read_reply_data()
    {
        QTest::addColumn<bool>("quey_answers");
        QTest::addColumn<int>("tfrq");
        QTest::newRow("QUEY answers") << true << 922;
        QTest::newRow("only the READ reply has labels") << false << 921;
    }
    void query_block_over_read_reply()
    {
        QFETCH(bool, quey_answers);
        QFETCH(int, tfrq);
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().no_query_block = !quey_answers;
        auto plan = std::make_shared<FaultPlan>();
        plan->script = [](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (cmd == "AT+READ=<0000>\r\n")
                return QByteArray("TFreq:921000000\r\nERROR\r\n");
            return std::nullopt;
        };
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();

        const ModuleParams out = read_params(*link, noop, nullptr);
        QCOMPARE(out.tfrq, std::optional<int>(tfrq));
        QVERIFY(!module.commands().contains(QStringLiteral("AT+TFRQ=?")));
        QCOMPARE(out.rfrq, std::optional<int>(923));
    }

    // The signal strength comes from its own query, which replaces the read record's.
    void read_info_rssi_data()
    {
        QTest::addColumn<bool>("record_rssi");
        QTest::addColumn<QString>("query"); // how "AT+RSSI=?" is answered: "number", "N/A" or an error reply
        QTest::addColumn<bool>("has_rssi");
        QTest::newRow("both") << true << "number" << true;
        QTest::newRow("record only") << true << "N/A" << false;
        QTest::newRow("query only") << false << "number" << true;
        QTest::newRow("query answered with an error code") << true << "ERROR:87" << false;
        QTest::newRow("query answered with a failure") << false << "+RSSI:FAIL -87" << false;
    }
    void read_info_rssi()
    {
        QFETCH(bool, record_rssi);
        QFETCH(QString, query);
        QFETCH(bool, has_rssi);
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().read_with_rssi = record_rssi;
        module.behaviour().rssi_query_answers = query != "N/A";
        if (query != "number" && query != "N/A") {
            module.behaviour().erring_queries = QStringList{"RSSI"};
            module.behaviour().query_error = query;
        }
        module.behaviour().rssi = -87;
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);

        const FlowResult r = flow_read_info(PORT, rec.sink(), nullptr, &rig.state);
        QVERIFY(r.readout);
        ModuleParams expected = distinct_params();
        if (has_rssi)
            expected.rssi = -87;
        QCOMPARE(describe(*r.readout), describe(expected));
        QVERIFY(!r.verified && !r.baud && !r.unchanged);
        QCOMPARE(module.commands(), (QStringList{"+++", "AT+READ=<0000>", "AT+RSSI=?", "AT+EXIT"}));
        QCOMPARE(rec.lines, (QStringList{"嘗試連線 COM7 @ 9600…", "已連上模組（9600 bps）", "讀取模組設定…"}));
        QVERIFY(!module.in_command_mode());
        QCOMPARE(rig.ports.open_now(), 0);
    }

    // A module in command mode that reports none of its settings is not read: the flow fails with
    // the plain message, after leaving command mode, and no empty read-out is returned.
    void read_info_of_a_module_that_reports_nothing()
    {
        sim::SimModule module(distinct_params(), 9600);
        sim::Behaviour &b = module.behaviour();
        b.no_read_record = b.no_query_block = true;
        b.erring_queries = QStringList{"TFRQ", "RFRQ", "BUAD", "UAMF", "RAPW", "BAND", "SPFT",
                                       "CDRT", "USAD", "USPW", "ADDR", "NTID", "RELY"};
        SimRig rig({{PORT, &module}}, *m_clock);
        try {
            (void)flow_read_info(PORT, noop, nullptr, &rig.state);
            QFAIL("an empty read-out was returned");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), EMPTY_READ_MESSAGE);
            QCOMPARE(e.changed(), Changed::nothing);
        }
        QCOMPARE(module.commands().last(), QStringLiteral("AT+EXIT"));
        QVERIFY(!module.in_command_mode());
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void read_info_incomplete_is_returned()
    {
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().no_read_record = true;
        module.behaviour().no_query_block = true;
        module.behaviour().silent_queries = QStringList{"SPFT"};
        SimRig rig({{PORT, &module}}, *m_clock);
        const FlowResult r = flow_read_info(PORT, noop, nullptr, &rig.state);
        QVERIFY(r.readout);
        QVERIFY(!r.readout->spft);
        QCOMPARE(r.readout->addr, std::optional<QString>(QStringLiteral("0a1f")));
        QCOMPARE(rig.ports.open_now(), 0);
    }

    // Abort at several moments of the read flow: "已中斷", every link closed, no exit command.
    void read_info_abort_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("opened");
        QTest::newRow("before the start") << "before" << 0;
        QTest::newRow("during the first +++") << "+++" << 1;
        QTest::newRow("between two rates") << "close" << 1;
        QTest::newRow("during the read") << "AT+READ=<0000>" << 1;
        QTest::newRow("during the RSSI query") << "AT+RSSI=?" << 1;
    }
    void read_info_abort()
    {
        QFETCH(QString, moment);
        QFETCH(int, opened);
        // For "between two rates" the module is at a rate tried later and the line is silent at 9600.
        const bool between = moment == QLatin1String("close");
        sim::SimModule module(distinct_params(), between ? 115200 : 9600);
        module.behaviour().garbage_at_wrong_rate = false;
        auto plan = std::make_shared<FaultPlan>();
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        AbortEvent abort;
        if (moment == QLatin1String("before"))
            abort.set();
        else if (between)
            plan->on_close = [&] { abort.set(); };
        else
            m_clock->on_sleep = [&] {
                if (!module.commands().isEmpty() && module.commands().last() == moment)
                    abort.set();
            };
        Recorder rec(*m_clock);

        try {
            (void)flow_read_info(PORT, rec.sink(), &abort, &rig.state);
            QFAIL("the flow ignored the abort");
        } catch (const FlowAborted &e) {
            QCOMPARE(e.message(), QStringLiteral("已中斷"));
        }
        QCOMPARE(int(plan->opened_rates.size()), opened);
        QCOMPARE(rig.ports.open_now(), 0);
        QVERIFY(!module.commands().contains(QStringLiteral("AT+EXIT")));
        QVERIFY(rec.starting_with(QStringLiteral("嘗試連線 COM7 @ 115200")).isEmpty());
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstScan)
#include "tst_scan.moc"
