// The configuration flows against the in-process module simulator on virtual time: what each
// flow decides to write, what it refuses, and how it ends when a fault strikes at any command.

#include "build_settings.h"
#include "flow_fixture.h"
#include "flows.h"
#include "password.h"
#include "plans.h"
#include "sim_module.h"
#include "value_error.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

const QString MARK = QStringLiteral("⚠ 這台已經寫成");
const QString MISSING_PW = QStringLiteral("已開加密但缺少密碼（程式內部錯誤，請回報）");
const QString PW_LINE = QStringLiteral("處理無線密碼（同組要同密碼才通）…");
const QString MAYBE = QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");
const QString RESET_MAYBE = QStringLiteral("模組可能已清除設定、回到預設值，請拔插模組電源後用「檢查這台」確認。");
const QString PASSWORD_MAYBE =
    QStringLiteral("模組的無線密碼可能已改成新組別的密碼，請拔插模組電源後用「檢查這台」確認。");

QString factory_pw()
{
    return QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof build::FACTORY_PASSWORD_BYTES);
}

// Channel 2, pairing code 5, standard distance: node A, then node B.
Plan p2p(bool encrypt = false) { return plan_p2p(2, 5, QStringLiteral("std"), encrypt); }

bool leaks(const QString &text)
{
    if (text.contains(factory_pw(), Qt::CaseInsensitive))
        return true;
    for (int code = 1; code <= 80; ++code)
        if (text.contains(pair_password(code), Qt::CaseInsensitive))
            return true;
    return false;
}

// The progress lines between connecting and writing, the read-out's own line left out: the
// flow's decisions.
QStringList decisions(const QStringList &lines)
{
    QStringList out;
    bool connected = false;
    for (const QString &l : lines) {
        if (l == QStringLiteral("寫入設定…"))
            break;
        if (connected && l != QStringLiteral("讀取模組設定…"))
            out << l;
        connected = connected || l.startsWith(QStringLiteral("已連上模組"));
    }
    return out;
}

QStringList starting_with_any(const QStringList &lines, const QStringList &prefixes)
{
    QStringList out;
    for (const QString &l : lines)
        for (const QString &p : prefixes)
            if (l.startsWith(p)) {
                out << l;
                break;
            }
    return out;
}

// The flows of the fault table, each with a module set up for it.
struct Case {
    QString flow;
    std::unique_ptr<sim::SimModule> module;
};

Case make_case(const QString &flow)
{
    Case c{flow, nullptr};
    if (flow == QLatin1String("factory")) {
        c.module = std::make_unique<sim::SimModule>(with_serial(distinct_params(), 5, 2), 38400);
    } else if (flow == QLatin1String("write node")) {
        c.module = std::make_unique<sim::SimModule>(DEFAULTS(), 9600);
    } else {
        c.module = std::make_unique<sim::SimModule>(distinct_params(), 9600);
    }
    c.module->set_password(factory_pw());
    return c;
}

FlowResult run_case(const QString &flow, const Progress &progress, AbortEvent *abort, PortState &state)
{
    if (flow == QLatin1String("read"))
        return flow_read_info(PORT, progress, abort, &state);
    if (flow == QLatin1String("write node")) {
        const Plan plan = p2p(true);
        return flow_write_node(PORT, plan[0].params, progress, abort, pair_password(5), true,
                               {{plan[1].name, plan[1].params}}, false, std::nullopt, &state);
    }
    if (flow == QLatin1String("set baud"))
        return flow_set_baud(PORT, 19200, progress, abort, &state);
    if (flow == QLatin1String("set baud, unchanged"))
        return flow_set_baud(PORT, 9600, progress, abort, &state);
    if (flow == QLatin1String("set id"))
        return flow_set_id(PORT, QStringLiteral("0005"), QStringLiteral("05"), true, pair_password(5), progress, abort,
                           &state);
    return flow_factory(PORT, progress, abort, &state);
}

bool reads_then_writes(const QString &flow) { return flow.startsWith(QLatin1String("write")) || flow.startsWith(QLatin1String("set")); }

} // namespace

Q_DECLARE_METATYPE(tavimor::ModuleParams)
Q_DECLARE_METATYPE(tavimor::Others)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(tavimor::testing::Fault)
Q_DECLARE_METATYPE(tavimor::Key)

class TstFlows : public QObject, private FlowSuite {
    Q_OBJECT

private slots:
    void init() { reset_state(); }

