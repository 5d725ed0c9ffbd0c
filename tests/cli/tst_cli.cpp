#include "build_settings.h"
#include "cli_run.h"
#include "journal.h"
#include "plans.h"
#include "group_code.h"
#include "process_end.h"
#include "sim_module.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace tavimor;
using namespace tavimor::cli_tests;

namespace {

// Returns a copy, so callers may alter it. An unknown key gives default-constructed parameters
// instead of stopping the test, so a mistyped key shows up as a failed comparison later.
ModuleParams node(const Plan &plan, const QString &key)
{
    for (const PlanNode &n : plan)
        if (n.key == key)
            return n.params;
    return {};
}

// Another program's hold on the journal's write lock, from its making until release().
class WriteLockHolder {
public:
    explicit WriteLockHolder(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), NAME);
        db.setDatabaseName(path);
        if (!db.open())
            return;
        QSqlQuery hold(db);
        m_held = hold.exec(QStringLiteral("BEGIN IMMEDIATE"))
                 && hold.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')"));
    }
    ~WriteLockHolder() { release(); }
    WriteLockHolder(const WriteLockHolder &) = delete;
    WriteLockHolder &operator=(const WriteLockHolder &) = delete;

    [[nodiscard]] bool held() const { return m_held; }
    // True when the hold was there and is gone now.
    bool release()
    {
        if (!QSqlDatabase::contains(NAME))
            return false;
        bool released = false;
        {
            QSqlDatabase db = QSqlDatabase::database(NAME);
            released = m_held && QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(NAME);
        m_held = false;
        return released;
    }

private:
    inline static const QString NAME = QStringLiteral("holder");
    bool m_held = false;
};

// Tail of the messages for failures after which the module may hold new values;
// failure_after_write also checks that it is printed exactly once.
const QString kMaybe = QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");

// The length comes from the array's size, not from a terminating zero, so every byte of the array
// is part of the string.
const QString kFactoryPw = QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof build::FACTORY_PASSWORD_BYTES);

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void init() { journal_apart(); }
    void cleanup() { journal_back(); }
    void usage_errors_data();
    void usage_errors();
    void plan_json_lists_every_node();
    void ports_text_and_json_agree();
    void version_line();
    void help_keeps_option_names_whole_data();
    void help_keeps_option_names_whole();
    void journal_help_keeps_outcome_keys_whole();
    void read_json_finds_module_at_19200();
    void read_of_a_module_that_reports_nothing();
    void write_pair_then_conflict_then_force();
    void another_group_asks_then_force();
    void baud_change_reconnects_at_new_rate();
    void id_code_with_encryption_on_factory_module();
    void factory_from_38400();
    void interrupt_during_silent_scan();
    void continuous_write_data();
    void continuous_write();
    void continuous_write_on_two_ports();
    void continuous_standard_error_data();
    void continuous_standard_error();
    void continuous_while_the_journal_is_held();
    void failure_after_write_data();
    void failure_after_write();
    void module_value_is_no_option_error();
    void journal_held_by_another_program_data();
    void journal_held_by_another_program();
    void journal_report_with_filters();
    void journal_nobody_takes();
    void site_file_new_show_plan_write();
    void site_file_errors_data();
    void site_file_errors();
};

void TestCli::usage_errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList plan = {"plan", "--scenario", "p2p", "--distance", "std"};
    QTest::newRow("no command") << QStringList{} << "用法：tavimor-cli";
    QTest::newRow("unknown command") << QStringList{"flash"} << "未知指令：flash";
    QTest::newRow("read without port") << QStringList{"read"} << "缺少選項 --port";
    QTest::newRow("code 0") << plan + QStringList{"--channel", "1", "--code", "0"} << "配對碼需在 1~80";
    QTest::newRow("channel 4") << plan + QStringList{"--channel", "4", "--code", "5"} << "頻道需在 1~3";
    QTest::newRow("unknown distance")
        << QStringList{"plan", "--scenario", "p2p", "--channel", "1", "--code", "5", "--distance", "near"}
        << "未知距離模式：near";
    QTest::newRow("relay code 59")
        << QStringList{"plan", "--scenario", "relay", "--channel", "1", "--code", "59", "--distance", "std"}
        << "中繼情境配對碼需在 1~58";
    QTest::newRow("code not a number") << plan + QStringList{"--channel", "1", "--code", "x"} << "選項 --code 需為整數：x";
    QTest::newRow("unsupported rate") << QStringList{"baud", "--port", "/dev/null", "--rate", "300"} << "不支援的鮑率：300";
    QTest::newRow("factory without yes") << QStringList{"factory", "--port", "/dev/null"} << "--yes";
    QTest::newRow("id without values") << QStringList{"id", "--port", "/dev/null"} << "請至少填一項";
    QTest::newRow("id address of three digits")
        << QStringList{"id", "--port", "/dev/null", "--addr", "012"} << "位址需 4 位 16 進位（0-9 a-f）";
    QTest::newRow("write unknown node")
        << QStringList{"write", "--port", "/dev/null", "--scenario", "p2p", "--node", "R1", "--channel", "1",
                       "--code", "5", "--distance", "std"}
        << "這個情境沒有 R1 這一台";
    const QStringList write_s{"write", "--scenario", "p2mp", "--channel", "1", "--code", "7", "--distance", "std",
                              "--node", "S"};
    QTest::newRow("two ports without --continuous")
        << write_s + QStringList{"--port", "/dev/null", "--port", "/dev/zero"} << "要配合 --continuous 使用";
    QTest::newRow("--all-usb without --continuous") << write_s + QStringList{"--all-usb"} << "要配合 --continuous 使用";
    QTest::newRow("one port twice") << write_s + QStringList{"--continuous", "--port", "/dev/null", "--port", "/dev/null"}
                                    << "同一個埠給了兩次：/dev/null";
    QTest::newRow("--all-usb and --port")
        << write_s + QStringList{"--continuous", "--all-usb", "--port", "/dev/null"} << "--all-usb 與 --port 只能選一個";
    QTest::newRow("--force on two ports")
        << write_s + QStringList{"--continuous", "--force", "--port", "/dev/null", "--port", "/dev/zero"}
        << "--force 只能配合一個 --port 使用";
    const QStringList link_two{"linktest", "--port", "/dev/null", "--port", "/dev/zero"};
    QTest::newRow("linktest with one port") << QStringList{"linktest", "--port", "/dev/null"} << "通訊測試至少要兩個 --port";
    QTest::newRow("linktest without a port") << QStringList{"linktest"} << "通訊測試至少要兩個 --port";
    QTest::newRow("linktest on one port twice") << QStringList{"linktest", "--port", "/dev/null", "--port", "/dev/null"}
                                                << "同一個埠給了兩次：/dev/null";
    QTest::newRow("linktest without frames") << link_two + QStringList{"--frames", "0"} << "--frames 需在 1~200";
    QTest::newRow("linktest frames not a number") << link_two + QStringList{"--frames", "x"} << "選項 --frames 需為整數：x";
    QTest::newRow("journal bad day") << QStringList{"journal", "--since", "2026-13-01"} << "選項 --since 需為日期 YYYY-MM-DD";
    QTest::newRow("journal two formats") << QStringList{"journal", "--csv", "--json"} << "--csv、--json 與 --report 只能選一個";
    QTest::newRow("journal report and csv") << QStringList{"journal", "--report", "x.pdf", "--csv"}
                                            << "--csv、--json 與 --report 只能選一個";
    QTest::newRow("journal unknown outcome") << QStringList{"journal", "--outcome", "fine"} << "選項 --outcome 可用：";
}

