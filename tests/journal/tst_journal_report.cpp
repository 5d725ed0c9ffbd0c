// The printed installation report counts physical modules, not attempts: a record whose values
// before are an earlier record's values after on the same adapter is that module, each arrival of
// a continuous run is one of its own, a module rewritten into another role or group is counted
// there and named so in its old place; records without those values are counted by role as they
// always were. A write that may have happened is to be checked, conflict stops and reads are left
// out, and attempts that changed nothing are only counted. Its text, as a PDF reader extracts it,
// holds each site's page with the site, the range, the version, every module line and the summary.

#include "journal_report.h"
#include "pdf_text_map.h"
#include "plans.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <algorithm>

using namespace tavimor;

Q_DECLARE_METATYPE(std::vector<tavimor::JournalRecord>)

namespace {

JournalRecord write(const QString &site, const QDateTime &at, const QString &node, int channel, int code,
                    const QString &dist, Outcome outcome)
{
    JournalRecord r;
    r.at = at;
    r.site = site;
    r.operation = Operation::write;
    r.scenario = QStringLiteral("p2p");
    r.node = node;
    r.channel = channel;
    r.code = code;
    r.distance = dist;
    r.outcome = outcome;
    return r;
}

// A scenario write in one group (一對多, channel 1, code 5, far) at 09:mm on `port`.
JournalRecord at_nine(int minute, const char *role, Outcome outcome, const char *port = "ttyUSB0")
{
    JournalRecord r = write(QStringLiteral("北區水廠"), QDateTime(QDate(2026, 9, 1), QTime(9, minute), QTimeZone(8 * 3600)),
                            QString::fromUtf8(role), 1, 5, QStringLiteral("far"), outcome);
    r.scenario = QStringLiteral("p2mp");
    r.encrypt = false;
    r.port = QString::fromLatin1(port);
    r.adapter = r.port == QLatin1String("ttyUSB0") ? QStringLiteral("FT232R USB UART") : QStringLiteral("CP2102");
    return r;
}

// A scenario write that keeps its module's values, on ttyUSB0 through an FT232R (serial A1) at
// 09:mm, in the group of channel 1, pairing code `code`, far: the module went from `before` to
// the values of node `key` (read back), or may have ("maybe").
JournalRecord module_write(const char *scenario, int code, const char *key, int minute,
                           const std::optional<ModuleParams> &before, Outcome outcome = Outcome::verified)
{
    const QString kind = QString::fromLatin1(scenario);
    const Plan plan = kind == QLatin1String("p2p") ? plan_p2p(1, code, QStringLiteral("far"))
                                                   : plan_p2mp(1, code, QStringLiteral("far"));
    const auto node = std::find_if(plan.begin(), plan.end(), [&](const PlanNode &n) { return n.key == QLatin1String(key); });
    JournalRecord r = write(QStringLiteral("北區水廠"), QDateTime(QDate(2026, 9, 1), QTime(9, minute), QTimeZone(8 * 3600)),
                            node->name, 1, code, QStringLiteral("far"), outcome);
    r.scenario = kind;
    r.encrypt = false;
    r.port = QStringLiteral("ttyUSB0");
    r.adapter = QStringLiteral("FT232R USB UART");
    r.adapter_serial = QStringLiteral("A1");
    r.before = before;
    if (outcome == Outcome::verified) {
        r.params = node->params;
        r.params_from = ParamsFrom::written;
    }
    return r;
}

// The values of node `key` of the group of pairing code `code` (channel 1, far).
ModuleParams values(const char *scenario, int code, const char *key)
{
    JournalRecord r = module_write(scenario, code, key, 0, std::nullopt);
    return r.params;
}

// A module a continuous run saw arrive a few seconds before its record.
JournalRecord arriving(JournalRecord r)
{
    r.arrived = r.at.addSecs(-5);
    return r;
}

// An arrival whose read-out showed it already held the role: nothing written.
JournalRecord found_holding(JournalRecord r)
{
    r.outcome = Outcome::held;
    r.params_from = ParamsFrom::read;
    r.before = r.params;
    r.already_held = true;
    return arriving(r);
}

// Another adapter's record on the same port name.
JournalRecord through(JournalRecord r, const char *serial)
{
    r.adapter_serial = QString::fromLatin1(serial);
    return r;
}

// The same record made through a second adapter (a CP2102, serial B7, on ttyUSB1), as when
// several adapters write at once.
JournalRecord on_second(JournalRecord r)
{
    r.port = QStringLiteral("ttyUSB1");
    r.adapter = QStringLiteral("CP2102");
    r.adapter_serial = QStringLiteral("B7");
    return r;
}

JournalRecord other_setting(Operation op, int minute, const ModuleParams &before, const ModuleParams &after)
{
    JournalRecord r;
    r.at = QDateTime(QDate(2026, 9, 1), QTime(9, minute), QTimeZone(8 * 3600));
    r.site = QStringLiteral("北區水廠");
    r.operation = op;
    r.outcome = Outcome::verified;
    r.port = QStringLiteral("ttyUSB0");
    r.adapter = QStringLiteral("FT232R USB UART");
    r.adapter_serial = QStringLiteral("A1");
    r.before = before;
    r.params = after;
    r.params_from = ParamsFrom::written;
    if (op == Operation::id) {
        r.code = 7;
        r.encrypt = false;
    } else if (op == Operation::baud) {
        r.baud = 19200;
    }
    return r;
}

JournalRecord held(JournalRecord r)
{
    r.already_held = true;
    return r;
}

JournalRecord replacing(JournalRecord r, const char *role)
{
    r.replaced = QString::fromUtf8(role);
    return r;
}

// A link test at 09:mm between the modules that `a` and `b` left, on their adapters: what each end
// received of 20 frames, signal strengths -45 at a's end and -47 at b's.
JournalRecord link_test(int minute, const JournalRecord &a, const JournalRecord &b, int got_at_b, int got_at_a)
{
    JournalRecord r;
    r.at = QDateTime(QDate(2026, 9, 1), QTime(9, minute), QTimeZone(8 * 3600));
    r.site = a.site;
    r.operation = Operation::link;
    r.scenario = a.scenario;
    r.port = a.port;
    r.adapter = a.adapter;
    r.adapter_serial = a.adapter_serial;
    r.peer_port = b.port;
    r.peer_adapter = b.adapter;
    r.peer_adapter_serial = b.adapter_serial;
    r.node = a.node;
    r.peer_node = b.node;
    r.params_from = ParamsFrom::read;
    r.params = a.params;
    r.params.rssi = -45;
    r.peer = b.params;
    r.peer->rssi = -47;
    r.link_frames = r.link_sent_out = r.link_sent_back = 20;
    r.link_got_out = got_at_b;
    r.link_got_back = got_at_a;
    r.outcome = got_at_a == 20 && got_at_b == 20 ? Outcome::link_ok : Outcome::link_failed;
    return r;
}

// A report's modules, one "role|state|time|port" a module, groups in order.
QStringList module_lines(const ReportSite &s)
{
    QStringList out;
    for (const ReportGroup &g : s.groups)
        for (const ReportModule &m : g.modules)
            out << QStringLiteral("%1|%2|%3|%4").arg(m.role, module_state_text(m), m.at.toString(QStringLiteral("HH:mm")), m.port);
    return out;
}

// Text of each page of a PDF, by pdftotext (pages are separated by form feeds), character for
// character as a reader copies or searches it.
QStringList pdf_pages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Text of each page as pdftotext reads it without keeping the layout: each drawn line of a cell is
// a line of its own.
QStringList pdf_lines(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("[\n\f]")));
}