    // A module that already holds another node's radio identity, or belongs to another group, is a
    // question, not a write.
    void role_conflict_data()
    {
        const Plan plan = p2p();
        const ModuleParams a = plan[0].params;
        const ModuleParams b = plan[1].params;
        ModuleParams b_twin = b; // agrees with B on the eleven compared keys
        b_twin.buad = 7;
        ModuleParams b_relay = b; // no node of any plan
        b_relay.rely = 1;
        ModuleParams b_far = b; // B of the same group at another distance, encrypted
        b_far.spft = 9;
        b_far.uspw = 1;
        auto role = [](const QString &name, const QString &note = QString()) {
            return MARK + QStringLiteral("「%1」了%2——是不是忘了換接下一台？\n"
                                         "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")
                              .arg(name, note);
        };
        const QString b_note = QStringLiteral("（一對多「接收台」也是這組設定，可能是在一對多頁寫的）");
        auto group = [](const QString &what) {
            return QStringLiteral("⚠ 這台目前是%1，不是這一組的——是不是接錯台了？\n"
                                  "若確定要把它改寫進這一組，再按一次「寫入這台」。")
                .arg(what);
        };
        const Others b_only{{plan[1].name, b}};

        QTest::addColumn<ModuleParams>("held");
        QTest::addColumn<Others>("others");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("question"); // empty: written
        QTest::newRow("holds B at another rate and format") << with_serial(b, 4, 0) << b_only << false << role(plan[1].name, b_note);
        QTest::newRow("holds B, forced") << with_serial(b, 4, 0) << b_only << true << QString();
        QTest::newRow("holds its own parameters") << a << b_only << false << QString();
        QTest::newRow("two nodes agree: the first is named")
            << b << Others{{QStringLiteral("甲"), b_twin}, {plan[1].name, b}} << false << role(QStringLiteral("甲"));
        QTest::newRow("no other nodes") << b << Others{} << false << QString();
        QTest::newRow("factory values") << DEFAULTS() << b_only << false << QString();
        QTest::newRow("same group, another distance and encryption") << b_far << b_only << false << QString();
        QTest::newRow("B of another pairing code")
            << plan_p2p(2, 3, QStringLiteral("std"))[1].params << b_only << false
            << group(QStringLiteral("一對一「B 台」／一對多「接收台」（頻道 2，配對碼 3；兩頁寫的設定一樣）"));
        QTest::newRow("B of the same code on another channel")
            << plan_p2p(1, 5, QStringLiteral("far"))[1].params << b_only << false
            << group(QStringLiteral("一對一「B 台」／一對多「接收台」（頻道 1，配對碼 5；兩頁寫的設定一樣）"));
        QTest::newRow("relay chain end of the same code and channel")
            << plan_relay(2, 5, QStringLiteral("std"), 2)[0].params << b_only << false
            << group(QStringLiteral("中繼延伸「A 台（甲地）」（頻道 2，中繼組配對碼 5）"));
        // B of a one-to-one group met while the master of the same one-to-many group is written.
        QTest::newRow("one-to-one B met as the receiver")
            << b << Others{{QStringLiteral("接收台"), b}} << false
            << role(QStringLiteral("接收台"), QStringLiteral("（一對一「B 台」也是這組設定，可能是在一對一頁寫的）"));
        ModuleParams code_given = DEFAULTS(); // what the pairing-code page leaves on a fresh module
        code_given.usad = 1;
        code_given.addr = a.addr;
        code_given.ntid = a.ntid;
        QTest::newRow("given this group's pairing code on the pairing-code page") << code_given << b_only << false
                                                                                 << QString();
        code_given.addr = QStringLiteral("0007");
        code_given.ntid = QStringLiteral("07");
        QTest::newRow("given another pairing code on the pairing-code page")
            << code_given << b_only << false << group(QStringLiteral("配對碼 7"));
        QTest::newRow("values of no plan")
            << b_relay << b_only << false
            << group(QStringLiteral("自訂的設定（發 924／收 921 MHz，位址 0005，網路 ID 05）"));
        QTest::newRow("another group, forced") << plan_p2p(2, 3, QStringLiteral("std"))[1].params << b_only << true
                                               << QString();
    }
    void role_conflict()
    {
        QFETCH(ModuleParams, held);
        QFETCH(Others, others);
        QFETCH(bool, force);
        QFETCH(QString, question);
        const ModuleParams a = p2p()[0].params;

        sim::SimModule module(held, *baud_of_code(*held.buad));
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        Failure failure;
        try {
            const FlowResult r = flow_write_node(PORT, a, rec.sink(), nullptr, std::nullopt, true, others, force,
                                                 std::nullopt, &rig.state);
            QCOMPARE(r.verified, std::optional<bool>(true));
        } catch (const FlowFailure &e) {
            failure = e.failure();
        }
        if (question.isEmpty()) {
            QCOMPARE(failure.message, QString());
            QCOMPARE(describe(module.params()), describe(with_serial(a, *held.buad, 2)));
        } else {
            QCOMPARE(failure.message, question);
            QCOMPARE(failure.kind, FailKind::conflict);
            QCOMPARE(failure.changed, Changed::nothing);
            // The question carries the module's own values, to tie a confirmation to it.
            QCOMPARE(describe(*failure.readout), describe(held));
            QCOMPARE(module.commands(), (QStringList{"+++", "AT+READ=<0000>", "AT+EXIT"}));
            QCOMPARE(describe(module.params()), describe(held));
        }
        QCOMPARE(rig.ports.open_now(), 0);
    }

