// Proving and setting the radio password, and the list of remembered passwords, against the
// in-process module simulator on virtual time.

#include "build_settings.h"
#include "flow_fixture.h"
#include "flows.h"
#include "password.h"
#include "plans.h"
#include "scan.h"
#include "sim_module.h"

#include <QtTest>

using namespace tavimor;
using namespace tavimor::testing;

// Lets addColumn and QFETCH carry the optional as a table column, so malformed_target can keep an
// absent password and an empty one as separate rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// In the negotiation rows this line is expected exactly when a third candidate has to be proved; a
// walk that ends on its first or second candidate stays silent.
const QString SCAN_LINE = QStringLiteral("常用密碼不符，掃描本工具各配對碼的密碼…（最多幾十秒）");
// Expected only where the proven password differs from the target, because a module that already
// carries the target is left as it is.
const QString SETTING = QStringLiteral("設定本組密碼…");
// Compared as a whole, closing line feed included; the pairing-code flow appends ID_RESCUE
// directly after it.
const QString UNKNOWN = QStringLiteral("這台模組的無線密碼不明，無法開啟加密。\n"
                                       "（模組原本的密碼本工具無從得知，這不是設定錯誤。）\n"
                                       "解法：把「加密」取消勾選再寫一次，其他功能完全不受影響。\n");
const QString ID_RESCUE = QStringLiteral(
    "請先恢復出廠（長按 Reset，或用「檢查這台／救援」頁的按鈕），然後回對應的情境頁（一對一／一對多／中繼）"
    "把這台整台重寫——恢復出廠會清掉頻道與距離設定，只在本頁重設配對碼是通不了的。");

// The length comes from sizeof, so the array's own size decides and no terminating zero is looked
// for. A zero byte in the array would become part of the password.
QString factory() { return QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof build::FACTORY_PASSWORD_BYTES); }

// Candidate names in the tables: "F" the factory password, "G<n>" the group password of code n,
// anything else literally.
QString pw(const QString &name)
{
    if (name == QLatin1String("F"))
        return factory();
    // "G12" gives the password of code 12. A literal password in a table must therefore not start
    // with a capital G.
    if (name.startsWith(QLatin1Char('G')))
        return pair_password(name.mid(1).toInt());
    return name;
}

QStringList pws(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out << pw(n);
    return out;
}

// Reduces a command log to the passwords the walk tried, in the order sent and with repeats kept.
// The prefix "AT+VFPW=<" is nine characters long, so mid(9, 8) turns "AT+VFPW=<0badf00d>" into
// "0badf00d" and drops the closing bracket.
QStringList proving(const QStringList &commands)
{
    QStringList out;
    for (const QString &c : commands)
        if (c.startsWith(QLatin1String("AT+VFPW=<")))
            out << c.mid(9, 8);
    return out;
}

// Every password the tool could ever send.
QStringList all_passwords()
{
    QStringList out{factory()};
    for (int code = 1; code <= 80; ++code)
        out << pair_password(code);
    return out;
}