// Spaces do not count: the extraction drops the narrow space between "A" and "台" at a line's
// start, gives the ideographic space as a plain one, and a cell that wraps goes on after the
// next cells of its row.
bool has(const QString &page, const QString &text)
{
    static const QRegularExpression space(QStringLiteral("[\\s\\x{3000}]+"));
    return QString(page).remove(space).contains(QString(text).remove(space));
}

} // namespace

class TestJournalReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext is missing (Debian package poppler-utils)");
    }

    void modules_not_attempts_data()
    {
        using Records = std::vector<JournalRecord>;
        QTest::addColumn<Records>("records");
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<QString>("summary");

        const char *RX = "接收台";
        QTest::newRow("a repeat that found the role adds none")
            << Records{at_nine(5, RX, Outcome::verified), held(at_nine(10, RX, Outcome::verified))}
            << QStringList{"接收台|✓ 已確認|09:10|ttyUSB0"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("receivers count once each")
            << Records{at_nine(5, RX, Outcome::verified), at_nine(15, RX, Outcome::verified, "ttyUSB1")}
            << QStringList{"接收台|✓ 已確認|09:05|ttyUSB0", "接收台|✓ 已確認|09:15|ttyUSB1"} << "已確認 2 台，需確認 0 台";
        QTest::newRow("a role-conflict stop wrote nothing")
            << Records{at_nine(5, RX, Outcome::verified), at_nine(7, RX, Outcome::conflict)}
            << QStringList{"接收台|✓ 已確認|09:05|ttyUSB0"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("a role a later write replaced")
            << Records{at_nine(0, "主機（發送台）", Outcome::verified), replacing(at_nine(5, RX, Outcome::verified), "主機（發送台）")}
            << QStringList{"主機（發送台）|已改寫為「接收台」|09:00|ttyUSB0", "接收台|✓ 已確認|09:05|ttyUSB0"}
            << "已確認 1 台，需確認 0 台";
        QTest::newRow("a write that may have happened")
            << Records{at_nine(20, RX, Outcome::maybe_written, "ttyUSB1")} << QStringList{"接收台|需確認|09:20|ttyUSB1"}
            << "已確認 0 台，需確認 1 台";
        // Forced onto the master and cut short: that module may be either role now.
        QTest::newRow("a forced write that may have happened")
            << Records{at_nine(0, "主機（發送台）", Outcome::verified),
                       replacing(at_nine(5, RX, Outcome::maybe_written), "主機（發送台）")}
            << QStringList{"主機（發送台）|需確認|09:00|ttyUSB0", "接收台|需確認|09:05|ttyUSB0"}
            << "已確認 0 台，需確認 2 台";
        QTest::newRow("tried again on the same line: one module")
            << Records{at_nine(20, RX, Outcome::maybe_written, "ttyUSB1"), at_nine(22, RX, Outcome::verified, "ttyUSB1")}
            << QStringList{"接收台|✓ 已確認|09:22|ttyUSB1"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("a module on another line is another module")
            << Records{at_nine(20, RX, Outcome::maybe_written, "ttyUSB1"), at_nine(22, RX, Outcome::verified)}
            << QStringList{"接收台|需確認|09:20|ttyUSB1", "接收台|✓ 已確認|09:22|ttyUSB0"} << "已確認 1 台，需確認 1 台";
        QTest::newRow("failed and stopped attempts only counted")
            << Records{at_nine(5, RX, Outcome::failed), at_nine(6, RX, Outcome::aborted), at_nine(8, RX, Outcome::verified)}
            << QStringList{"接收台|✓ 已確認|09:08|ttyUSB0"}
            << "已確認 1 台，需確認 0 台（另有 2 次未完成的嘗試，模組沒有改變，未列入）";
        QTest::newRow("a retry through another adapter on the same port name is another module")
            << Records{at_nine(20, RX, Outcome::maybe_written), through(at_nine(22, RX, Outcome::verified), "B2")}
            << QStringList{"接收台|需確認|09:20|ttyUSB0", "接收台|✓ 已確認|09:22|ttyUSB0"} << "已確認 1 台，需確認 1 台";

        // Records that keep the values before: the module is told apart by them.
        const ModuleParams factory = DEFAULTS();
        const ModuleParams b1 = values("p2p", 1, "B"), s5 = values("p2mp", 5, "S"), m5 = values("p2mp", 5, "M");
        QTest::newRow("one-to-one B rewritten as one-to-many master, then a second module")
            << Records{module_write("p2p", 1, "B", 0, factory), module_write("p2mp", 1, "M", 5, b1),
                       module_write("p2mp", 1, "S", 10, factory)}
            << QStringList{"B 台|已改寫為「一對多 頻道 1 配對碼 1 主機（發送台）」|09:00|ttyUSB0",
                           "主機（發送台）|✓ 已確認|09:05|ttyUSB0", "接收台|✓ 已確認|09:10|ttyUSB0"}
            << "已確認 2 台，需確認 0 台";
        QTest::newRow("a continuous run of three, the third already a receiver")
            << Records{module_write("p2mp", 5, "S", 0, factory), arriving(module_write("p2mp", 5, "S", 1, factory)),
                       found_holding(module_write("p2mp", 5, "S", 2, s5))}
            << QStringList{"接收台|✓ 已確認|09:00|ttyUSB0", "接收台|✓ 已確認|09:01|ttyUSB0",
                           "接收台|✓ 已確認（原本就是）|09:02|ttyUSB0"}
            << "已確認 3 台，需確認 0 台";
        // The first module on the second adapter already held the receiver's values that the first
        // adapter had just written: another module all the same.
        QTest::newRow("continuous runs on two adapters at once, their records interleaved")
            << Records{module_write("p2mp", 5, "S", 0, factory), on_second(module_write("p2mp", 5, "S", 1, s5)),
                       arriving(module_write("p2mp", 5, "S", 2, factory)),
                       on_second(arriving(module_write("p2mp", 5, "S", 3, factory))),
                       found_holding(module_write("p2mp", 5, "S", 4, s5)),
                       on_second(module_write("p2mp", 5, "S", 5, s5))}
            << QStringList{"接收台|✓ 已確認|09:00|ttyUSB0", "接收台|✓ 已確認|09:01|ttyUSB1",
                           "接收台|✓ 已確認|09:02|ttyUSB0", "接收台|✓ 已確認|09:05|ttyUSB1",
                           "接收台|✓ 已確認（原本就是）|09:04|ttyUSB0"}
            << "已確認 5 台，需確認 0 台";
        QTest::newRow("written again, the same module")
            << Records{module_write("p2mp", 5, "S", 0, factory), module_write("p2mp", 5, "S", 5, s5)}
            << QStringList{"接收台|✓ 已確認|09:05|ttyUSB0"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("a module plugged back after another is still itself")
            << Records{module_write("p2mp", 5, "S", 0, factory), module_write("p2mp", 5, "M", 5, factory),
                       module_write("p2mp", 5, "S", 10, s5)}
            << QStringList{"主機（發送台）|✓ 已確認|09:05|ttyUSB0", "接收台|✓ 已確認|09:10|ttyUSB0"}
            << "已確認 2 台，需確認 0 台";
        // An arrival on the adapter means the modules before it have left: a later record whose
        // values before are an earlier module's values after is not that module.
        const ModuleParams a1 = values("p2p", 1, "A");
        QTest::newRow("no looking back past an arrival on the same adapter")
            << Records{module_write("p2p", 1, "A", 0, factory), arriving(module_write("p2mp", 5, "S", 5, factory)),
                       module_write("p2p", 1, "B", 10, a1)}
            << QStringList{"A 台|✓ 已確認|09:00|ttyUSB0", "B 台|✓ 已確認|09:10|ttyUSB0", "接收台|✓ 已確認|09:05|ttyUSB0"}
            << "已確認 3 台，需確認 0 台";
        // The B module's write may or may not have happened, so its values are unknown; forced to
        // A through another adapter, the write that took the B role away was done to that module.
        QTest::newRow("a module of unknown values is the holder of the role a forced write took")
            << Records{module_write("p2p", 1, "B", 0, factory, Outcome::maybe_written),
                       on_second(replacing(module_write("p2p", 1, "A", 5, b1), "B 台"))}
            << QStringList{"A 台|✓ 已確認|09:05|ttyUSB1", "B 台|已改寫為「A 台」|09:00|ttyUSB0"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("an arrival with the same values is another module")
            << Records{module_write("p2mp", 5, "S", 0, factory), arriving(module_write("p2mp", 5, "S", 5, s5))}
            << QStringList{"接收台|✓ 已確認|09:00|ttyUSB0", "接收台|✓ 已確認|09:05|ttyUSB0"} << "已確認 2 台，需確認 0 台";
        QTest::newRow("a write that may have happened, then read back")
            << Records{module_write("p2mp", 5, "S", 20, factory, Outcome::maybe_written),
                       module_write("p2mp", 5, "S", 22, s5)}
            << QStringList{"接收台|✓ 已確認|09:22|ttyUSB0"} << "已確認 1 台，需確認 0 台";
        QTest::newRow("a forced write that may have moved the master")
            << Records{module_write("p2mp", 5, "M", 0, factory),
                       replacing(module_write("p2mp", 5, "S", 5, m5, Outcome::maybe_written), "主機（發送台）")}
            << QStringList{"主機（發送台）|需確認（可能已改寫為「接收台」）|09:00|ttyUSB0"} << "已確認 0 台，需確認 1 台";
        ModuleParams code7 = s5;
        code7.addr = QStringLiteral("0007");
        code7.ntid = QStringLiteral("07");
        QTest::newRow("a new pairing code takes the module out of its role")
            << Records{module_write("p2mp", 5, "S", 0, factory), other_setting(Operation::id, 5, s5, code7)}
            << QStringList{"接收台|已改寫為一對一「B 台」／一對多「接收台」（頻道 1，配對碼 7；兩頁寫的設定一樣）（加密關）|09:00|ttyUSB0",
                           "設配對碼 7（加密關）|✓ 已確認|09:05|ttyUSB0"}
            << "已確認 0 台，需確認 0 台";
        // Named by the values it read back, as the pages name a module: never as a relay member.
        QTest::newRow("restoring the defaults takes the module out of its role")
            << Records{module_write("p2mp", 5, "S", 0, factory), other_setting(Operation::factory, 5, s5, factory)}
            << QStringList{"接收台|已改寫為「出廠設定（還沒寫進任何一組）」|09:00|ttyUSB0", "恢復預設值|✓ 已確認|09:05|ttyUSB0"}
            << "已確認 0 台，需確認 0 台";
        ModuleParams s5_19200 = s5;
        s5_19200.buad = 4;
        QTest::newRow("a new serial rate leaves the role")
            << Records{module_write("p2mp", 5, "S", 0, factory), other_setting(Operation::baud, 5, s5, s5_19200),
                       module_write("p2mp", 5, "S", 10, s5_19200)}
            << QStringList{"接收台|✓ 已確認|09:10|ttyUSB0", "改鮑率 19200 bps|✓ 已確認|09:05|ttyUSB0"}
            << "已確認 1 台，需確認 0 台";
    }

    void modules_not_attempts()
    {
        using Records = std::vector<JournalRecord>;
        QFETCH(Records, records);
        QFETCH(QStringList, modules);
        QFETCH(QString, summary);
        // Newest first, as the journal gives them.
        std::reverse(records.begin(), records.end());
        const std::vector<ReportSite> sites = report_sites(records);
        QCOMPARE(sites.size(), size_t(1));
        QCOMPARE(module_lines(sites[0]), modules);
        QCOMPARE(report_summary(sites[0]), summary);
    }

    // A link test is no module: it shows on the lines of the two modules it was made with, as
    // each end received it, while they hold the values they were tested with.
    void link_tests_on_module_lines_data()
    {
        using Records = std::vector<JournalRecord>;
        QTest::addColumn<Records>("records");
        QTest::addColumn<QStringList>("lines"); // "role|port|link"

        const ModuleParams factory = DEFAULTS();
        const JournalRecord a = module_write("p2p", 1, "A", 0, factory);
        const JournalRecord b = on_second(module_write("p2p", 1, "B", 1, factory));
        QTest::newRow("passed")
            << Records{a, b, link_test(5, a, b, 20, 20)}
            << QStringList{"A 台|ttyUSB0|通訊測試 ✓ 20/20，-45 dBm", "B 台|ttyUSB1|通訊測試 ✓ 20/20，-47 dBm"};
        QTest::newRow("the end that heard nothing")
            << Records{a, b, link_test(5, a, b, 0, 20)}
            << QStringList{"A 台|ttyUSB0|通訊測試 ✗ 20/20，-45 dBm", "B 台|ttyUSB1|通訊測試 ✗ 0/20，-47 dBm"};
        QTest::newRow("the last test tells")
            << Records{a, b, link_test(5, a, b, 3, 20), link_test(9, a, b, 20, 20)}
            << QStringList{"A 台|ttyUSB0|通訊測試 ✓ 20/20，-45 dBm", "B 台|ttyUSB1|通訊測試 ✓ 20/20，-47 dBm"};
        QTest::newRow("a module rewritten after its test has none")
            << Records{a, b, link_test(5, a, b, 20, 20), on_second(module_write("p2p", 2, "B", 9, b.params))}
            << QStringList{"A 台|ttyUSB0|通訊測試 ✓ 20/20，-45 dBm", "B 台|ttyUSB1|", "B 台|ttyUSB1|"};
        // Both receivers hold the same values: each is its own adapter's.
        const JournalRecord m = module_write("p2mp", 5, "M", 0, factory);
        const JournalRecord s1 = on_second(module_write("p2mp", 5, "S", 1, factory));
        JournalRecord s2 = through(module_write("p2mp", 5, "S", 2, factory), "C3");
        s2.port = QStringLiteral("ttyUSB2");
        QTest::newRow("receivers of the same values, each its own")
            << Records{m, s1, s2, link_test(5, m, s1, 20, 20), link_test(6, m, s2, 17, 20)}
            << QStringList{"主機（發送台）|ttyUSB0|通訊測試 ✗ 20/20，-45 dBm", "接收台|ttyUSB1|通訊測試 ✓ 20/20，-47 dBm",
                           "接收台|ttyUSB2|通訊測試 ✗ 17/20，-47 dBm"};
        // Written on one adapter, tested on another: the one module that holds those values.
        JournalRecord elsewhere = b;
        elsewhere.port = QStringLiteral("ttyUSB5");
        elsewhere.adapter_serial = QStringLiteral("Z9");
        QTest::newRow("tested on another adapter")
            << Records{a, b, link_test(5, a, elsewhere, 20, 20)}
            << QStringList{"A 台|ttyUSB0|通訊測試 ✓ 20/20，-45 dBm", "B 台|ttyUSB1|通訊測試 ✓ 20/20，-47 dBm"};
        JournalRecord stopped = link_test(5, a, b, 4, 0);
        stopped.outcome = Outcome::aborted;
        QTest::newRow("an interrupted test tells nothing") << Records{a, b, stopped}
                                                           << QStringList{"A 台|ttyUSB0|", "B 台|ttyUSB1|"};
    }
    void link_tests_on_module_lines()
    {
        using Records = std::vector<JournalRecord>;
        QFETCH(Records, records);
        QFETCH(QStringList, lines);
        std::reverse(records.begin(), records.end());
        const std::vector<ReportSite> sites = report_sites(records);
        QCOMPARE(sites.size(), size_t(1));
        QStringList got;
        int modules = 0;
        for (const ReportGroup &g : sites[0].groups)
            for (const ReportModule &rm : g.modules) {
                got << QStringLiteral("%1|%2|%3").arg(rm.role, rm.port, rm.link);
                modules += rm.state == ModuleState::verified ? 1 : 0;
            }
        QCOMPARE(got, lines);
        // Tests are not counted: neither as modules nor as unfinished attempts.
        QCOMPARE(sites[0].verified, modules);
        QCOMPARE(sites[0].unfinished, 0);
    }

    // The PDF lists each module's last test with its line.
    void link_test_in_the_pdf()
    {
        const JournalRecord a = module_write("p2p", 1, "A", 0, DEFAULTS());
        const JournalRecord b = on_second(module_write("p2p", 1, "B", 1, DEFAULTS()));
        std::vector<JournalRecord> records{link_test(5, a, b, 0, 20), b, a};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 1);
        QVERIFY2(has(pages[0], QStringLiteral("通訊測試 ✗ 20/20，-45 dBm")), qPrintable(pages[0]));
        QVERIFY(has(pages[0], QStringLiteral("通訊測試 ✗ 0/20，-47 dBm")));
        QVERIFY(has(pages[0], QStringLiteral("已確認 2 台，需確認 0 台")));
    }

    // A fixture afternoon with conflicts, repeats and replaced roles, as a customer reads it.
    void report_of_an_afternoon()
    {
        const char *RX = "接收台";
        std::vector<JournalRecord> records = {
            at_nine(0, "主機（發送台）", Outcome::verified),
            at_nine(5, RX, Outcome::verified),
            at_nine(7, RX, Outcome::conflict),
            held(at_nine(10, RX, Outcome::verified)),
            at_nine(15, RX, Outcome::verified, "ttyUSB1"),
            at_nine(20, RX, Outcome::maybe_written, "ttyUSB1"),
            at_nine(25, RX, Outcome::failed, "ttyUSB1"),
        };
        const QTimeZone tw(8 * 3600);
        auto p2p = [&](int minute, const char *node, Outcome o, const char *port) {
            JournalRecord r = write(QStringLiteral("北區水廠"), QDateTime(QDate(2026, 9, 1), QTime(10, minute), tw),
                                    QString::fromUtf8(node), 2, 7, QStringLiteral("std"), o);
            r.port = QString::fromLatin1(port);
            r.adapter = QStringLiteral("USB-RS485");
            return r;
        };
        records.push_back(p2p(0, "A 台", Outcome::verified, "COM3"));
        records.push_back(replacing(p2p(5, "B 台", Outcome::verified, "COM3"), "A 台"));
        records.push_back(p2p(10, "A 台", Outcome::verified, "COM4"));
        JournalRecord code;
        code.at = QDateTime(QDate(2026, 9, 1), QTime(11, 0), tw);
        code.site = QStringLiteral("北區水廠");
        code.operation = Operation::id;
        code.code = 9;
        code.encrypt = true;
        code.outcome = Outcome::verified;
        code.port = QStringLiteral("COM4");
        records.push_back(code);
        JournalRecord read = code;
        read.operation = Operation::read;
        read.outcome = Outcome::read;
        read.at = QDateTime(QDate(2026, 9, 1), QTime(11, 30), tw);
        records.push_back(read);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 1);
        const QString text = pages[0];
        for (const char *seen : {"一對多　頻道 1（920 / 923 MHz）　配對碼 5　加強　加密關", "一對一　頻道 2",
                                 "主機（發送台）", "FT232R USB UART", "CP2102", "USB-RS485", "已改寫為「B 台」",
                                 "需確認", "設配對碼 9（加密開）", "其他設定（不計入台數）", "2026-09-01 09:10",
                                 "已確認 5 台，需確認 1 台（另有 1 次未完成的嘗試，模組沒有改變，未列入）"})
            QVERIFY2(has(text, QString::fromUtf8(seen)), seen);
        // The conflict stop, the repeat's first write, the failed attempt and the read are no lines.
        for (const char *unseen : {"09:07", "09:05", "09:25", "11:30", "台次", "未確認"})
            QVERIFY2(!has(text, QString::fromUtf8(unseen)), unseen);
    }

    // A site file's groups are tallied on the site of its name: confirmed modules per role against
    // what the file expects; a planned group without a record yet shows nothing confirmed.
    void site_file_tallies_expected_against_confirmed()
    {
        const char *RX = "接收台";
        JournalRecord master = at_nine(0, "主機（發送台）", Outcome::verified);
        master.group_code = QStringLiteral("23-83");
        const std::vector<JournalRecord> records = {
            master,
            arriving(at_nine(5, RX, Outcome::verified)),
            arriving(at_nine(6, RX, Outcome::verified)),
            found_holding(at_nine(7, RX, Outcome::verified)),
            arriving(at_nine(8, RX, Outcome::maybe_written)),
            arriving(at_nine(9, RX, Outcome::failed)),
        };
        SiteFile plan;
        plan.name = QStringLiteral("北區水廠");
        GroupOptions rx;
        rx.scenario = QStringLiteral("p2mp");
        rx.channel = 1;
        rx.code = 5;
        rx.distance = QStringLiteral("far");
        plan.groups.push_back(SiteGroup{rx, 10});
        GroupOptions pair;
        pair.channel = 2;
        pair.code = 7;
        plan.groups.push_back(SiteGroup{pair, std::nullopt});
        SiteFile elsewhere = plan;
        elsewhere.name = QStringLiteral("南港");

        const std::vector<ReportSite> sites = report_sites(records, {plan, elsewhere});
        QCOMPARE(sites.size(), size_t(2));
        const ReportSite &s = sites[1].site == plan.name ? sites[1] : sites[0];
        QCOMPARE(s.site, plan.name);
        QCOMPARE(s.groups.size(), size_t(2));
        QStringList tallies;
        for (const ReportGroup &g : s.groups) {
            QStringList one;
            for (const RoleTally &t : g.tallies)
                one << tally_text(t);
            tallies << g.group_code + ": " + one.join(QStringLiteral(", "));
        }
        QCOMPARE(tallies, QStringList({"23-83: 主機（發送台） 已確認 1／預計 1, 接收台 已確認 3／預計 10",
                                       group_code(pair) + ": A 台 已確認 0／預計 1, B 台 已確認 0／預計 1"}));
        QCOMPARE(s.verified, 4);
        QCOMPARE(s.to_check, 1);
        // The other site's file: no records there, its groups listed with nothing confirmed.
        const ReportSite &other = sites[1].site == plan.name ? sites[0] : sites[1];
        QCOMPARE(other.groups.size(), size_t(2));
        QCOMPARE(tally_text(other.groups[0].tallies[1]), QStringLiteral("接收台 已確認 0／預計 10"));

        // Without a number of receivers the tally says only what is confirmed.
        plan.groups[0].receivers.reset();
        QCOMPARE(tally_text(report_sites(records, {plan})[0].groups[0].tallies[1]), QStringLiteral("接收台 已確認 3"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records, std::nullopt, std::nullopt, {plan}), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 1);
        for (const QString &seen : {QStringLiteral("組別碼 23-83"), QStringLiteral("接收台 已確認 3"),
                                    QStringLiteral("A 台 已確認 0／預計 1"), QStringLiteral("組別碼 ") + group_code(pair)})
            QVERIFY2(has(pages[0], seen), qPrintable(seen + "\n" + pages[0]));
    }

    void one_page_per_site()
    {
        const QTimeZone tw(8 * 3600);
        const QDate d1(2026, 9, 1), d2(2026, 9, 2);
        std::vector<JournalRecord> records = {
            write(QStringLiteral("北區水廠"), QDateTime(d1, QTime(9, 5), tw), QStringLiteral("A 台"), 1, 5,
                  QStringLiteral("std"), Outcome::verified),
            write(QStringLiteral("北區水廠"), QDateTime(d2, QTime(10, 40), tw), QStringLiteral("B 台"), 1, 5,
                  QStringLiteral("std"), Outcome::maybe_written),
            write(QStringLiteral("南港 B 棟"), QDateTime(d2, QTime(14, 15), tw), QStringLiteral("主機"), 3, 42,
                  QStringLiteral("xfar"), Outcome::verified),
        };
        JournalRecord read; // reads are no module lines
        read.at = QDateTime(d2, QTime(11, 0), tw);
        read.site = QStringLiteral("北區水廠");
        read.operation = Operation::read;
        read.outcome = Outcome::read;
        records.push_back(read);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 2);

        // Sites in name order: 北 (U+5317) before 南 (U+5357).
        const QString north = pages[0];
        const QString south = pages[1];
        QVERIFY2(has(north, QStringLiteral("案場：北區水廠")), qPrintable(north));
        QVERIFY(has(north, QStringLiteral("2026-09-01 至 2026-09-02")));
        QVERIFY(has(north, QStringLiteral("Tavimor v1.1.1")));
        QVERIFY(has(north, QStringLiteral("2026-09-01 09:05")));
        QVERIFY(has(north, QStringLiteral("A 台")));
        QVERIFY(has(north, QStringLiteral("2026-09-02 10:40")));
        QVERIFY(has(north, QStringLiteral("B 台")));
        QVERIFY(has(north, QStringLiteral("✓ 已確認")));
        QVERIFY(has(north, QStringLiteral("需確認")));
        QVERIFY(has(north, QStringLiteral("標準")));
        QVERIFY(!has(north, QStringLiteral("11:00")));
        QVERIFY(has(north, QStringLiteral("已確認 1 台，需確認 1 台")));
        QVERIFY(!has(north, QStringLiteral("南港")));

        QVERIFY(has(south, QStringLiteral("案場：南港 B 棟")));
        QVERIFY(has(south, QStringLiteral("2026-09-02 14:15")));
        QVERIFY(has(south, QStringLiteral("42")));
        QVERIFY(has(south, QStringLiteral("已確認 1 台，需確認 0 台")));
    }

    // What a reader copies, searches or extracts is what was drawn, ideographs and not the radicals
    // that the font draws with the same glyphs; times have their seconds.
    void text_is_the_text_drawn()
    {
        JournalRecord a = write(QStringLiteral("北區水廠"), QDateTime(QDate(2026, 9, 1), QTime(9, 5, 7), QTimeZone(8 * 3600)),
                                QStringLiteral("A 台"), 1, 5, QStringLiteral("std"), Outcome::verified);
        JournalRecord b = a;
        b.node = QStringLiteral("B 台");
        b.at = b.at.addSecs(41);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, {a, b}), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 1);
        for (const char *seen : {"一對一", "日期", "角色", "頻道", "已確認", "至", "北區水廠", "2026-09-01 09:05:07",
                                 "2026-09-01 09:05:48"})
            QVERIFY2(pages[0].contains(QString::fromUtf8(seen)), seen);
        for (const QChar c : pages[0])
            QVERIFY2(c.unicode() < 0x2e80 || c.unicode() > 0x2fdf, qPrintable(QString(c)));
    }

    void text_map_names_what_was_drawn_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<QByteArray>("mended");
        // 一 (U+4E00) and its radical ⼀ (U+2F00), 水 (U+6C34) and ⽔ (U+2F54) share a glyph each.
        QTest::newRow("a run of glyphs")
            << QByteArray("<0001> <0003> [<2F00> <5C0D> <2F54> ]") << QStringLiteral("一對水")
            << QByteArray("<0001> <0003> [<4E00> <5C0D> <6C34> ]");
        QTest::newRow("one glyph") << QByteArray("<0004> <0004> <2F00>") << QStringLiteral("一")
                                   << QByteArray("<0004> <0004> <4E00>");
        QTest::newRow("one character") << QByteArray("<0004> <2F00>") << QStringLiteral("一") << QByteArray("<0004> <4E00>");
        // The full-width solidus and the division slash share a glyph, without a compatibility form.
        QTest::newRow("solidus") << QByteArray("<0005> <2215>") << QStringLiteral("／") << QByteArray("<0005> <FF0F>");
        QTest::newRow("a division slash that was drawn stays")
            << QByteArray("<0005> <2215>") << QStringLiteral("∕") << QByteArray("<0005> <2215>");
        QTest::newRow("a radical that was drawn stays")
            << QByteArray("<0001> <0001> [<2F00> ]") << QStringLiteral("⼀") << QByteArray("<0001> <0001> [<2F00> ]");
        QTest::newRow("a radical whose ideograph was not drawn stays")
            << QByteArray("<0001> <0001> [<2F00> ]") << QStringLiteral("對") << QByteArray("<0001> <0001> [<2F00> ]");
        // A run of consecutive code points: its first entry cannot change alone.
        QTest::newRow("a run of consecutive code points") << QByteArray("<0010> <001B> <2F00>") << QStringLiteral("一")
                                                          << QByteArray("<0010> <001B> <2F00>");
    }

    void text_map_names_what_was_drawn()
    {
        QFETCH(QByteArray, map);
        QFETCH(QString, drawn);
        QFETCH(QByteArray, mended);
        const bool one_char = map.count('<') == 2;
        const QByteArray block = one_char ? "beginbfchar\n" + map + "\nendbfchar\n" : "beginbfrange\n" + map + "\nendbfrange\n";
        const QByteArray before = "stream\nbegincmap\n1 " + block + "endcmap\nendstream\n";
        // The same bytes outside a character map (a font's own data) are never touched.
        const QByteArray font = "stream\n" + block + "endstream\n";
        QSet<char16_t> chars;
        for (const QChar c : drawn)
            chars.insert(c.unicode());
        const QByteArray after = restore_drawn_text(font + before, chars);
        QCOMPARE(after.size(), (font + before).size());
        QCOMPARE(after, font + QByteArray(before).replace(map, mended));
    }

    // Where a line of a cell may end: after a space or punctuation, before an opening bracket,
    // never inside a word or between a name and its number. `room` is the text as wide as the
    // column.
    void wrap_words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fits") << "✓ 已確認" << "✓ 已確認" << QStringList{"✓ 已確認"};
        QTest::newRow("a group name, before its pairing code")
            << "已改寫為「一對一 頻道 3 配對碼 6 B 台」" << "已改寫為「一對一 頻道 3 配對"
            << QStringList{"已改寫為「一對一 頻道 3", "配對碼 6 B 台」"};
        QTest::newRow("a role name stays whole") << "已改寫為「一對多 頻道 1 配對碼 5 B 台」" << "已改寫為「一對多 頻道 1 配對碼 5 B"
                                                 << QStringList{"已改寫為「一對多 頻道 1 配對碼 5", "B 台」"};
        QTest::newRow("at punctuation")
            << "一對一「B 台」／一對多「接收台」（頻道 1，配對碼 7）" << "一對一「B 台」／一對多「接收"
            << QStringList{"一對一「B 台」／一對多", "「接收台」（頻道 1，", "配對碼 7）"};
        QTest::newRow("a word wider than the column is cut") << "WWWWWWWW" << "WWW" << QStringList{"WWW", "WWW", "WW"};
        QTest::newRow("nothing") << "" << "中" << QStringList{""};
    }

    void wrap_words()
    {
        QFETCH(QString, text);
        QFETCH(QString, room);
        const QFont font(QStringLiteral("Noto Sans CJK TC"), 10);
        const QFontMetrics fm(font);
        QTEST(tavimor::wrap_words(text, fm, fm.horizontalAdvance(room)), "lines");
    }

    // A long group name in a narrow column wraps between words, never inside one: every line of
    // a wrapped cell ends where a word ends ("配對碼", not "配對" and "碼" on the next line).
    void long_group_names_wrap_between_words()
    {
        const ModuleParams factory = DEFAULTS();
        std::vector<JournalRecord> records;
        int minute = 0;
        // Receivers of one-to-many groups, each rewritten into a one-to-one group of another
        // channel and pairing code: their old lines name the new group in the state column.
        for (int code : {5, 12, 47, 3, 66}) {
            for (const char *node : {"A", "B"}) {
                JournalRecord rx = module_write("p2mp", code, "S", minute++, factory);
                JournalRecord pair = module_write("p2p", code + 1, node, minute++, values("p2mp", code, "S"));
                pair.channel = 1 + code % 3;
                records.push_back(rx);
                records.push_back(pair);
            }
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList lines = pdf_lines(path);
        QVERIFY(!lines.isEmpty());
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(has(all, QStringLiteral("已改寫為「一對一 頻道 3 配對碼 6 B 台」")), qPrintable(all));
        // The words of the group names, and where each could be broken inside.
        const QStringList words{"已改寫為", "一對一", "頻道", "配對碼"};
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QString line = lines[i].trimmed(), next = lines[i + 1].trimmed();
            for (const QString &w : words)
                for (int k = 1; k < w.size(); ++k)
                    QVERIFY2(!(line.endsWith(w.left(k)) && next.startsWith(w.mid(k))),
                             qPrintable(QStringLiteral("「%1」broken: %2 / %3").arg(w, line, next)));
            // Nor inside a name such as "B 台" or a number with its word ("配對碼 13").
            const bool number_cut = (line.endsWith(QStringLiteral("配對碼")) || line.endsWith(QStringLiteral("頻道")))
                                    && !next.isEmpty() && next[0].isDigit();
            QVERIFY2(!next.startsWith(QStringLiteral("台」")) && !number_cut, qPrintable(line + " / " + next));
        }
    }

    // The adapter is shown where the record has one; a site none of whose records has one
    // leaves the column out, instead of a dash on every line.
    void adapter_column_only_where_known()
    {
        JournalRecord known = at_nine(0, "接收台", Outcome::verified);
        JournalRecord demo = at_nine(5, "接收台", Outcome::verified);
        demo.site = QStringLiteral("示範");
        demo.port = QStringLiteral("SIM1");
        demo.adapter.clear();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, {known, demo}), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 2);
        const QString &north = pages[0].contains(QStringLiteral("北區水廠")) ? pages[0] : pages[1];
        const QString &sim = pages[0].contains(QStringLiteral("北區水廠")) ? pages[1] : pages[0];
        QVERIFY2(has(north, QStringLiteral("轉接器")) && has(north, QStringLiteral("FT232R USB UART")), qPrintable(north));
        QVERIFY2(!has(sim, QStringLiteral("轉接器")) && !sim.contains(QStringLiteral("—")), qPrintable(sim));
        QVERIFY(has(sim, QStringLiteral("SIM1")));
    }

    // A group with more modules than a page holds: each page says which group its lines are in.
    void group_running_over_keeps_its_title()
    {
        std::vector<JournalRecord> records;
        for (int i = 0; i < 70; ++i) {
            JournalRecord r = at_nine(0, "接收台", Outcome::verified);
            r.at = r.at.addSecs(60 * i);
            records.push_back(r);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList pages = pdf_pages(path);
        QVERIFY(pages.size() >= 2);
        for (const QString &page : pages)
            QVERIFY2(has(page, QStringLiteral("一對多　頻道 1（920 / 923 MHz）　配對碼 5")), qPrintable(page));
        QVERIFY(has(pages[1], QStringLiteral("加密關（續）")));
        QVERIFY(has(pages.last(), QStringLiteral("已確認 70 台，需確認 0 台")));
    }

    // A site with more modules than a page holds goes on over further pages; no line is lost.
    void long_site_runs_over()
    {
        const QTimeZone tw(8 * 3600);
        std::vector<JournalRecord> records;
        for (int i = 0; i < 90; ++i)
            records.push_back(write(QStringLiteral("大樓"), QDateTime(QDate(2026, 9, 3), QTime(8, 0).addSecs(60 * i), tw),
                                    QStringLiteral("接收台"), 2, 1 + i % 80, QStringLiteral("far"), Outcome::verified));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records, QDate(2026, 9, 1), QDate(2026, 9, 30)), QString());
        const QStringList pages = pdf_pages(path);
        QVERIFY(pages.size() >= 2);
        const QString all = pages.join(QLatin1Char('\n'));
        for (int i = 0; i < 90; ++i)
            QVERIFY2(has(all, QTime(8, 0).addSecs(60 * i).toString(QStringLiteral("HH:mm"))), qPrintable(QString::number(i)));
        for (const QString &page : pages)
            QVERIFY(has(page, QStringLiteral("案場：大樓")));
        QVERIFY(has(pages[0], QStringLiteral("2026-09-01 至 2026-09-30")));
        QVERIFY(has(pages.last(), QStringLiteral("已確認 90 台，需確認 0 台")));
    }
};

QTEST_MAIN(TestJournalReport)
#include "tst_journal_report.moc"