    // What the module was before a successful write: the role a forced write took away, and
    // whether it already was the node being written.
    void previous_role_data()
    {
        const Plan plan = p2p();
        const ModuleParams a = plan[0].params;
        const ModuleParams b = plan[1].params;
        ModuleParams b_twin = b;
        b_twin.buad = 7;

        QTest::addColumn<ModuleParams>("held");
        QTest::addColumn<Others>("others");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("keep_serial");
        QTest::addColumn<std::optional<QString>>("replaced");
        QTest::addColumn<std::optional<bool>>("already_held");
        const Others just_b{{plan[1].name, b}};
        QTest::newRow("held B, forced") << with_serial(b, 4, 0) << just_b << true << true
                                        << std::optional<QString>(plan[1].name) << std::optional<bool>(false);
        QTest::newRow("held A at another rate") << with_serial(a, 5, 0) << just_b << false << true
                                                << std::optional<QString>() << std::optional<bool>(true);
        QTest::newRow("held A, forced all the same") << a << just_b << true << true << std::optional<QString>()
                                                     << std::optional<bool>(true);
        QTest::newRow("held neither") << DEFAULTS() << just_b << false << true << std::optional<QString>()
                                      << std::optional<bool>(false);
        QTest::newRow("two nodes agree, forced: the first")
            << b << Others{{QStringLiteral("甲"), b_twin}, {plan[1].name, b}} << true << true
            << std::optional<QString>(QStringLiteral("甲")) << std::optional<bool>(false);
        // A node that shares the written node's radio identity keeps it after the write.
        QTest::newRow("the held node shares the written one's")
            << a << Others{{QStringLiteral("甲"), with_serial(a, 7, 2)}, {plan[1].name, b}} << true << true
            << std::optional<QString>() << std::optional<bool>(true);
        QTest::newRow("nothing read before the write") << b << Others{} << false << false << std::optional<QString>()
                                                       << std::optional<bool>();
    }
    void previous_role()
    {
        QFETCH(ModuleParams, held);
        QFETCH(Others, others);
        QFETCH(bool, force);
        QFETCH(bool, keep_serial);
        const ModuleParams a = p2p()[0].params;

        sim::SimModule module(held, *baud_of_code(*held.buad));
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        const FlowResult r = flow_write_node(PORT, a, rec.sink(), nullptr, std::nullopt, keep_serial, others, force,
                                             std::nullopt, &rig.state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QTEST(r.replaced, "replaced");
        QTEST(r.already_held, "already_held");
        QCOMPARE(module.params().tfrq, a.tfrq);
        QCOMPARE(module.params().addr, a.addr);
    }

    // The module's own serial rate is kept and its format forced to 8N1, unless told otherwise.
    void serial_side_data()
    {
        QTest::addColumn<int>("module_buad");
        QTest::addColumn<int>("module_uamf");
        QTest::addColumn<bool>("keep_serial");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("result_baud");
        QTest::newRow("module at 19200") << 4 << 2 << true << QStringList{"保留這台原本的鮑率 19200 bps"} << 19200;
        QTest::newRow("format code 0") << 3 << 0 << true << QStringList{"通訊格式修正為 8N1"} << 9600;
        QTest::newRow("both") << 6 << 0 << true << QStringList{"保留這台原本的鮑率 57600 bps", "通訊格式修正為 8N1"}
                              << 57600;
        QTest::newRow("plan rate and format") << 3 << 2 << true << QStringList{} << 9600;
        QTest::newRow("not kept: the plan's rate") << 4 << 2 << false << QStringList{} << 9600;
    }
    void serial_side()
    {
        QFETCH(int, module_buad);
        QFETCH(int, module_uamf);
        QFETCH(bool, keep_serial);
        QFETCH(QStringList, lines);
        QFETCH(int, result_baud);
        const ModuleParams a = p2p()[0].params; // 9600 bps, 8N1
        const int rate = *baud_of_code(module_buad);
        sim::SimModule module(with_serial(DEFAULTS(), module_buad, module_uamf), rate);
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);

        const FlowResult r = flow_write_node(PORT, a, rec.sink(), nullptr, std::nullopt, keep_serial, {}, false,
                                             std::nullopt, &rig.state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(r.baud, std::optional<int>(result_baud));
        QCOMPARE(r.uamf, std::optional<int>(2));
        QCOMPARE(decisions(rec.lines), lines);
        QCOMPARE(describe(module.params()), describe(with_serial(a, *baud_code(result_baud), 2)));
        QCOMPARE(module.serial_baud(), result_baud);
        // Without keep_serial and without other nodes nothing is read before the write.
        const QStringList sent = module.commands();
        QCOMPARE(sent.indexOf(QStringLiteral("AT+READ=<0000>")) < sent.indexOf(QStringLiteral("AT+REST")), keep_serial);
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void write_node_with_encryption()
    {
        const Plan plan = p2p(true);
        sim::SimModule module(DEFAULTS(), 9600);
        module.set_password(factory_pw());
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        const FlowResult r = flow_write_node(PORT, plan[0].params, rec.sink(), nullptr, pair_password(5), true,
                                             {{plan[1].name, plan[1].params}}, false, std::nullopt, &rig.state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(decisions(rec.lines), (QStringList{PW_LINE, "設定本組密碼…"}));
        QCOMPARE(module.password(), pair_password(5));
        QCOMPARE(module.params().uspw, std::optional<int>(1));
        QVERIFY(!leaks(rec.lines.join('\n')));
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void write_node_invalid_set_opens_nothing()
    {
        ModuleParams p = p2p()[0].params;
        p.tfrq = 1000;
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        QVERIFY_THROWS_EXCEPTION(ValueError, flow_write_node(PORT, p, noop, nullptr, std::nullopt, true, {}, false,
                                                             std::nullopt, &rig.state));
        QCOMPARE(rig.ports.open_count(), 0);
    }

    // Failures after connecting and before the write: "AT+EXIT", closed, nothing written.
    void refused_after_connecting_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<int>("reported_buad");
        QTest::addColumn<QString>("message");
        const QString unknown = QStringLiteral("模組回報的鮑率代碼 9 不在支援清單內，不改寫以免寫壞。請先恢復出廠再試。");
        QTest::newRow("write node, unknown rate code") << "write node" << 9 << unknown;
        QTest::newRow("set baud, unknown rate code") << "set baud" << 9 << unknown;
        QTest::newRow("set id, unknown rate code") << "set id" << 9 << unknown;
        QTest::newRow("write node, encryption without password") << "write node, no password" << 3 << MISSING_PW;
        QTest::newRow("set id, encryption without password") << "set id, no password" << 3 << MISSING_PW;
        QTest::newRow("set id, encryption with empty password") << "set id, empty password" << 3 << MISSING_PW;
    }
    void refused_after_connecting()
    {
        QFETCH(QString, flow);
        QFETCH(int, reported_buad);
        QFETCH(QString, message);
        // The module runs at 9600 whatever rate code it reports.
        sim::SimModule module(distinct_params(), 9600);
        module.set_params(with_serial(distinct_params(), reported_buad, 2));
        SimRig rig({{PORT, &module}}, *m_clock);
        const ModuleParams before = module.params();
        ModuleParams node = p2p()[0].params;
        PortState &state = rig.state;
        try {
            if (flow == "write node")
                (void)flow_write_node(PORT, node, noop, nullptr, std::nullopt, true, {}, false, std::nullopt,
                                      &rig.state);
            else if (flow == "set baud")
                (void)flow_set_baud(PORT, 115200, noop, nullptr, &state);
            else if (flow == "set id")
                (void)flow_set_id(PORT, QStringLiteral("0005"), std::nullopt, std::nullopt, std::nullopt, noop,
                                  nullptr, &rig.state);
            else if (flow == "write node, no password") {
                node.uspw = 1;
                (void)flow_write_node(PORT, node, noop, nullptr, std::nullopt, true, {}, false, std::nullopt,
                                      &rig.state);
            } else {
                const std::optional<QString> pw = flow.endsWith("empty password") ? std::optional<QString>(QString())
                                                                                 : std::nullopt;
                (void)flow_set_id(PORT, std::nullopt, QStringLiteral("05"), true, pw, noop, nullptr, &rig.state);
            }
            QFAIL("the flow wrote");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(module.commands().last(), QStringLiteral("AT+EXIT"));
        QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+WRIT")));
        QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+VFPW")));
        QCOMPARE(describe(module.params()), describe(before));
        QCOMPARE(rig.ports.open_now(), 0);
        if (flow == "set baud") // the requested rate is tried first next time, even on this refusal
            QCOMPARE(state.preferred_baud(), std::optional<int>(115200));
    }

    void set_baud_data()
    {
        QTest::addColumn<int>("module_buad");
        QTest::addColumn<int>("module_uamf");
        QTest::addColumn<int>("requested");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("already there") << 3 << 2 << 9600 << true << QStringList{"這台已經是 9600 bps / 8N1，不用改。"};
        QTest::newRow("9600 to 115200") << 3 << 2 << 115200 << false << QStringList{"目前 9600 bps → 改成 115200 bps…"};
        QTest::newRow("format only") << 3 << 0 << 9600 << false << QStringList{"目前 9600 bps → 改成 9600 bps…"};
        QTest::newRow("38400 to 1200") << 5 << 2 << 1200 << false << QStringList{"目前 38400 bps → 改成 1200 bps…"};
    }
    void set_baud()
    {
        QFETCH(int, module_buad);
        QFETCH(int, module_uamf);
        QFETCH(int, requested);
        QFETCH(bool, unchanged);
        QFETCH(QStringList, lines);
        const ModuleParams held = with_serial(distinct_params(), module_buad, module_uamf);
        sim::SimModule module(held, *baud_of_code(module_buad));
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        PortState &state = rig.state;

        const FlowResult r = flow_set_baud(PORT, requested, rec.sink(), nullptr, &state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(r.unchanged, std::optional<bool>(unchanged));
        QCOMPARE(r.baud, std::optional<int>(requested));
        QCOMPARE(decisions(rec.lines), lines);
        QCOMPARE(state.preferred_baud(), std::optional<int>(requested));
        // Everything else is written back as read.
        QCOMPARE(describe(module.params()), describe(with_serial(held, *baud_code(requested), 2)));
        QCOMPARE(module.serial_baud(), requested);
        if (unchanged)
            QCOMPARE(module.commands(), (QStringList{"+++", "AT+READ=<0000>", "AT+EXIT"}));
        QVERIFY(!module.in_command_mode());
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void set_baud_refuses_unknown_rate_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("300") << 300;
        QTest::newRow("14400") << 14400;
        QTest::newRow("0") << 0;
    }
    void set_baud_refuses_unknown_rate()
    {
        QFETCH(int, baud);
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        PortState &state = rig.state;
        try {
            (void)flow_set_baud(PORT, baud, noop, nullptr, &state);
            QFAIL("an unsupported rate was accepted");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), QStringLiteral("不支援的鮑率：%1").arg(baud));
        }
        QCOMPARE(rig.ports.open_count(), 0);
        QVERIFY(!state.preferred_baud());
    }

    void set_id_data()
    {
        QTest::addColumn<std::optional<QString>>("addr");
        QTest::addColumn<std::optional<QString>>("ntid");
        QTest::addColumn<std::optional<bool>>("encrypt");
        QTest::addColumn<int>("module_usad");
        QTest::addColumn<int>("module_uspw");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("want_addr");
        QTest::addColumn<QString>("want_ntid");
        QTest::addColumn<int>("want_usad");
        QTest::addColumn<int>("want_uspw");
        using OS = std::optional<QString>;
        using OB = std::optional<bool>;
        const QString usad_line = QStringLiteral("此台未開位址過濾，一併開啟（配對碼才會生效）…");
        const QString off_line = QStringLiteral("這台原本有開加密，依選項關閉…");
        QTest::newRow("network id only") << OS() << OS("05") << OB() << 1 << 0 << QStringList{} << "0a1f" << "05" << 1 << 0;
        QTest::newRow("address only") << OS("0005") << OS() << OB() << 1 << 0 << QStringList{} << "0005" << "b2" << 1 << 0;
        QTest::newRow("address filter switched on")
            << OS("0005") << OS("05") << OB() << 0 << 0 << QStringList{usad_line} << "0005" << "05" << 1 << 0;
        QTest::newRow("encryption off on a module already off")
            << OS("0005") << OS("05") << OB(false) << 1 << 0 << QStringList{} << "0005" << "05" << 1 << 0;
        QTest::newRow("encryption switched off")
            << OS("0005") << OS("05") << OB(false) << 1 << 1 << QStringList{off_line} << "0005" << "05" << 1 << 0;
        QTest::newRow("encryption switched on")
            << OS("0005") << OS("05") << OB(true) << 1 << 0 << QStringList{PW_LINE, "設定本組密碼…"} << "0005" << "05" << 1
            << 1;
        QTest::newRow("encryption only, filter off")
            << OS() << OS() << OB(true) << 0 << 0 << QStringList{usad_line, PW_LINE, "設定本組密碼…"} << "0a1f" << "b2" << 1
            << 1;
        QTest::newRow("encryption left as it is") << OS() << OS("07") << OB() << 1 << 1 << QStringList{} << "0a1f" << "07"
                                                  << 1 << 1;
        QTest::newRow("same values are still written")
            << OS("0a1f") << OS("b2") << OB() << 1 << 0 << QStringList{} << "0a1f" << "b2" << 1 << 0;
    }
    void set_id()
    {
        QFETCH(std::optional<QString>, addr);
        QFETCH(std::optional<QString>, ntid);
        QFETCH(std::optional<bool>, encrypt);
        QFETCH(int, module_usad);
        QFETCH(int, module_uspw);
        QFETCH(QStringList, lines);
        QFETCH(QString, want_addr);
        QFETCH(QString, want_ntid);
        QFETCH(int, want_usad);
        QFETCH(int, want_uspw);
        ModuleParams held = with_serial(distinct_params(), 4, 2);
        held.usad = module_usad;
        held.uspw = module_uspw;
        sim::SimModule module(held, 19200);
        module.set_password(factory_pw());
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);

        const FlowResult r = flow_set_id(PORT, addr, ntid, encrypt, pair_password(5), rec.sink(), nullptr, &rig.state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QCOMPARE(decisions(rec.lines), lines);
        ModuleParams want = held;
        want.addr = want_addr;
        want.ntid = want_ntid;
        want.usad = want_usad;
        want.uspw = want_uspw;
        QCOMPARE(describe(module.params()), describe(want));
        QVERIFY(module.commands().join(' ').contains(QLatin1String("AT+WRIT")));
        QCOMPARE(module.password(), encrypt == true ? pair_password(5) : factory_pw());
        QCOMPARE(module.serial_baud(), 19200);
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void set_id_refused_before_connecting_data()
    {
        QTest::addColumn<std::optional<QString>>("addr");
        QTest::addColumn<std::optional<QString>>("ntid");
        QTest::addColumn<std::optional<bool>>("encrypt");
        QTest::addColumn<QString>("message");
        using OS = std::optional<QString>;
        using OB = std::optional<bool>;
        const QString bad_addr = QStringLiteral("位址需 4 位 16 進位（0-9 a-f）");
        const QString bad_ntid = QStringLiteral("網路 ID 需 2 位 16 進位（0-9 a-f）");
        QTest::newRow("upper-case address") << OS("0A1F") << OS("05") << OB() << bad_addr;
        QTest::newRow("three-digit address") << OS("a1f") << OS() << OB() << bad_addr;
        QTest::newRow("five-digit address") << OS("00a1f") << OS() << OB() << bad_addr;
        QTest::newRow("empty address") << OS("") << OS("05") << OB() << bad_addr;
        QTest::newRow("address with a line feed") << OS("0a1f\n") << OS() << OB() << bad_addr;
        QTest::newRow("address tested first") << OS("zzzz") << OS("zz") << OB() << bad_addr;
        QTest::newRow("upper-case network id") << OS("0005") << OS("0A") << OB() << bad_ntid;
        QTest::newRow("one-digit network id") << OS() << OS("5") << OB(true) << bad_ntid;
        QTest::newRow("nothing to change") << OS() << OS() << OB() << QStringLiteral("沒有要改的項目");
    }
    void set_id_refused_before_connecting()
    {
        QFETCH(std::optional<QString>, addr);
        QFETCH(std::optional<QString>, ntid);
        QFETCH(std::optional<bool>, encrypt);
        QFETCH(QString, message);
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        try {
            (void)flow_set_id(PORT, addr, ntid, encrypt, pair_password(5), noop, nullptr, &rig.state);
            QFAIL("the flow went on");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(rig.ports.open_count(), 0);
    }

    void factory_from_38400()
    {
        sim::SimModule module(with_serial(distinct_params(), 5, 2), 38400);
        module.behaviour().read_with_rssi = false;
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);

        const FlowResult r = flow_factory(PORT, rec.sink(), nullptr, &rig.state);
        QVERIFY(r.readout);
        QCOMPARE(describe(*r.readout), describe(DEFAULTS()));
        QCOMPARE(describe(module.params()), describe(DEFAULTS()));
        QCOMPARE(module.serial_baud(), 9600);
        QVERIFY(!module.in_command_mode());
        // First scan up to 38400; after the reset the module is found at 9600 with 38400 tried
        // first; the last scan tries 9600 first.
        const QStringList marks{"嘗試連線", "已連上模組", "清除模組設定…", "套用預設值", "重新連線確認", "回讀比對一致"};
        QCOMPARE(starting_with_any(rec.lines, marks),
                 (QStringList{"嘗試連線 COM7 @ 9600…", "嘗試連線 COM7 @ 115200…", "嘗試連線 COM7 @ 19200…",
                              "嘗試連線 COM7 @ 57600…", "嘗試連線 COM7 @ 38400…", "已連上模組（38400 bps）",
                              "清除模組設定…", "套用預設值（台灣頻段 920 MHz）…", "嘗試連線 COM7 @ 38400…",
                              "嘗試連線 COM7 @ 9600…", "已連上模組（9600 bps）", "重新連線確認（第 1 次）…",
                              "回讀比對一致", "嘗試連線 COM7 @ 9600…", "已連上模組（9600 bps）"}));
        // After the reset the defaults are written without reading first, then read once more.
        const QStringList sent = module.commands();
        QCOMPARE(sent.mid(sent.indexOf(QStringLiteral("AT+DEFA")) + 1),
                 (QStringList{"+++", "AT+WRIT=<920,920,03,02,20,09,07,02,00,00,0102,00,00>", "AT+REST", "+++",
                              "AT+READ=<0000>", "AT+EXIT", "+++", "AT+READ=<0000>", "AT+EXIT"}));
        QCOMPARE(rig.ports.open_now(), 0);
    }

    // Once "AT+DEFA" has gone out the module may have lost its settings: every failure from there
    // on says so, an abort included; an abort before it is a plain abort.
    void factory_failure_after_reset_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // empty: an abort
        QTest::addColumn<bool>("maybe");
        QTest::addColumn<bool>("reset_sent");
        QTest::newRow("abort before the reset") << "abort at once" << "" << false << false;
        QTest::newRow("abort in the pause after the reset") << "abort in pause" << "" << true << true;
        QTest::newRow("port gone after the reset") << "unplug" << "無法開啟 COM7" << true << true;
        QTest::newRow("module silent after the reset")
            << "silent" << "找不到模組" << true << true;
    }
    void factory_failure_after_reset()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, maybe);
        QFETCH(bool, reset_sent);
        sim::SimModule module(with_serial(distinct_params(), 5, 2), 9600);
        sim::Behaviour &b = module.behaviour();
        if (fault == "unplug")
            b.unplug_after = 3; // "+++", "AT+READ=<0000>", "AT+DEFA", then the port fails
        if (fault == "silent")
            b.silent_after_restart = 1000;
        SimRig rig({{PORT, &module}}, *m_clock);
        AbortEvent abort;
        if (fault == "abort at once")
            abort.set();
        if (fault == "abort in pause")
            m_clock->on_wait = [&](double) { abort.set(); };

        Failure failure;
        try {
            (void)flow_factory(PORT, noop, &abort, &rig.state);
            QFAIL("the flow went on");
        } catch (const FlowFailure &e) {
            failure = e.failure();
        }
        QCOMPARE(failure.kind == FailKind::aborted, message.isEmpty());
        QCOMPARE(failure.changed, maybe ? Changed::defaults : Changed::nothing);
        QCOMPARE(failure.message.endsWith(RESET_MAYBE), maybe);
        if (failure.kind == FailKind::aborted)
            QCOMPARE(failure.message, maybe ? QStringLiteral("已中斷。") + RESET_MAYBE : QStringLiteral("已中斷"));
        else
            QVERIFY2(failure.message.startsWith(message), qPrintable(failure.message));
        QCOMPARE(module.commands().contains(QStringLiteral("AT+DEFA")), reset_sent);
        QCOMPARE(rig.ports.open_now(), 0);
    }

    // Replies that real firmware may give a wrong password candidate: none proves it, so the
    // module ends with the group's password, or the flow fails; never verified with the old one.
    void password_rejection_words_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("NOK") << "NOK";
        QTest::newRow("NOT_OK") << "NOT_OK";
        QTest::newRow("Not, two blanks, OK") << "Not  OK";
        QTest::newRow("INVALID TOKEN") << "INVALID TOKEN";
    }
    void password_rejection_words()
    {
        QFETCH(QString, word);
        sim::SimModule module(distinct_params(), 9600);
        module.set_password(pair_password(3));
        module.behaviour().password_rejection = word;
        SimRig rig({{PORT, &module}}, *m_clock);
        const FlowResult r = flow_set_id(PORT, pair_addr(5), pair_ntid(5), true, pair_password(5), noop, nullptr,
                                         &rig.state);
        QCOMPARE(r.verified, std::optional<bool>(true));
        QVERIFY(module.password() == pair_password(5));
        QCOMPARE(module.params().uspw, std::optional<int>(1));
    }