// Besides status 2 and the message on standard error, standard output has to stay empty, so a
// script that reads the result gets nothing it could take for data.
void TestCli::usage_errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestCli::plan_json_lists_every_node()
{
    const Run r = cli({"plan", "--scenario", "relay", "--channel", "2", "--code", "1", "--distance", "far",
                       "--relays", "2", "--encrypt", "--json"});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("scenario").toString(), QString("relay"));
    const auto nodes = o.value("nodes").toArray();
    // With --relays 2 the plan has the two relays and the two ends. Nodes come in plan order,
    // which puts R2 at index 2.
    QCOMPARE(nodes.size(), 4);
    const QJsonObject r2 = nodes.at(2).toObject();
    QCOMPARE(r2.value("key").toString(), QString("R2"));
    const QJsonObject params = r2.value("params").toObject();
    QCOMPARE(params.value("addr").toString(), QString("5253")); // text, not a number
    QCOMPARE(params.value("ntid").toString(), QString("00"));
    QCOMPARE(params.value("tfrq").toInt(), 921);
    QCOMPARE(params.value("uspw").toInt(), 1);
    // QJsonValue calls every number a double, so this tells a number from text; addr and ntid
    // above must be text to keep their leading zeros.
    QVERIFY(params.value("spft").isDouble());
    QCOMPARE(params.size(), 13);
    // The plan is encrypted, as uspw shows, yet the password derived from code 1 must not be
    // printed.
    QVERIFY(!r.out.contains(pair_password(1)));
}

// Whatever this machine has: the same ports in the same order both ways, adapters first.
void TestCli::ports_text_and_json_agree()
{
    const Run text = cli({"ports"});
    const Run json = cli({"ports", "--json"});
    QCOMPARE(text.code, 0);
    QCOMPARE(json.code, 0);
    const QJsonArray list = json_of(json).value("ports").toArray();
    // On a machine without ports both lists are empty and would compare equal, so the key itself
    // is checked: an empty list is fine, a missing one is not.
    QVERIFY2(json_of(json).contains("ports"), qPrintable(json.out));
    QStringList names;
    bool builtin_seen = false;
    for (const QJsonValue &v : list) {
        const QJsonObject port = v.toObject();
        names << port.value("name").toString();
        QVERIFY(port.value("usb").isBool());
        // builtin_seen latches at the first port that is not USB, and any USB port after it fails.
        // The order usb, usb, built-in passes, while built-in, usb stops at the second entry.
        QVERIFY2(!(builtin_seen && port.value("usb").toBool()), qPrintable(json.out));
        builtin_seen = builtin_seen || !port.value("usb").toBool();
    }
    QCOMPARE(text.out.split('\n', Qt::SkipEmptyParts), names);
}

void TestCli::version_line()
{
    const Run r = cli({"--version"});
    QCOMPARE(r.code, 0);
    // The expected line depends on the build: placeholder settings add the mark, other builds
    // print the bare version. The whole line is compared, so the version number here has to change
    // together with the program's.
    const QString mark = build::PLACEHOLDER_SETTINGS ? QStringLiteral("（開發版設定）") : QString();
    QCOMPARE(r.out, QStringLiteral("tavimor-cli 1.1.1") + mark + QLatin1Char('\n'));
}

void TestCli::help_keeps_option_names_whole_data()
{
    QTest::addColumn<QStringList>("command");
    for (const char *c : {"ports", "plan", "read", "write", "baud", "id", "factory", "linktest", "journal"})
        QTest::newRow(c) << QStringList{QString::fromLatin1(c)};
    QTest::newRow("site new") << QStringList{"site", "new"};
    QTest::newRow("site show") << QStringList{"site", "show"};
}

// An option named in another's help ("配合 --site") is one the same help lists, and whole: a name
// cut at the end of a line ("-" then "-encrypt") is not one an installer can type.
void TestCli::help_keeps_option_names_whole()
{
    QFETCH(QStringList, command);
    const Run r = cli(command + QStringList{"--help"});
    QCOMPARE(r.code, 0);
    QSet<QString> listed;
    static const QRegularExpression option_line(QStringLiteral("^  (?:(-\\w), )?(--[\\w-]+)"),
                                                QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &m : option_line.globalMatch(r.out))
        listed << m.captured(1) << m.captured(2);
    listed.remove(QString());
    QVERIFY2(listed.contains(QStringLiteral("--help")), qPrintable(r.out));
    static const QRegularExpression named(QStringLiteral("(?:^|[^\\w-])(-{1,2}[A-Za-z][\\w-]*)"));
    for (const QRegularExpressionMatch &m : named.globalMatch(r.out))
        QVERIFY2(listed.contains(m.captured(1)), qPrintable(m.captured(1) + QLatin1Char('\n') + r.out));
    QVERIFY2(!r.out.contains(QRegularExpression(QStringLiteral("-\\n"))), qPrintable(r.out));
}

// Each key "--outcome" takes, as a wrong key's refusal lists them, appears whole in the help.
void TestCli::journal_help_keeps_outcome_keys_whole()
{
    const Run refused = cli({"journal", "--outcome", "none-such"});
    QCOMPARE(refused.code, 2);
    const QString prefix = QStringLiteral("選項 --outcome 可用：");
    QVERIFY2(refused.err.startsWith(prefix), qPrintable(refused.err));
    const QStringList keys = refused.err.mid(prefix.size()).trimmed().split(QStringLiteral("、"));
    QVERIFY(keys.contains(QStringLiteral("aborted")));
    const Run help = cli({"journal", "--help"});
    QCOMPARE(help.code, 0);
    for (const QString &key : keys)
        QVERIFY2(help.out.contains(QRegularExpression(QStringLiteral("(?<![\\w])%1(?![\\w])").arg(key))),
                 qPrintable(key + QLatin1Char('\n') + help.out));
}