// Ignores case because set_refused lets the module echo the password in upper case, and that form
// gives it away just as well.
bool leaks(const QString &text)
{
    for (const QString &p : all_passwords())
        if (text.contains(p, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

class TstPassword : public QObject, private FlowSuite {
    Q_OBJECT

private slots:
    void init()
    {
        reset_state();
        m_cache.clear();
    }

    void settings_are_usable()
    {
        // The tables below name passwords symbolically; they only mean something when the
        // factory password is none of the group passwords.
        QVERIFY(!pws({"G1", "G2", "G3", "G5", "G6", "G7", "G9"}).contains(factory()));
        // ensure_password takes only eight lower-case hexadecimal digits, and some negotiation
        // rows use the factory password as the target. With another shape those rows would fail on
        // the format check, and proving() would cut the wrong characters.
        QCOMPARE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(factory()).hasMatch(), true);
    }

    void negotiation_data()
    {
        QTest::addColumn<QString>("module_pw");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("cache_before");
        QTest::addColumn<QStringList>("proved");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("cache_after");

        QTest::newRow("factory module") << "F" << "G5" << QStringList{} << QStringList{"F"} << QStringList{SETTING}
                                        << QStringList{"G5", "F"};
        QTest::newRow("already on the target") << "G5" << "G5" << QStringList{} << QStringList{"F", "G5"}
                                               << QStringList{} << QStringList{"G5"};
        QTest::newRow("remembered, third candidate")
            << "G7" << "G5" << QStringList{"G7", "F"} << QStringList{"F", "G5", "G7"} << QStringList{SCAN_LINE, SETTING}
            << QStringList{"G5", "G7", "F"};
        QTest::newRow("group scan skips the target")
            << "G6" << "G5" << QStringList{} << QStringList{"F", "G5", "G1", "G2", "G3", "G4", "G6"}
            << QStringList{SCAN_LINE, SETTING} << QStringList{"G5", "G6"};
        QTest::newRow("target is the factory password, then a group password")
            << "G1" << "F" << QStringList{} << QStringList{"F", "G1"} << QStringList{SETTING} << QStringList{"F", "G1"};
        QTest::newRow("target is the factory password, then the remembered one")
            << "G9" << "F" << QStringList{"G9"} << QStringList{"F", "G9"} << QStringList{SETTING} << QStringList{"F", "G9"};
        QTest::newRow("remembered duplicates are tried once")
            << "G3" << "G5" << QStringList{"G5", "F"} << QStringList{"F", "G5", "G1", "G2", "G3"}
            << QStringList{SCAN_LINE, SETTING} << QStringList{"G5", "G3", "F"};
    }
    void negotiation()
    {
        QFETCH(QString, module_pw);
        QFETCH(QString, target);
        QFETCH(QStringList, cache_before);
        QFETCH(QStringList, proved);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, cache_after);

        sim::SimModule module;
        module.set_password(pw(module_pw));
        SimRig rig({{PORT, &module}}, *m_clock);
        for (auto it = cache_before.crbegin(); it != cache_before.crend(); ++it)
            m_cache.remember(pw(*it));
        QCOMPARE(m_cache.recent(), pws(cache_before));
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();
        Recorder rec(*m_clock);

        const Changed changed = ensure_password(*link, pw(target), rec.sink(), nullptr, std::nullopt, &m_cache);

        // A password that was set is proven in turn, right after the set command.
        const bool sets = module_pw != target;
        QCOMPARE(proving(module.commands()), pws(proved) + (sets ? QStringList{pw(target)} : QStringList{}));
        QCOMPARE(module.commands().contains(QStringLiteral("AT+STPW=<%1>").arg(pw(target))), sets);
        QCOMPARE(module.commands().size(), proved.size() + (sets ? 2 : 0));
        if (sets)
            QCOMPARE(module.commands().at(module.commands().size() - 2), QStringLiteral("AT+STPW=<%1>").arg(pw(target)));
        QCOMPARE(changed, sets ? Changed::password : Changed::nothing);
        QCOMPARE(module.password(), pw(target));
        QCOMPARE(rec.lines, lines);
        QCOMPARE(m_cache.recent(), pws(cache_after));
        QVERIFY(link->is_open());
    }

    // Module 1 gets group 7's password on one adapter; module 2, which carries it, is moved to
    // group 5 on another: the ports share what they remember.
    void password_remembered_from_earlier_module()
    {
        sim::SimModule first;
        first.set_password(factory());
        sim::SimModule second;
        second.set_password(pair_password(7));
        sim::SimPorts sims({{PORT, &first}, {QStringLiteral("COM8"), &second}}, *m_clock);
        PortStates ports(sims.access());

        PortState &one = *ports.of(PORT);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &one);
        (void)ensure_password(*link, pair_password(7), noop, nullptr, std::nullopt, passwords_of(&one));
        link->close();

        PortState &other = *ports.of(QStringLiteral("COM8"));
        QVERIFY(&other != &one);
        link = tavimor::connect(QStringLiteral("COM8"), noop, nullptr, &other);
        second.clear_commands();
        Recorder rec(*m_clock);
        (void)ensure_password(*link, pair_password(5), rec.sink(), nullptr, std::nullopt, passwords_of(&other));
        QCOMPARE(proving(second.commands()), pws({"F", "G5", "G7", "G5"}));
        QCOMPARE(rec.lines, (QStringList{SCAN_LINE, SETTING}));
        QCOMPARE(second.password(), pair_password(5));
    }

    // A wrong candidate is never proven, and the walk goes on to the password the module really
    // holds: a refusal with the letters "ok" in it, or a stray "OK" line 30 ms after each refusal,
    // which stays with the refused candidate's reply and never reaches the next candidate's, also
    // when the module answers slowly or its adapter hands replies over in bursts.
    void wrong_candidate_not_proven_data()
    {
        QTest::addColumn<QString>("rejection");
        QTest::addColumn<QByteArray>("late_line");
        QTest::addColumn<double>("burst_gap");
        QTest::addColumn<double>("latency");
        QTest::newRow("TOKEN ERROR") << "TOKEN ERROR" << QByteArray() << 0.0 << 0.0;
        QTest::newRow("PASSWORD NOT OK") << "PASSWORD NOT OK" << QByteArray() << 0.0 << 0.0;
        QTest::newRow("Verify Fail (token)") << "Verify Fail (token)" << QByteArray() << 0.0 << 0.0;
        QTest::newRow("late OK, prompt module") << "ERROR" << QByteArray("OK\r\n") << 0.0 << 0.0;
        QTest::newRow("late OK, module answering after 100 ms") << "ERROR" << QByteArray("OK\r\n") << 0.0 << 0.1;
        QTest::newRow("late OK, bursts 30 ms apart, module answering after 100 ms")
            << "ERROR" << QByteArray("OK\r\n") << 0.03 << 0.1;
    }
    void wrong_candidate_not_proven()
    {
        QFETCH(QString, rejection);
        QFETCH(QByteArray, late_line);
        QFETCH(double, burst_gap);
        QFETCH(double, latency);
        sim::SimModule module;
        module.set_password(pw("G3"));
        sim::Behaviour &b = module.behaviour();
        b.password_rejection = rejection;
        b.late_line = late_line;
        b.late_gap = 0.03;
        b.burst_gap = burst_gap;
        b.reply_latency = latency;
        SimRig rig({{PORT, &module}}, *m_clock);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();

        (void)ensure_password(*link, pw("G5"), noop, nullptr, std::nullopt, &m_cache);
        QCOMPARE(proving(module.commands()), pws({"F", "G5", "G1", "G2", "G3", "G5"}));
        QCOMPARE(module.password(), pw("G5"));
        QCOMPARE(m_cache.recent(), pws({"G5", "G3"}));
    }

    // A password command answered with a success and a refusal at once: one of the two answered
    // another command, so the answer proves nothing. The password test goes out once more when the
    // line is quiet, and that answer decides; after the new password such an answer leaves it to
    // the proof that follows.
    void answered_both_ways_data()
    {
        QTest::addColumn<QString>("module_pw");
        QTest::addColumn<QString>("command"); // whose first answer the host sees as `answer`: "F", "G5", "STPW"
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("proof"); // the host's view of the proof of the new password; empty: the module's
        QTest::addColumn<QStringList>("proved");
        QTest::addColumn<QString>("error"); // empty: the module ends on G5
        QTest::newRow("the right candidate: ERROR then OK")
            << "F" << "F" << QByteArray("ERROR\r\nOK\r\n") << QByteArray() << QStringList{"F", "F", "G5"} << QString();
        QTest::newRow("a wrong candidate: OK then ERROR")
            << "G3" << "F" << QByteArray("OK\r\nERROR\r\n") << QByteArray()
            << QStringList{"F", "F", "G5", "G1", "G2", "G3", "G5"} << QString();
        QTest::newRow("the target already in force: OK then ERROR, then OK")
            << "G5" << "G5" << QByteArray("OK\r\nERROR\r\n") << QByteArray() << QStringList{"F", "G5", "G5"}
            << QString();
        QTest::newRow("the new password: ERROR then OK, proven after")
            << "F" << "STPW" << QByteArray("ERROR\r\nOK\r\n") << QByteArray() << QStringList{"F", "G5"} << QString();
        QTest::newRow("the new password: OK then ERROR, not proven after")
            << "F" << "STPW" << QByteArray("OK\r\nERROR\r\n") << QByteArray("ERROR\r\n") << QStringList{"F", "G5"}
            << QStringLiteral("新密碼設定後驗證不過（回應：ERROR）。");
    }
    void answered_both_ways()
    {
        QFETCH(QString, module_pw);
        QFETCH(QString, command);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, proof);
        QFETCH(QStringList, proved);
        QFETCH(QString, error);
        sim::SimModule module;
        module.set_password(pw(module_pw));
        const QByteArray first = command == QLatin1String("STPW") ? QByteArray("AT+STPW=")
                                                                 : "AT+VFPW=<" + pw(command).toLatin1() + ">";
        auto plan = std::make_shared<FaultPlan>();
        bool answered = false, proof_answered = false;
        plan->script = [&](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (!answered && cmd.startsWith(first)) {
                answered = true;
                return answer;
            }
            if (answered && !proof.isEmpty() && !proof_answered && command == QLatin1String("STPW") &&
                cmd.startsWith("AT+VFPW=")) {
                proof_answered = true;
                return proof;
            }
            return std::nullopt;
        };
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();
        QString failure;
        try {
            (void)ensure_password(*link, pw("G5"), noop, nullptr, std::nullopt, &m_cache);
        } catch (const FlowError &e) {
            failure = e.message();
            QCOMPARE(e.changed(), Changed::password);
        }
        QCOMPARE(failure.left(error.size()), error);
        QCOMPARE(failure.isEmpty(), error.isEmpty());
        QCOMPARE(proving(module.commands()), pws(proved));
        if (error.isEmpty())
            QCOMPARE(module.password(), pw("G5"));
    }

    void unknown_password_data()
    {
        QTest::addColumn<bool>("from_id_page");
        QTest::newRow("direct, no rescue text") << false;
        QTest::newRow("pairing-code flow, with rescue text") << true;
    }
    void unknown_password()
    {
        QFETCH(bool, from_id_page);
        const QString foreign = QStringLiteral("0badf00d");
        QVERIFY(!all_passwords().contains(foreign));

        sim::SimModule module;
        module.set_password(foreign);
        SimRig rig({{PORT, &module}}, *m_clock);
        Recorder rec(*m_clock);
        PortState &state = rig.state;
        QString message;
        try {
            if (from_id_page) {
                (void)flow_set_id(PORT, QStringLiteral("0005"), QStringLiteral("05"), true, pair_password(5), rec.sink(),
                                  nullptr, &state);
            } else {
                std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &state);
                (void)ensure_password(*link, pair_password(5), rec.sink(), nullptr, std::nullopt, passwords_of(&state));
            }
            QFAIL("an unknown password was proven");
        } catch (const FlowError &e) {
            message = e.message();
        }
        QCOMPARE(message, from_id_page ? UNKNOWN + ID_RESCUE : UNKNOWN);

        // Every distinct candidate once, in order: the factory one, the target, then codes 1 to 80.
        QStringList expected{factory(), pair_password(5)};
        for (int code = 1; code <= 80; ++code)
            if (code != 5)
                expected << pair_password(code);
        QCOMPARE(proving(module.commands()), expected);
        QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+STPW")));
        QCOMPARE(module.password(), foreign);
        QVERIFY(state.passwords().recent().isEmpty());
        if (from_id_page) {
            QCOMPARE(module.commands().last(), QStringLiteral("AT+EXIT"));
            QVERIFY(!module.commands().join(' ').contains(QLatin1String("AT+WRIT")));
            QCOMPARE(rig.ports.open_now(), 0);
        }
        QVERIFY(!leaks(message));
        QVERIFY(!leaks(rec.lines.join('\n')));
    }

    void malformed_target_data()
    {
        QTest::addColumn<std::optional<QString>>("target");
        QTest::newRow("absent") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("upper case") << std::optional<QString>(QStringLiteral("0A1B2C3D"));
        QTest::newRow("seven digits") << std::optional<QString>(QStringLiteral("1234567"));
        QTest::newRow("nine digits") << std::optional<QString>(QStringLiteral("123456789"));
        QTest::newRow("not hexadecimal") << std::optional<QString>(QStringLiteral("1234567g"));
        QTest::newRow("trailing line feed") << std::optional<QString>(QStringLiteral("12345678\n"));
        QTest::newRow("leading blank") << std::optional<QString>(QStringLiteral(" 1234567"));
    }
    void malformed_target()
    {
        QFETCH(std::optional<QString>, target);
        sim::SimModule module;
        SimRig rig({{PORT, &module}}, *m_clock);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();
        try {
            (void)ensure_password(*link, target, noop, nullptr);
            QFAIL("a malformed password was accepted");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), QStringLiteral("密碼格式錯誤（需 8 位 0-9a-f）"));
        }
        QVERIFY(module.commands().isEmpty());
    }

    // A module that refuses the new password, or does not prove it afterwards; its reply may echo
    // the command, password included. From the set command on the module may carry the new
    // password, whatever it answered.
    void set_refused_data()
    {
        QTest::addColumn<QByteArray>("command"); // the command whose reply is replaced
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        const QString maybe = QStringLiteral("模組的無線密碼可能已改成新組別的密碼，請拔插模組電源後用「檢查這台」確認。");
        QTest::newRow("error line") << QByteArray("AT+STPW") << QByteArray("ERROR\r\n")
                                    << QStringLiteral("設定密碼失敗（回應：ERROR）。") + maybe;
        QTest::newRow("silence") << QByteArray("AT+STPW") << QByteArray()
                                 << QStringLiteral("設定密碼失敗（回應：無）。") + maybe;
        QTest::newRow("echo with the password")
            << QByteArray("AT+STPW") << QByteArray("+STPW:<%PW%> FAIL\r\n")
            << QStringLiteral("設定密碼失敗（回應：+STPW:<********> FAIL）。") + maybe;
        QTest::newRow("new password not proven") << QByteArray("AT+VFPW=<%PW%>") << QByteArray("NOK\r\n")
                                                 << QStringLiteral("新密碼設定後驗證不過（回應：NOK）。") + maybe;
    }
    void set_refused()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        const QString target = pair_password(5);
        command.replace("%PW%", target.toLatin1());
        sim::SimModule module;
        module.set_password(factory());
        auto plan = std::make_shared<FaultPlan>();
        plan->script = [&](const QByteArray &cmd) -> std::optional<QByteArray> {
            if (!cmd.startsWith(command))
                return std::nullopt;
            return QByteArray(reply).replace("%PW%", target.toLatin1().toUpper());
        };
        SimRig rig({{PORT, &module}}, *m_clock, plan);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        try {
            (void)ensure_password(*link, target, noop, nullptr, std::nullopt, &m_cache);
            QFAIL("a refused password counted as set");
        } catch (const FlowError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.changed(), Changed::password);
            QVERIFY(!leaks(e.message()));
        }
        // Only what was proven is remembered.
        QCOMPARE(m_cache.recent(), QStringList{factory()});
    }

    void abort_during_walk()
    {
        sim::SimModule module;
        module.set_password(QStringLiteral("0badf00d"));
        SimRig rig({{PORT, &module}}, *m_clock);
        std::unique_ptr<LoraLink> link = tavimor::connect(PORT, noop, nullptr, &rig.state);
        module.clear_commands();
        AbortEvent abort;
        m_clock->on_sleep = [&] {
            if (proving(module.commands()).size() == 3)
                abort.set();
        };
        QVERIFY_THROWS_EXCEPTION(FlowAborted,
                                 (void)ensure_password(*link, pair_password(5), noop, &abort, std::nullopt, &m_cache));
        QCOMPARE(int(proving(module.commands()).size()), 3);
        QVERIFY(m_cache.recent().isEmpty());
    }

    void remember_data()
    {
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QStringList>("cache");
        QTest::newRow("newest first") << QStringList{"G1", "G2"} << QStringList{"G2", "G1"};
        QTest::newRow("again moves to the front") << QStringList{"G1", "G2", "G3", "G1"} << QStringList{"G1", "G3", "G2"};
        QTest::newRow("eight kept") << QStringList{"G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8"}
                                    << QStringList{"G8", "G7", "G6", "G5", "G4", "G3", "G2", "G1"};
        QTest::newRow("ninth drops the oldest") << QStringList{"G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9"}
                                                << QStringList{"G9", "G8", "G7", "G6", "G5", "G4", "G3", "G2"};
        QTest::newRow("a repeat drops nothing")
            << QStringList{"G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G1"}
            << QStringList{"G1", "G8", "G7", "G6", "G5", "G4", "G3", "G2"};
    }
    void remember()
    {
        QFETCH(QStringList, remembered);
        QFETCH(QStringList, cache);
        for (const QString &name : remembered)
            m_cache.remember(pw(name));
        QCOMPARE(m_cache.recent(), pws(cache));
    }

private:
    PasswordCache m_cache;
};

// Supplies a main() with a QCoreApplication and no GUI, so the test runs without a display. The
// .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstPassword)
#include "tst_password.moc"