    // Once the new group's password was accepted, every failure says the module may carry it; once
    // the write command went out, refused or not, the failure says the parameters may be written.
    void failures_after_the_new_password_data()
    {
        QTest::addColumn<QString>("write");  // how the module answers the write
        QTest::addColumn<int>("changed");    // Changed the failure carries
        QTest::addColumn<QString>("ending"); // the end of its message
        QTest::newRow("write refused in words") << "ERROR" << int(Changed::params) << MAYBE;
        QTest::newRow("write answered NOK") << "NOK" << int(Changed::params) << MAYBE;
        QTest::newRow("write unanswered") << "" << int(Changed::params) << MAYBE;
    }
    void failures_after_the_new_password()
    {
        QFETCH(QString, write);
        QFETCH(int, changed);
        QFETCH(QString, ending);
        sim::SimModule module(distinct_params(), 9600);
        module.set_password(factory_pw());
        if (write.isEmpty())
            module.behaviour().silent_writes = true;
        else
            module.behaviour().write_reply = write;
        SimRig rig({{PORT, &module}}, *m_clock);
        Failure f;
        try {
            (void)flow_set_id(PORT, pair_addr(5), pair_ntid(5), true, pair_password(5), noop, nullptr, &rig.state);
            QFAIL("the write was taken as verified");
        } catch (const FlowFailure &e) {
            f = e.failure();
        }
        QCOMPARE(f.kind, FailKind::failed);
        QCOMPARE(int(f.changed), changed);
        QVERIFY2(f.message.endsWith(ending), qPrintable(f.message));
        QVERIFY(module.password() == pair_password(5));
        QVERIFY2(!leaks(f.message), "a password in the failure message");
    }