void TestCli::read_json_finds_module_at_19200()
{
    ModuleParams p = DEFAULTS();
    // The parameter has to match the line rate given to Module below: in these tests buad 3 goes
    // with 9600, 4 with 19200 and 5 with 38400.
    p.buad = 4;
    Module m(p, 19200);
    const Run r = cli({"read", "--port", m.port(), "--json"});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("buad").toInt(), 4);
    QCOMPARE(o.value("addr").toString(), QString("0102"));
    QCOMPARE(o.value("tfrq").toInt(), 920);
    QVERIFY(o.contains("rssi"));
    // Progress goes to standard error even with --json, which leaves standard output as one
    // parsable document.
    QVERIFY2(r.err.contains("已連上模組（19200 bps）"), qPrintable(r.err));

    const Run text = cli({"read", "--port", m.port()});
    QCOMPARE(text.code, 0);
    QVERIFY(text.out.contains("身分：通訊台（未開位址過濾，同頻率都收得到＝廣播）"));
    QVERIFY(text.out.contains("TFRQ=920、RFRQ=920、BUAD=4、UAMF=2"));
}

// A module that answers "+++" but reports none of its settings (every query refused) is not read:
// exit 1 with the plain message, no empty read-out, and the journal keeps the try as failed.
void TestCli::read_of_a_module_that_reports_nothing()
{
    sim::Behaviour b;
    b.no_read_record = b.no_query_block = true;
    b.erring_queries = QStringList{"TFRQ", "RFRQ", "BUAD", "UAMF", "RAPW", "BAND", "SPFT",
                                   "CDRT", "USAD", "USPW", "ADDR", "NTID", "RELY"};
    Module m(DEFAULTS(), 9600, b);
    const Run r = cli({"read", "--port", m.port(), "--json"});
    QCOMPARE(r.code, 1);
    const QJsonObject o = json_of(r);
    QVERIFY2(o.value("error").toString().startsWith(QStringLiteral("讀不到模組的設定")), qPrintable(r.out));
    QCOMPARE(o.value("kind").toString(), QString("failed"));
    QVERIFY2(!o.contains("usad") && !o.contains("rssi"), qPrintable(r.out));
    const Run text = cli({"read", "--port", m.port()});
    QCOMPARE(text.code, 1);
    QVERIFY2(!text.out.contains(QStringLiteral("身分")), qPrintable(text.out));

    const Run journal = cli({"journal", "--json"});
    const QJsonArray all = QJsonDocument::fromJson(journal.out.toUtf8()).array();
    QCOMPARE(all.size(), 2);
    for (const QJsonValue &v : all) {
        QCOMPARE(v.toObject().value("operation").toString(), QString("read"));
        QCOMPARE(v.toObject().value("outcome").toString(), QString("failed"));
    }
}

// A module of another group is not taken over without a word: exit 3, and --force goes on.
void TestCli::another_group_asks_then_force()
{
    const ModuleParams held = node(plan_p2p(1, 3, "std"), "B");
    Module m(held, 9600);
    const QStringList common = {"write", "--port", m.port(), "--scenario", "p2mp", "--channel", "1",
                                "--code", "4", "--distance", "std", "--node", "M"};

    Run r = cli(common);
    QCOMPARE(r.code, 3);
    // The question in the command line's words: what the module is, and its --force for an answer
    // (never the wizard's button).
    QVERIFY2(r.err.contains(QStringLiteral("⚠ 這台不是這一組的——是不是接錯台了？\n"
                                           "這台目前是一對一「B 台」／一對多「接收台」（頻道 1，配對碼 3；兩頁寫的設定一樣）。")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("請加上 --force")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("「寫入這台」")), qPrintable(r.err));
    QCOMPARE(m.sim.params(), held);

    r = cli(common + QStringList{"--force"});
    QCOMPARE(r.code, 0);
    QCOMPARE(m.sim.params(), node(plan_p2mp(1, 4, "std"), "M"));
}

void TestCli::write_pair_then_conflict_then_force()
{
    const Plan plan = plan_p2p(1, 3, "std");
    // Two modules on two pseudo-terminals, alive for the whole test, so b can be addressed again
    // after it has been written.
    Module a, b;
    const QStringList common = {"--scenario", "p2p", "--channel", "1", "--code", "3", "--distance", "std"};

    Run r = cli(QStringList{"write", "--port", a.port(), "--node", "A", "--json"} + common);
    QCOMPARE(r.code, 0);
    // verified is read from standard output, while the next line asks the simulated module
    // directly; both have to agree.
    QCOMPARE(json_of(r).value("verified").toBool(), true);
    QCOMPARE(a.sim.params(), node(plan, "A"));

    r = cli(QStringList{"write", "--port", b.port(), "--node", "B"} + common);
    QCOMPARE(r.code, 0);
    QCOMPARE(b.sim.params(), node(plan, "B"));

    // Module B plugged in again while the user meant to write A: a question, not a write.
    r = cli(QStringList{"write", "--port", b.port(), "--node", "A", "--json"} + common);
    QCOMPARE(r.code, 3);
    QVERIFY2(r.err.contains("⚠ 這台已經寫成「B 台」了"), qPrintable(r.err));
    QVERIFY(json_of(r).value("error").toString().startsWith("⚠ 這台已經寫成「B 台」了"));
    QCOMPARE(json_of(r).value("maybe_written"), QJsonValue(false)); // refused before anything was written
    QCOMPARE(b.sim.params(), node(plan, "B"));

    r = cli(QStringList{"write", "--port", b.port(), "--node", "A", "--force"} + common);
    QCOMPARE(r.code, 0);
    QCOMPARE(b.sim.params(), node(plan, "A"));

    // Every run is in the journal, newest first, with what was chosen and how it ended.
    r = cli({"journal", "--json"});
    QCOMPARE(r.code, 0);
    // The top level is an array here, so json_of() can't be used.
    const QJsonArray all = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QStringList seen;
    for (const QJsonValue &v : all) {
        const QJsonObject o = v.toObject();
        seen << o.value("node").toString() + ":" + o.value("outcome").toString();
        QCOMPARE(o.value("operation").toString(), QString("write"));
        QCOMPARE(o.value("scenario").toString(), QString("p2p"));
        QCOMPARE(o.value("channel").toInt(), 1);
        QCOMPARE(o.value("code").toInt(), 3);
        QCOMPARE(o.value("distance").toString(), QString("std"));
        QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODate).isValid());
    }
    // Four runs give four records, the refused one included. Read from the end: A written, B
    // written, A refused on module b, A forced onto module b.
    QCOMPARE(seen, QStringList({"A 台:verified", "A 台:conflict", "B 台:verified", "A 台:verified"}));
    const QJsonObject forced = all.at(0).toObject();
    QCOMPARE(forced.value("port").toString(), b.port());
    // The newest record is at index 0, which is the forced write.
    QCOMPARE(forced.value("written").toObject().value("addr").toString(), node(plan, "A").addr.value_or(QString()));
    // What the module was before the forced write, under the machine codes: the B module.
    QCOMPARE(forced.value("before").toObject().value("tfrq").toInt(), node(plan, "B").tfrq.value_or(0));
    QCOMPARE(forced.value("written").toObject().value("tfrq").toInt(), node(plan, "A").tfrq.value_or(0));

    // Of the four outcomes one is a conflict, so the filter must leave a single record.
    r = cli({"journal", "--outcome", "conflict", "--json"});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 1);
    // Tomorrow as the first day shuts out all the records made above, which carry today's date.
    r = cli({"journal", "--since", QDate::currentDate().addDays(1).toString(Qt::ISODate), "--json"});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
    r = cli({"journal", "--csv"});
    QCOMPARE(r.code, 0);
    QVERIFY(r.raw_out.startsWith("\xEF\xBB\xBF"));
    QVERIFY(r.out.contains(QStringLiteral("⚠ 角色衝突")));
    // The commas on both sides make this match a whole cell: the CSV shows the outcome in words,
    // where --json gives the code "conflict".
    QVERIFY(!r.out.contains(QStringLiteral(",conflict,")));
    const QString head = r.out.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(head.contains(QStringLiteral("模組設定：發送頻率")) && head.contains(QStringLiteral("動作前：發送頻率")),
             qPrintable(head));
    // The column titles must be readable words too, so neither parameter codes nor the before_
    // prefix may appear in the first line.
    for (const char *code : {"tfrq", "rssi", "before_"})
        QVERIFY2(!head.contains(QLatin1String(code)), code);
    r = cli({"journal"});
    QVERIFY2(r.out.contains("⚠ 角色衝突"), qPrintable(r.out));
}