    // Once the write command has gone out, every failure says the module may hold the new
    // settings: also a write refused in words in both forms, which is told as refused.
    void write_answers_data()
    {
        QTest::addColumn<QString>("answer"); // "silent, taken", or the line both forms are answered with
        QTest::addColumn<bool>("refused");   // told as "模組不接受這組設定"
        QTest::addColumn<bool>("took");
        QTest::newRow("silence, and the module took it") << "silent, taken" << false << true;
        QTest::newRow("BUSY") << "BUSY" << false << false;
        QTest::newRow("Not  OK") << "Not  OK" << true << false;
        QTest::newRow("ERROR") << "ERROR" << true << false;
    }
    void write_answers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, refused);
        QFETCH(bool, took);
        sim::SimModule module(distinct_params(), 9600);
        sim::Behaviour &b = module.behaviour();
        if (answer == QLatin1String("silent, taken"))
            b.silent_writes_taken = true;
        else
            b.write_reply = answer;
        SimRig rig({{PORT, &module}}, *m_clock);
        Failure f;
        try {
            (void)flow_set_baud(PORT, 19200, noop, nullptr, &rig.state);
            QFAIL("the write was taken as verified");
        } catch (const FlowFailure &e) {
            f = e.failure();
        }
        QCOMPARE(f.changed, Changed::params);
        QCOMPARE(module.changed(), took);
        QVERIFY2(f.message.endsWith(MAYBE), qPrintable(f.message));
        QCOMPARE(f.message.startsWith(QStringLiteral("模組不接受這組設定")), refused);
    }

    // A confirmation given for one module does not carry over to another one that holds a role:
    // the flow compares the values the user was asked about with the module in front of it.
    void confirmation_holds_for_the_warned_module_data()
    {
        QTest::addColumn<QString>("warned"); // "same", "other module", or "" for a force with no values
        QTest::addColumn<bool>("written");
        QTest::newRow("the warned module") << "same" << true;
        QTest::newRow("another module of that role") << "other module" << false;
        QTest::newRow("force without values (command line)") << "" << true;
    }
    void confirmation_holds_for_the_warned_module()
    {
        QFETCH(QString, warned);
        QFETCH(bool, written);
        const Plan plan = p2p();
        ModuleParams held = plan[1].params; // the module is B
        sim::SimModule module(held, 9600);
        SimRig rig({{PORT, &module}}, *m_clock);
        std::optional<ModuleParams> asked;
        if (warned == QLatin1String("same")) {
            asked = held;
        } else if (warned == QLatin1String("other module")) {
            asked = held;
            asked->rapw = 14; // a B module with another power: not the one the user was asked about
        }
        Failure f;
        try {
            (void)flow_write_node(PORT, plan[0].params, noop, nullptr, std::nullopt, true,
                                  {{plan[1].name, plan[1].params}}, true, asked, &rig.state);
        } catch (const FlowFailure &e) {
            f = e.failure();
        }
        QCOMPARE(f.kind == FailKind::conflict, !written);
        QCOMPARE(module.commands().join(' ').contains(QLatin1String("AT+WRIT")), written);
        if (written) {
            QCOMPARE(describe(module.params()), describe(with_serial(plan[0].params, 3, 2)));
        } else {
            QVERIFY(f.readout);
            QCOMPARE(describe(*f.readout), describe(held));
        }
    }

    // A forced write that fails still names the role the module held, whatever became of it.
    void forced_write_failure_names_the_replaced_role_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("maybe");
        QTest::newRow("never comes back after the write") << "gone" << true;
        QTest::newRow("write refused in words") << "refused" << true;
    }
    void forced_write_failure_names_the_replaced_role()
    {
        QFETCH(QString, fault);
        QFETCH(bool, maybe);
        const Plan plan = p2p();
        sim::SimModule module(plan[1].params, 9600);
        if (fault == QLatin1String("gone"))
            module.behaviour().silent_after_restart = 1000;
        else
            module.behaviour().reject_writes = true;
        SimRig rig({{PORT, &module}}, *m_clock);
        Failure f;
        try {
            (void)flow_write_node(PORT, plan[0].params, noop, nullptr, std::nullopt, true,
                                  {{plan[1].name, plan[1].params}}, true, std::nullopt, &rig.state);
            QFAIL("the write was taken as verified");
        } catch (const FlowFailure &e) {
            f = e.failure();
        }
        QCOMPARE(f.replaced, std::optional<QString>(plan[1].name));
        QCOMPARE(f.maybe_written(), maybe);
    }

    // A value the module reports and the tool will not write back stops the flow before anything
    // is written, as a failure of the module (not of the caller's options), naming it.
    void module_value_out_of_range_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("message");
        const QString power = QStringLiteral("模組回報的「功率」是 30，超出可寫入的範圍；請先恢復預設值再設定。");
        QTest::newRow("baud change") << "set baud" << power;
        QTest::newRow("pairing code") << "set id" << power;
    }
    void module_value_out_of_range()
    {
        QFETCH(QString, flow);
        QFETCH(QString, message);
        ModuleParams p = distinct_params();
        p.rapw = 30;
        sim::SimModule module(p, 9600);
        SimRig rig({{PORT, &module}}, *m_clock);
        try {
            if (flow == QLatin1String("set baud"))
                (void)flow_set_baud(PORT, 19200, noop, nullptr, &rig.state);
            else
                (void)flow_set_id(PORT, QStringLiteral("0005"), std::nullopt, std::nullopt, std::nullopt, noop,
                                  nullptr, &rig.state);
            QFAIL("the flow wrote");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.changed(), Changed::nothing);
        }
        QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+WRIT")));
        QCOMPARE(module.commands().last(), QStringLiteral("AT+EXIT"));
    }

    // A single query answered with an error code gives no value: the strict read-out refuses
    // before anything is written, instead of writing the code back as a setting.
    void error_reply_is_no_value_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("names");
        QTest::newRow("power as ERROR:5, baud change") << "set baud" << "RAPW" << "ERROR:5" << "功率";
        QTest::newRow("network ID as ERR: BAD CMD, pairing code") << "set id" << "NTID" << "ERR: BAD CMD" << "網路 ID";
        QTest::newRow("address as err 0a1f, node write") << "write node" << "ADDR" << "err 0a1f" << "位址";
        QTest::newRow("relay as Fail:1, baud change") << "set baud" << "RELY" << "Fail:1" << "中繼";
        QTest::newRow("network ID as BAD CMD, baud change") << "set baud" << "NTID" << "BAD CMD" << "網路 ID";
        QTest::newRow("address as ACCESS DENIED, baud change") << "set baud" << "ADDR" << "ACCESS DENIED" << "位址";
    }
    void error_reply_is_no_value()
    {
        QFETCH(QString, flow);
        QFETCH(QString, query);
        QFETCH(QString, reply);
        QFETCH(QString, names);
        sim::SimModule module(distinct_params(), 9600);
        sim::Behaviour &b = module.behaviour();
        b.no_read_record = b.no_query_block = true;
        b.erring_queries = QStringList{query};
        b.query_error = reply;
        SimRig rig({{PORT, &module}}, *m_clock);
        try {
            if (flow == "set baud")
                (void)flow_set_baud(PORT, 19200, noop, nullptr, &rig.state);
            else if (flow == "set id")
                (void)flow_set_id(PORT, QStringLiteral("0005"), std::nullopt, std::nullopt, std::nullopt, noop,
                                  nullptr, &rig.state);
            else
                (void)flow_write_node(PORT, p2p()[0].params, noop, nullptr, std::nullopt, true, {}, false,
                                      std::nullopt, &rig.state);
            QFAIL("the flow wrote");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), QStringLiteral("讀不到模組的完整參數（缺 %1），不改寫以免寫壞。請重試。").arg(names));
        }
        QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+WRIT")));
        QCOMPARE(module.commands().last(), QStringLiteral("AT+EXIT"));
        QCOMPARE(describe(module.params()), describe(distinct_params()));
    }

    // The read-back proves a write only when it holds every key the module reported when the flow
    // read it first; the factory flow writes without reading, so there every key but rely.
    void read_back_holds_what_was_reported_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QList<Key>>("dropped"); // keys the module stops reporting after a restart
        QTest::addColumn<QString>("names");      // missing keys named in the failure; empty: verified
        QTest::newRow("baud change, relay dropped") << "set baud" << QList<Key>{Key::rely} << "中繼";
        QTest::newRow("node write, frequencies dropped")
            << "write node" << QList<Key>{Key::tfrq, Key::rfrq} << "發送頻率、接收頻率";
        // Only the read-out taken before the write makes the relay flag a key the read-back owes.
        QTest::newRow("node write, relay dropped") << "write node" << QList<Key>{Key::rely} << "中繼";
        QTest::newRow("pairing code, address and relay dropped")
            << "set id" << QList<Key>{Key::rely, Key::addr} << "位址、中繼";
        QTest::newRow("defaults, relay dropped") << "factory" << QList<Key>{Key::rely} << "";
        QTest::newRow("defaults, power dropped") << "factory" << QList<Key>{Key::rapw} << "功率";
    }
    void read_back_holds_what_was_reported()
    {
        QFETCH(QString, flow);
        QFETCH(QList<Key>, dropped);
        QFETCH(QString, names);
        sim::SimModule module(distinct_params(), 9600);
        module.behaviour().dropped_after_restart = std::vector<Key>(dropped.begin(), dropped.end());
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        QString failure;
        try {
            if (flow == "set baud")
                (void)flow_set_baud(PORT, 19200, rec.sink(), nullptr, &rig.state);
            else if (flow == "set id")
                (void)flow_set_id(PORT, QStringLiteral("0005"), std::nullopt, std::nullopt, std::nullopt, rec.sink(),
                                  nullptr, &rig.state);
            else if (flow == "write node")
                (void)flow_write_node(PORT, p2p()[0].params, rec.sink(), nullptr, std::nullopt, true, {}, false,
                                      std::nullopt, &rig.state);
            else
                (void)flow_factory(PORT, rec.sink(), nullptr, &rig.state);
        } catch (const FlowError &e) {
            failure = e.message();
        }
        // The restore flow's failures, past its reset, say the module may be back at its defaults.
        const QString expected =
            names.isEmpty() ? QString()
                            : QStringLiteral("寫入後讀回的參數不完整（缺：%1），無法確認是否寫入成功。").arg(names)
                                  + (flow == "factory" ? RESET_MAYBE : MAYBE);
        QCOMPARE(failure, expected);
        QCOMPARE(rec.lines.contains(QStringLiteral("回讀比對一致")), names.isEmpty());
        // A failed proof closes the new link without leaving command mode.
        if (!names.isEmpty())
            QVERIFY(module.commands().last() != QStringLiteral("AT+EXIT"));
        QCOMPARE(rig.ports.open_now(), 0);
    }

    void bound_adapters_pass_arguments()
    {
        const Plan plan = p2p();
        sim::SimModule module(with_serial(DEFAULTS(), 4, 2), 19200);
        sim::SimPorts sims({{PORT, &module}}, *m_clock);
        const auto state = std::make_shared<PortState>(sims.access());
        FlowArgs args;
        args.port = PORT;
        args.state = state;
        args.params = plan[0].params;
        args.keep_serial = false;
        FlowResult r = bound::flow_write_node(args, noop, nullptr);
        QCOMPARE(r.baud, std::optional<int>(9600)); // keep_serial false reached the flow
        args = FlowArgs{};
        args.port = PORT;
        args.state = state;
        args.baud = 57600;
        r = bound::flow_set_baud(args, noop, nullptr);
        QCOMPARE(module.serial_baud(), 57600);
        args = FlowArgs{};
        args.port = PORT;
        args.state = state;
        args.ntid = QStringLiteral("3c");
        r = bound::flow_set_id(args, noop, nullptr);
        QCOMPARE(module.params().ntid, std::optional<QString>(QStringLiteral("3c")));
        r = bound::flow_read_info(args, noop, nullptr);
        QCOMPARE(r.readout->ntid, std::optional<QString>(QStringLiteral("3c")));
        QCOMPARE(sims.open_now(), 0);
    }

    // Every flow ends as it does on a clean line when the adapter hands replies over in bursts
    // 30 ms apart, or when the module follows every reply with a stray "OK" line 30 ms later.
    void delivery_does_not_change_the_outcome_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<double>("burst_gap");
        QTest::addColumn<QByteArray>("late_line");
        QTest::addColumn<double>("latency");
        const QStringList flows{"read", "write node", "set baud", "set baud, unchanged", "set id", "factory"};
        for (const QString &flow : flows) {
            QTest::addRow("%s, bursts", qPrintable(flow)) << flow << 0.03 << QByteArray() << 0.0;
            QTest::addRow("%s, late OK", qPrintable(flow)) << flow << 0.0 << QByteArray("OK\r\n") << 0.0;
            QTest::addRow("%s, bursts and late OK, slow module", qPrintable(flow))
                << flow << 0.03 << QByteArray("OK\r\n") << 0.1;
        }
    }
    void delivery_does_not_change_the_outcome()
    {
        QFETCH(QString, flow);
        QFETCH(double, burst_gap);
        QFETCH(QByteArray, late_line);
        QFETCH(double, latency);

        const auto run = [&](bool shaped) {
            reset_state();
            Case c = make_case(flow);
            sim::Behaviour &b = c.module->behaviour();
            if (shaped) {
                b.burst_gap = burst_gap;
                b.late_line = late_line;
                b.reply_latency = latency;
            }
            SimRig rig({{PORT, c.module.get()}}, *m_clock);
            FlowResult r = run_case(flow, noop, nullptr, rig.state);
            if (r.readout && flow == QLatin1String("factory"))
                r.readout->rssi.reset(); // carried by the read record only, which a late line hides
            return std::make_pair(r, describe(c.module->params()));
        };
        const auto [clean, clean_params] = run(false);
        const auto [shaped, shaped_params] = run(true);
        QCOMPARE(shaped_params, clean_params);
        QCOMPARE(shaped.verified, clean.verified);
        QCOMPARE(shaped.baud, clean.baud);
        QCOMPARE(shaped.unchanged, clean.unchanged);
        QCOMPARE(shaped.readout.has_value(), clean.readout.has_value());
        if (clean.readout)
            QCOMPARE(describe(*shaped.readout), describe(*clean.readout));
    }

    // Every flow reports where it stands with its module: reading until the first command that
    // changes the module is about to go out, and from then on only the later phases of that
    // change (a scan after a reset is part of it). A flow that changes nothing never says writing.
    void phases_come_before_what_they_name_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QStringList>("phases");
        const QStringList read{"connecting", "reading"};
        const QStringList write{"connecting", "reading", "writing", "restarting", "verifying"};
        QTest::newRow("read") << "read" << read;
        QTest::newRow("write node, with a new radio password") << "write node" << write;
        QTest::newRow("set baud") << "set baud" << write;
        QTest::newRow("set baud, unchanged") << "set baud, unchanged" << read;
        QTest::newRow("set id") << "set id" << write;
        QTest::newRow("factory") << "factory" << write;
        QTest::newRow("write node, a question") << "conflict" << read;
    }
    void phases_come_before_what_they_name()
    {
        QFETCH(QString, flow);
        QFETCH(QStringList, phases);
        Case c = make_case(flow == QLatin1String("conflict") ? QStringLiteral("write node") : flow);
        if (flow == QLatin1String("conflict"))
            c.module->set_params(p2p(true)[1].params);
        SimRig rig({{PORT, c.module.get()}}, *m_clock);

        static const QStringList names{"connecting", "reading", "writing", "restarting", "verifying"};
        // Each phase as it is reported, with whether a command that changes the module had
        // reached the module by then.
        QStringList seen;
        QList<bool> changed_before;
        const auto changing = [&] {
            static const QRegularExpression change(QStringLiteral("^AT\\+(WRIT|STPW|DEFA|REST)"));
            return !c.module->commands().filter(change).isEmpty();
        };
        const Progress progress(noop, [&](FlowPhase p) {
            seen << names.value(int(p));
            changed_before << changing();
        });
        try {
            (void)run_case(flow == QLatin1String("conflict") ? QStringLiteral("write node") : flow, progress, nullptr, rig.state);
            QVERIFY(flow != QLatin1String("conflict"));
        } catch (const FlowFailure &e) {
            QCOMPARE(e.failure().kind, FailKind::conflict);
        }
        QCOMPARE(seen, phases);
        for (int i = 0; i < seen.size(); ++i)
            QVERIFY2(changed_before[i] == (names.indexOf(seen[i]) > names.indexOf(QStringLiteral("writing"))),
                     qPrintable(seen[i]));
        QCOMPARE(changing(), phases.contains(QStringLiteral("writing")));
    }

    // Every flow, with a fault striking from each of its commands on.
    void fault_at_each_step_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("final_params");

        const QStringList flows{"read", "write node", "set baud", "set baud, unchanged", "set id", "factory"};
        const std::pair<Fault, const char *> faults[] = {
            {Fault::silence, "silence"}, {Fault::garbage, "garbage"}, {Fault::unplug, "unplugged"}, {Fault::abort, "abort"}};
        for (const QString &flow : flows) {
            // A clean run tells how many commands the flow sends and what the module ends with.
            reset_state();
            Case c = make_case(flow);
            sim::SimPorts sims({{PORT, c.module.get()}}, *m_clock);
            auto plan = std::make_shared<FaultPlan>();
            PortState state(with_faults(sims.access(), plan));
            (void)run_case(flow, noop, nullptr, state);
            const QString final_params = describe(c.module->params());
            for (int n = 1; n <= plan->written; ++n)
                for (const auto &[fault, name] : faults)
                    QTest::addRow("%s: %s from command %d", qPrintable(flow), name, n) << flow << fault << n
                                                                                        << final_params;
        }
    }
    void fault_at_each_step()
    {
        QFETCH(QString, flow);
        QFETCH(Fault, fault);
        QFETCH(int, at);
        QFETCH(QString, final_params);

        Case c = make_case(flow);
        sim::SimPorts sims({{PORT, c.module.get()}}, *m_clock);
        AbortEvent abort;
        auto plan = std::make_shared<FaultPlan>();
        plan->fault = fault;
        plan->at_command = at;
        plan->abort = &abort;
        PortState state(with_faults(sims.access(), plan));
        Recorder rec(*m_clock);

        enum class Outcome { result, flow_error, aborted, port_error } outcome;
        QString message;
        Failure failure;
        FlowResult result;
        try {
            result = run_case(flow, rec.sink(), &abort, state);
            outcome = Outcome::result;
        } catch (const FlowFailure &e) {
            outcome = e.failure().kind == FailKind::aborted ? Outcome::aborted : Outcome::flow_error;
            failure = e.failure();
            message = e.message();
        } catch (const PortError &e) {
            outcome = Outcome::port_error;
            message = e.message();
        }

        // Once a write command went out and until its read-back matched, the module may hold the
        // new settings: every failure then says so, and no other failure does. A write the module
        // refused in words twice is no such case. A reset to defaults may have cleared the module
        // whatever follows it.
        const QStringList sent = c.module->commands();
        const bool wrote = sent.join(' ').contains(QLatin1String("AT+WRIT"));
        const bool write_started = rec.lines.contains(QStringLiteral("寫入設定…"));
        const bool reset_started = rec.lines.contains(QStringLiteral("清除模組設定…"));
        const bool matched = rec.lines.contains(QStringLiteral("回讀比對一致"));
        // What the module itself took decides: a failure that says nothing changed must be one
        // after which the module took nothing; a failure after a reset, or after a write the module
        // may have taken, must say so. Over-reporting a silent or garbled answer is the safe side.
        const bool took = c.module->changed();
        if (outcome == Outcome::flow_error || outcome == Outcome::aborted) {
            if (!failure.maybe_written())
                QVERIFY2(!took && !reset_started, qPrintable(message));
            if (reset_started || (write_started && !matched && took))
                QVERIFY2(failure.maybe_written(), qPrintable(message));
            QVERIFY2(message.endsWith(changed_text(failure.changed)) && message.count(MAYBE) <= 1, qPrintable(message));
        }

        switch (fault) {
        case Fault::abort:
            // After a matching read-back the closing exit ignores the abort.
            if (outcome == Outcome::result) {
                QVERIFY(matched && sent.last() == QStringLiteral("AT+EXIT"));
                break;
            }
            QCOMPARE(int(outcome), int(Outcome::aborted));
            QCOMPARE(message, failure.maybe_written() ? QStringLiteral("已中斷。") + changed_text(failure.changed)
                                                      : QStringLiteral("已中斷"));
            break;
        case Fault::unplug:
            QVERIFY2(outcome == Outcome::flow_error || outcome == Outcome::port_error || (outcome == Outcome::result && matched),
                     qPrintable(message));
            break;
        default:
            QVERIFY2(outcome == Outcome::flow_error || outcome == Outcome::result, qPrintable(message));
            break;
        }
        QVERIFY(!message.startsWith(MARK));

        if (outcome == Outcome::result) {
            // A success must be true: a writing flow's module holds what a clean run leaves.
            if (result.verified)
                QCOMPARE(describe(c.module->params()), final_params);
            else {
                QVERIFY(result.readout);
                for (Key k : WRIT_ORDER)
                    if (result.readout->has(k))
                        QCOMPARE(result.readout->text(k), c.module->params().text(k));
            }
        }

        // Clean-up rule: a failure after connecting and before any write leaves command mode.
        const bool connected = !rec.starting_with(QStringLiteral("已連上模組")).isEmpty();
        if (reads_then_writes(flow) && outcome != Outcome::result && connected && !wrote && fault != Fault::unplug)
            QCOMPARE(sent.last(), QStringLiteral("AT+EXIT"));

        QCOMPARE(sims.open_now(), 0);
        QVERIFY2(!leaks(message), "a password in the failure message");
        QVERIFY2(!leaks(rec.lines.join('\n')), "a password in a progress line");
    }
};

QTEST_GUILESS_MAIN(TstFlows)
#include "tst_flows.moc"