void TestCli::baud_change_reconnects_at_new_rate()
{
    Module m;
    const Run r = cli({"baud", "--port", m.port(), "--rate", "115200", "--json"});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("unchanged").toBool(), false);
    QCOMPARE(o.value("baud").toInt(), 115200);
    // Asks the simulated module for its live rate, which shows that the change took effect and was
    // not merely reported.
    QCOMPARE(m.sim.serial_baud(), 115200);
    QVERIFY(r.err.contains("目前 9600 bps → 改成 115200 bps…"));
}

void TestCli::id_code_with_encryption_on_factory_module()
{
    Module m;
    const Run r = cli({"id", "--port", m.port(), "--code", "7", "--encrypt"});
    QCOMPARE(r.code, 0);
    const ModuleParams p = m.sim.params();
    // Code 7 becomes the four-digit address 0007 and the two-digit 07.
    QCOMPARE(p.addr, QString("0007"));
    QCOMPARE(p.ntid, QString("07"));
    QCOMPARE(p.uspw, 1);
    QCOMPARE(p.usad, 1);
    QCOMPARE(m.sim.password(), pair_password(7));
    // Encrypting involves the password the module had and the one it gets; neither may reach
    // either stream, progress messages included.
    for (const QString &secret : {kFactoryPw, pair_password(7)}) {
        QVERIFY(!r.out.contains(secret));
        QVERIFY(!r.err.contains(secret));
    }
}

void TestCli::factory_from_38400()
{
    // Starts from parameters that differ from the defaults, with the rate raised as well, so the
    // reset has something to undo and the command must first find the module at 38400.
    ModuleParams p = plan_p2p(2, 9, "far").front().params;
    p.buad = 5;
    Module m(p, 38400);
    const Run r = cli({"factory", "--port", m.port(), "--yes", "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(m.sim.params(), DEFAULTS());
    // The live rate is checked apart from the stored parameters, since the module has to answer at
    // 9600 again after the reset.
    QCOMPARE(m.sim.serial_baud(), 9600);
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("tfrq").toInt(), 920);
    QCOMPARE(o.value("addr").toString(), QString("0102"));
}

void TestCli::interrupt_during_silent_scan()
{
    // A pseudo-terminal that nobody answers: the scan would take about 11 s.
    int master = -1, slave = -1;
    char name[128] = {};
    // The test holds both ends open until it finishes, so the command meets plain silence. With
    // the master end closed it would get a hang-up instead and end early.
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);

    QProcess p;
    keep_journal_apart(p);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), {"read", "--port", QString::fromLatin1(name)});
    QVERIFY(p.waitForStarted());
    QString err;
    // The macro evaluates this repeatedly, and each read drains the stream, so the pieces are
    // gathered in err. Waiting for this text makes the interrupt land in the scan and not in the
    // program's start-up.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(p.readAllStandardError())).contains("嘗試連線"), 10000);
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(10000));
    const qint64 elapsed = t.elapsed();
    err += QString::fromUtf8(p.readAllStandardError());
    qInfo("exit after Ctrl-C: %lld ms", static_cast<long long>(elapsed));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit); // the flow ended itself, not the signal
    QCOMPARE(p.exitCode(), 130);
    QVERIFY2(err.trimmed().endsWith("已中斷"), qPrintable(err));
    // Far below the rest of the scan: the abort was seen, not the scan's end.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    ::close(master);
    ::close(slave);
}

void TestCli::continuous_write_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exit_code");
    // Without a count only the interrupt ends the run, so 130 is the normal end; with --count 2
    // the command stops by itself with 0.
    QTest::newRow("until Ctrl-C") << QStringList{} << 130;
    QTest::newRow("until the count") << QStringList{"--count", "2"} << 0;
}

// Two modules on one pseudo-terminal, swapped while the command runs: one JSON line each, then
// the run ends by Ctrl-C or by the count, with the module out of command mode and the port closed.
void TestCli::continuous_write()
{
    QFETCH(QStringList, extra);
    QFETCH(int, exit_code);
    const Plan plan = plan_p2mp(1, 7, "std");
    Module line(DEFAULTS(), 19200);

    QProcess p;
    keep_journal_apart(p);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH),
            QStringList{"write", "--continuous", "--json", "--port", line.port(), "--scenario", "p2mp", "--channel",
                        "1", "--code", "7", "--distance", "std", "--node", "S"}
                + extra);
    QVERIFY(p.waitForStarted());
    QStringList lines;
    QString err;
    const auto err_has = [&](const char *text) {
        err += QString::fromUtf8(p.readAllStandardError());
        return err.contains(QString::fromUtf8(text));
    };
    const auto read_lines = [&] {
        while (p.canReadLine())
            lines << QString::fromUtf8(p.readLine()).trimmed();
        return lines.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(read_lines(), 1, 30000);
    const ModuleParams first = line.sim.params();

    line.sim.take_away();
    QTRY_VERIFY_WITH_TIMEOUT(err_has("模組已拔下"), 15000);
    line.sim.put_in(DEFAULTS(), 9600);
    QTRY_COMPARE_WITH_TIMEOUT(read_lines(), 2, 30000);
    const ModuleParams second = line.sim.params();

    if (exit_code == 130) // while the second module is watched until it leaves
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // With a count the command ends on its own, maybe while the second line was waited for.
    const bool ended = testing::has_ended(p, 15000);
    err_has("");
    QVERIFY2(ended, qPrintable(err));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exit_code);
    QVERIFY2(err_has(exit_code == 130 ? "⏹ 連續寫入已中斷，這一輪完成 2 台" : "⏹ 連續寫入已結束，這一輪完成 2 台"),
             qPrintable(err));
    read_lines();
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        QCOMPARE(o.value("step").toString(), QStringLiteral("done"));
        QCOMPARE(o.value("count").toInt(), i + 1);
        QCOMPARE(o.value("verified").toBool(), true);
    }
    // Each module took the receiver's settings at its own rate.
    ModuleParams want = node(plan, "S");
    want.buad = 4;
    QCOMPARE(first, want);
    want.buad = 3;
    QCOMPARE(second, want);
    QVERIFY(!line.sim.in_command_mode());
}

// Two adapters, each with its own module, written at once: one JSON line per module with its
// port; a swap on one adapter is written there while the other waits; Ctrl-C ends both runs,
// each module out of command mode, and each port's end is told with its port in front.
void TestCli::continuous_write_on_two_ports()
{
    const Plan plan = plan_p2mp(1, 7, "std");
    Module a(DEFAULTS(), 19200);
    Module b(DEFAULTS(), 9600);

    QProcess p;
    keep_journal_apart(p);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH),
            QStringList{"write", "--continuous", "--json", "--port", a.port(), "--port", b.port(), "--scenario", "p2mp",
                        "--channel", "1", "--code", "7", "--distance", "std", "--node", "S"});
    QVERIFY(p.waitForStarted());
    QList<QJsonObject> lines;
    QString err;
    const auto err_has = [&](const QString &text) {
        err += QString::fromUtf8(p.readAllStandardError());
        return err.contains(text);
    };
    const auto read_lines = [&] {
        while (p.canReadLine())
            lines << QJsonDocument::fromJson(p.readLine()).object();
        return lines.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(read_lines(), 2, 30000);
    QSet<QString> first_ports;
    for (const QJsonObject &o : lines) {
        QCOMPARE(o.value("step").toString(), QStringLiteral("done"));
        QCOMPARE(o.value("count").toInt(), 1);
        first_ports << o.value("port").toString();
    }
    QCOMPARE(first_ports, (QSet<QString>{a.port(), b.port()}));

    a.sim.take_away();
    QTRY_VERIFY_WITH_TIMEOUT(err_has(a.port() + QStringLiteral("：模組已拔下")), 15000);
    a.sim.put_in(DEFAULTS(), 9600);
    QTRY_COMPARE_WITH_TIMEOUT(read_lines(), 3, 30000);
    QCOMPARE(lines[2].value("port").toString(), a.port());
    QCOMPARE(lines[2].value("count").toInt(), 2);
    QCOMPARE(lines[2].value("verified").toBool(), true);

    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const bool ended = testing::has_ended(p, 15000);
    err_has(QString());
    QVERIFY2(ended, qPrintable(err));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    for (const QString &text : {a.port() + QStringLiteral("：⏹ 連續寫入已中斷，這一輪完成 2 台"),
                                b.port() + QStringLiteral("：⏹ 連續寫入已中斷，這一輪完成 1 台"),
                                QStringLiteral("⏹ 2 個轉接器共完成 3 台")})
        QVERIFY2(err.contains(text), qPrintable(err));
    read_lines();
    QCOMPARE(lines.size(), 3);
    ModuleParams want = node(plan, "S");
    want.buad = 3;
    QCOMPARE(a.sim.params(), want);
    QCOMPARE(b.sim.params(), want);
    QVERIFY(!a.sim.in_command_mode());
    QVERIFY(!b.sim.in_command_mode());

    // Every module has its record, with its port.
    const Run journal = cli({"journal", "--json"});
    QCOMPARE(journal.code, 0);
    QStringList recorded;
    for (const QJsonValue &v : QJsonDocument::fromJson(journal.out.toUtf8()).array())
        if (v.toObject().value("port").toString() == a.port() || v.toObject().value("port").toString() == b.port())
            recorded << v.toObject().value("port").toString();
    recorded.sort();
    QStringList expected{a.port(), a.port(), b.port()};
    expected.sort();
    QCOMPARE(recorded, expected);
}


// Standard error of continuous writing carries the tool's own lines only (a Qt warning from a
// serial port used on a thread without an event dispatcher is none of them), every line of a
// several-line message with its port in front when there are several ports, and nothing names a
// button this tool has not. On one port: a module that may have taken the write (a message of two
// lines), then the next module. On three at once: that, a module written, and a module of the
// master's role (the question, answered here with --force).
void TestCli::continuous_standard_error_data()
{
    QTest::addColumn<int>("ports");
    QTest::newRow("one port") << 1;
    QTest::newRow("three ports") << 3;
}

void TestCli::continuous_standard_error()
{
    QFETCH(int, ports);
    const Plan plan = plan_p2mp(1, 7, "std");
    sim::Behaviour doubtful;
    doubtful.dropped_after_restart = {Key::tfrq, Key::rfrq};
    Module unsure(DEFAULTS(), 9600, doubtful);
    Module fresh(DEFAULTS(), 9600);
    Module master(node(plan, "M"), 9600);
    QStringList args{"write", "--continuous", "--scenario", "p2mp", "--channel", "1", "--code", "7", "--distance",
                     "std", "--node", "S", "--port", unsure.port()};
    if (ports == 3)
        args << "--port" << fresh.port() << "--port" << master.port();

    QProcess p;
    keep_journal_apart(p);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), args);
    QVERIFY(p.waitForStarted());
    QString err, out;
    const auto read = [&] {
        err += QString::fromUtf8(p.readAllStandardError());
        out += QString::fromUtf8(p.readAllStandardOutput());
    };
    const auto said = [&](const QString &text) {
        read();
        return err.contains(text) || out.contains(text);
    };
    const auto on = [ports](const Module &m, const QString &text) { return ports == 1 ? text : m.port() + "：" + text; };
    const QString aside = QStringLiteral("這台先放一邊，之後用「檢查這台」確認；接上下一台就會繼續。");
    QTRY_VERIFY2_WITH_TIMEOUT(said(on(unsure, aside)), qPrintable(err), 30000);
    if (ports == 3) {
        QTRY_VERIFY2_WITH_TIMEOUT(said(on(fresh, QStringLiteral("✅ 這一輪第 1 台完成，請換下一台"))), qPrintable(err), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(said(on(master, QStringLiteral("❌ 這台沒寫成：⚠ 這台已經寫成"))), qPrintable(out), 30000);
    }
    unsure.sim.take_away();
    QTRY_VERIFY2_WITH_TIMEOUT(said(on(unsure, QStringLiteral("模組已拔下"))), qPrintable(err), 15000);
    unsure.sim.behaviour() = {}; // the next module is a sound one
    unsure.sim.put_in(DEFAULTS(), 9600);
    QTRY_VERIFY2_WITH_TIMEOUT(said(on(unsure, QStringLiteral("✅ 這一輪第 1 台完成，請換下一台"))), qPrintable(err), 30000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const bool ended = testing::has_ended(p, 15000);
    read();
    QVERIFY2(ended, qPrintable(err));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);

    QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    static const QRegularExpression qt_warning(QStringLiteral("^Q[A-Za-z]+(::[A-Za-z_]+)?: "));
    for (const QString &line : std::as_const(lines)) {
        QVERIFY2(!qt_warning.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("「寫入這台」")), qPrintable(line));
    }
    if (ports == 3) {
        // Every line but the last, the total over the adapters, names its port first; so does
        // every line on standard output.
        QCOMPARE(lines.takeLast(), QStringLiteral("⏹ 3 個轉接器共完成 2 台"));
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) + lines)
            QVERIFY2(line.startsWith(unsure.port() + "：") || line.startsWith(fresh.port() + "：")
                         || line.startsWith(master.port() + "："),
                     qPrintable(line));
        QVERIFY2(err.contains(master.port() + QStringLiteral("：⚠ 這台已經寫成「主機（發送台）」了")), qPrintable(err));
        QVERIFY2(err.contains(master.port() + QStringLiteral("：確定要改寫這一台，請只給這一個 --port 並加上 --force 再執行一次")),
                 qPrintable(err));
    } else {
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.startsWith(unsure.port()), qPrintable(line));
    }
}

// Three adapters write at once while another program holds the journal's write lock the whole
// time: every adapter goes on at its own pace (more modules on one while the lock is held), the
// journal writer says once that it waits, the run ends on Ctrl-C after its one wait for the
// records, which go to the side file with a line that says so; once the lock is gone every
// module's record is in the journal, once.
void TestCli::continuous_while_the_journal_is_held()
{
    Module a, b, c;
    QCOMPARE(cli({"journal"}).code, 0); // the journal file exists from here on
    {
        WriteLockHolder hold(g_data_home->filePath(QStringLiteral("Tavimor/journal.sqlite")));
        QVERIFY(hold.held());

        QProcess p;
        keep_journal_apart(p);
        p.start(QStringLiteral(TAVIMOR_CLI_PATH),
                QStringList{"write", "--continuous", "--json", "--port", a.port(), "--port", b.port(), "--port",
                            c.port(), "--scenario", "p2mp", "--channel", "1", "--code", "7", "--distance", "std",
                            "--node", "S"});
        QVERIFY(p.waitForStarted());
        QList<QJsonObject> lines;
        QString err;
        const auto read_lines = [&] {
            err += QString::fromUtf8(p.readAllStandardError());
            while (p.canReadLine())
                lines << QJsonDocument::fromJson(p.readLine()).object();
            return lines.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(read_lines(), 3, 30000);
        // The first adapter takes two more modules while the journal is still held.
        for (int next = 2; next <= 3; ++next) {
            a.sim.take_away();
            QTRY_VERIFY_WITH_TIMEOUT((read_lines(), err.contains(a.port() + QStringLiteral("：模組已拔下"))), 15000);
            err.clear();
            a.sim.put_in(DEFAULTS(), 9600);
            QTRY_COMPARE_WITH_TIMEOUT(read_lines(), next + 2, 30000);
            QCOMPARE(lines.last().value("port").toString(), a.port());
            QCOMPARE(lines.last().value("count").toInt(), next);
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        const bool ended = testing::has_ended(p, 30000);
        read_lines();
        QVERIFY2(ended, qPrintable(err));
        QCOMPARE(p.exitCode(), 130);
        const QString all_err = err + QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(all_err.contains(QStringLiteral("筆紀錄先存在")), qPrintable(all_err));
        QVERIFY(hold.release());
    }

    const Run r = cli({"journal", "--json"});
    QCOMPARE(r.code, 0);
    // One record per module, none twice.
    QStringList recorded;
    for (const QJsonValue &v : QJsonDocument::fromJson(r.out.toUtf8()).array())
        recorded << v.toObject().value("port").toString();
    recorded.sort();
    QStringList expected{a.port(), a.port(), a.port(), b.port(), c.port()};
    expected.sort();
    QCOMPARE(recorded, expected);
    QCOMPARE(cli({"journal", "--json"}).out, r.out); // merged once, not again
}

// Failures once the module may have taken the write: the message says so, --json carries
// "maybe_written", and an interrupt is still an interrupt.
void TestCli::failure_after_write_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The module restarts and answers but leaves out two keys, so the values can't be confirmed: a
    // plain failure with status 1.
    QTest::newRow("frequencies no longer reported")
        << "dropped" << 1
        << QStringLiteral("寫入後讀回的參數不完整（缺：發送頻率、接收頻率），無法確認是否寫入成功。") + kMaybe;
    QTest::newRow("Ctrl-C while reconnecting") << "interrupt" << 130 << QStringLiteral("已中斷。") + kMaybe;
}

void TestCli::failure_after_write()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    sim::Behaviour b;
    if (fault == "dropped")
        b.dropped_after_restart = {Key::tfrq, Key::rfrq};
    else
        b.silent_after_restart = 3; // the reconnection takes seconds: time to press Ctrl-C
    Module m(DEFAULTS(), 9600, b);
    const QStringList args{"write", "--port", m.port(), "--scenario", "p2p", "--node", "A", "--channel", "1",
                           "--code", "3", "--distance", "std", "--json"};

    QProcess p;
    keep_journal_apart(p); // never the user's journal
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), args);
    QVERIFY(p.waitForStarted());
    QString err;
    if (fault == "interrupt") {
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(p.readAllStandardError())).contains("重新連線確認（第 1 次）"),
                                 30000);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    }
    QVERIFY(p.waitForFinished(60000));
    err += QString::fromUtf8(p.readAllStandardError());
    const Run r{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), err};
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.trimmed().endsWith(message), qPrintable(r.err));
    QCOMPARE(r.err.count(kMaybe), 1);
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("maybe_written"), QJsonValue(true));
    QCOMPARE(o.value("error").toString(), message);
    QVERIFY(!o.contains("verified"));
}

// Every option is right; the module reports a power the tool will not write back. That is the
// module's fault, not the caller's: status 1, the value named, nothing written.
void TestCli::module_value_is_no_option_error()
{
    ModuleParams p = DEFAULTS();
    // Only the reported power is out of range. The requested rate of 19200 is valid, so the
    // refusal has to come from what was read from the module.
    p.rapw = 30;
    Module m(p, 9600);
    const Run r = cli({"baud", "--port", m.port(), "--rate", "19200", "--json"});
    QCOMPARE(r.code, 1);
    const QString message = QStringLiteral("模組回報的「功率」是 30，超出可寫入的範圍；請先恢復預設值再設定。");
    QVERIFY2(r.err.trimmed().endsWith(message), qPrintable(r.err));
    const QJsonObject o = json_of(r);
    QCOMPARE(o.value("error").toString(), message);
    QCOMPARE(o.value("kind").toString(), QStringLiteral("failed"));
    QCOMPARE(o.value("changed").toString(), QStringLiteral("nothing"));
    QCOMPARE(o.value("maybe_written"), QJsonValue(false));
    QCOMPARE(m.sim.serial_baud(), 9600);
    // The module's own log of received commands shows that no write command was sent, which the
    // error text alone could not prove.
    QVERIFY(!m.sim.commands().join(' ').contains(QLatin1String("AT+WRIT")));
}

// The printed report from the command line: the same report as the wizard's, for the days and
// site asked for.
void TestCli::journal_report_with_filters()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is missing (Debian package poppler-utils)");
    // The place the command derives from XDG_DATA_HOME, so records put here directly are the ones
    // it reports on.
    const QString path = g_data_home->filePath(QStringLiteral("Tavimor/journal.sqlite"));
    {
        auto journal = Journal::open(path);
        auto write = [&](const QDate &day, const char *site, const char *node, Outcome outcome) {
            JournalRecord r;
            r.at = QDateTime(day, QTime(9, 30));
            r.site = QString::fromUtf8(site);
            r.operation = Operation::write;
            r.scenario = QStringLiteral("p2mp");
            r.node = QString::fromUtf8(node);
            r.channel = 1;
            r.code = 5;
            r.distance = QStringLiteral("far");
            r.outcome = outcome;
            r.port = QStringLiteral("ttyUSB0");
            // An empty string from append() means that the record was stored; otherwise the
            // returned text appears in the test output.
            QCOMPARE(journal->append(r), QString());
        };
        write(QDate(2026, 8, 31), "北區水廠", "接收台", Outcome::verified); // before the days asked for
        write(QDate(2026, 9, 1), "北區水廠", "主機（發送台）", Outcome::verified);
        write(QDate(2026, 9, 1), "北區水廠", "接收台", Outcome::maybe_written);
        write(QDate(2026, 9, 1), "南港", "接收台", Outcome::verified); // another site
    }
    const QString pdf = g_data_home->filePath(QStringLiteral("報告.pdf"));
    // Two of the four records pass both filters, one verified and one maybe written, which gives
    // the one confirmed and one to be checked in the summary below.
    const Run r = cli({"journal", "--report", pdf, "--since", "2026-09-01", "--site", "北區水廠"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("報告已存到")), qPrintable(r.err));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    // Text taken from a PDF can come back with compatibility forms of some characters, so it is
    // normalised. The expected summary needs the same treatment, as NFKC also turns its full-width
    // comma into an ordinary one.
    const QString page = QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    QVERIFY2(page.contains(QStringLiteral("已確認 1 台，需確認 1 台").normalized(QString::NormalizationForm_KC)),
             qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("2026-09-01 至")));
    // Each excluded record has a mark of its own: this site name fails the site filter, and the
    // date in the next check fails the first day.
    QVERIFY(!page.contains(QStringLiteral("南港")));
    QVERIFY(!page.contains(QStringLiteral("2026-08-31")));
}

// Neither the journal nor its side file can be written (their folder is a file): standard error
// says the record is lost and names the folder; the exit status and the result stay the flow's.
void TestCli::journal_nobody_takes()
{
    Module m;
    // A separate home, so the blocking file stays out of the folder shared through g_data_home;
    // for the same reason the environment is set by hand below.
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Tavimor"));
    {
        // A plain file bearing the folder's name keeps the folder from being created whatever
        // rights the user has, whereas a read-only folder would not stop root.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), {"read", "--port", m.port()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("原始參數")));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("這次的安裝紀錄沒存下來")), qPrintable(err));
    QVERIFY2(err.contains(QDir::toNativeSeparators(folder)), qPrintable(err));
}

// Needs no display, as it creates only a QCoreApplication. The tests defined after it still run,
// since Qt Test finds them through the slots declared in the class.
QTEST_GUILESS_MAIN(TestCli)
void TestCli::journal_held_by_another_program_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("the wait runs out") << false;
    QTest::newRow("Ctrl-C during the wait") << true;
}

// Another program holds the journal's write lock for longer than the command line waits: the
// result is printed first, the exit status is the flow's, Ctrl-C ends the wait at once, and the
// record reaches the journal once the lock is gone.
void TestCli::journal_held_by_another_program()
{
    QFETCH(bool, interrupt);
    Module m;
    QCOMPARE(cli({"journal"}).code, 0); // the journal file exists from here on
    const QString path = g_data_home->filePath(QStringLiteral("Tavimor/journal.sqlite"));
    QVERIFY(QFileInfo::exists(path));
    {
        WriteLockHolder hold(path);
        QVERIFY(hold.held());

        QProcess p;
        keep_journal_apart(p);
        p.start(QStringLiteral(TAVIMOR_CLI_PATH), {"read", "--port", m.port()});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("原始參數"), 30000);
        // The result is out while the journal is still waited for.
        QCOMPARE(p.state(), QProcess::Running);
        QElapsedTimer t;
        t.start();
        if (interrupt)
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(30000));
        const qint64 after_result = t.elapsed();
        qInfo("result to exit: %lld ms", static_cast<long long>(after_result));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("這次的紀錄先存在")), qPrintable(err));
        if (interrupt) // the five seconds the wait would otherwise take
            QVERIFY2(after_result < 4000, qPrintable(QString::number(after_result)));
        QVERIFY(hold.release());
    }

    const Run r = cli({"journal", "--json"});
    QCOMPARE(r.code, 0);
    const QJsonArray all = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.at(0).toObject().value("operation").toString(), QString("read"));
    QCOMPARE(all.at(0).toObject().value("port").toString(), m.port());
    QCOMPARE(cli({"journal", "--json"}).out, r.out); // merged once, not again
}


// The office writes a site file, someone adds a key of their own, an installer shows it, plans
// from it and writes a receiver from it: the record names the group code and the file's site, and
// the report tallies the group, expected against confirmed.
void TestCli::site_file_new_show_plan_write()
{
    const QString path = g_data_home->filePath(QStringLiteral("北區.tavimor-site"));
    Run r = cli({"site", "new", path, "--name", "北區水廠", "--scenario", "p2mp", "--channel", "1", "--code", "5",
                 "--distance", "far", "--receivers", "10"});
    QCOMPARE(r.code, 0);
    const QString code = group_code(group_options("p2mp", 1, 5, "far"));
    QVERIFY2(r.out.contains(code), qPrintable(r.out));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    QVERIFY(text.contains("\"group_code\": \"" + code.toLatin1() + "\""));
    QVERIFY(!text.contains(pair_password(5).toLatin1()));
    // A key of the office's own, before the groups.
    text.replace("    \"groups\"", "    \"office\": \"台北\",\n    \"order\": 123456789012345678901234567890,\n    \"groups\"");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();

    r = cli({"site", "show", path, "--json"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("{\"schema_version\":1,\"name\":\"北區水廠\",\"office\":\"台北\","
                                             "\"order\":123456789012345678901234567890,\"groups\":[{")),
             qPrintable(r.out));
    r = cli({"site", "show", path});
    QVERIFY2(r.out.contains(QStringLiteral("第 1 組　%1　一對多　頻道 1　配對碼 5　加強　不加密　接收台 10 台").arg(code)),
             qPrintable(r.out));

    r = cli({"plan", "--site", path, "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(json_of(r).value("group_code").toString(), code);
    const Run by_options = cli({"plan", "--scenario", "p2mp", "--channel", "1", "--code", "5", "--distance", "far", "--json"});
    QCOMPARE(json_of(by_options).value("nodes"), json_of(r).value("nodes"));
    QCOMPARE(json_of(by_options).value("group_code").toString(), code);

    Module m;
    r = cli({"write", "--port", m.port(), "--site", path, "--node", "S", "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(json_of(r).value("verified").toBool(), true);
    QCOMPARE(m.sim.params(), node(plan_p2mp(1, 5, "far"), "S"));
    // Written with the options alone: the same module values, and no group code in the record.
    r = cli({"write", "--port", m.port(), "--scenario", "p2mp", "--channel", "1", "--code", "5", "--distance", "far",
             "--node", "S", "--json"});
    QCOMPARE(r.code, 0);
    r = cli({"journal", "--json"});
    const QJsonArray all = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(1).toObject().value("group_code").toString(), code);
    QCOMPARE(all.at(1).toObject().value("site").toString(), QStringLiteral("北區水廠"));
    QVERIFY(!all.at(0).toObject().contains("group_code"));

    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is missing (Debian package poppler-utils)");
    const QString pdf = g_data_home->filePath(QStringLiteral("報告.pdf"));
    r = cli({"journal", "--report", pdf, "--site-file", path});
    QCOMPARE(r.code, 0);
    QProcess text_of;
    text_of.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text_of.waitForFinished(60000));
    const QString page = QString::fromUtf8(text_of.readAllStandardOutput());
    QVERIFY2(page.contains(QStringLiteral("接收台 已確認 1／預計 10")), qPrintable(page));
    QVERIFY2(page.contains(QStringLiteral("組別碼 ") + code), qPrintable(page));
}

void TestCli::site_file_errors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QByteArray good = R"({"schema_version": 1, "name": "x", "groups": [{"scenario": "p2p", "channel": 1, "code": 5, "distance": "std"}]})";
    QTest::newRow("bad file") << QByteArray("{\"schema_version\": 1,\n\"name\": 5}") << QStringList{"plan", "--site", "@"}
                              << "案場檔第 2 行的「name」有誤：需為文字（加雙引號）";
    QTest::newRow("file of 20 MB") << good + QByteArray(20 << 20, ' ') << QStringList{"site", "show", "@"}
                                   << "案場檔超過 1 MiB，不是案場檔（案場檔只有幾 KB）";
    QTest::newRow("raw line break in the name") << QByteArray("{\"schema_version\": 1, \"name\": \"x\ny\"}")
                                                << QStringList{"site", "show", "@"}
                                                << "案場檔第 1 行第 33 字有誤：文字在行尾還沒結束";
    QTest::newRow("new with a line break in the note")
        << QByteArray() << QStringList{"site", "new", "@", "--name", "y", "--note", "第一行\n第 2 組　假的", "--scenario", "p2p",
                                       "--channel", "1", "--code", "5", "--distance", "std"}
        << "備註不能有控制字元（換行、定位字元等；這裡有 U+000A）";
    QTest::newRow("options with the file") << good << QStringList{"plan", "--site", "@", "--code", "6"}
                                           << "--site 已給這組的選項，不能再加 --code";
    QTest::newRow("no such group") << good << QStringList{"write", "--port", "/dev/null", "--site", "@", "--group", "2", "--node", "A"}
                                   << "--group 需在 1~1（這個案場檔有 1 組）";
    QTest::newRow("group without file") << good << QStringList{"plan", "--scenario", "p2p", "--channel", "1", "--code", "5",
                                                             "--distance", "std", "--group", "1"}
                                        << "--group 要配合 --site 使用";
    QTest::newRow("no such file") << QByteArray() << QStringList{"site", "show", "@"} << "找不到案場檔";
    QTest::newRow("new without name") << QByteArray() << QStringList{"site", "new", "@", "--scenario", "p2p", "--channel", "1",
                                                                   "--code", "5", "--distance", "std"}
                                      << "缺少選項 --name";
    QTest::newRow("new over a file") << good << QStringList{"site", "new", "@", "--name", "y", "--scenario", "p2p", "--channel",
                                                            "1", "--code", "5", "--distance", "std"}
                                     << "已經存在";
    QTest::newRow("receivers outside one-to-many")
        << QByteArray() << QStringList{"site", "new", "@", "--name", "y", "--scenario", "relay", "--channel", "1", "--code", "5",
                                       "--distance", "std", "--receivers", "3"}
        << "--receivers 只用於一對多（p2mp）";
    QTest::newRow("new with a bad code") << QByteArray() << QStringList{"site", "new", "@", "--name", "y", "--scenario", "relay",
                                                                      "--channel", "1", "--code", "59", "--distance", "std"}
                                         << "中繼情境配對碼需在 1~58";
}

// Every fault is an option fault (exit 2), says what is wrong, and writes no file.
void TestCli::site_file_errors()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString path = g_data_home->filePath(QStringLiteral("案場.tavimor-site"));
    if (!text.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    args.replaceInStrings(QStringLiteral("@"), path);
    const Run r = cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    if (text.isEmpty())
        QVERIFY(!QFileInfo::exists(path));
}

#include "tst_cli.moc"
