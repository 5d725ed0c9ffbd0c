#include "cli.h"

#include "abort_event.h"
#include "build_mark.h"
#include "cli_interrupt.h"
#include "cli_journal.h"
#include "cli_linktest.h"
#include "cli_print.h"
#include "cli_series.h"
#include "cli_site.h"
#include "errors.h"
#include "flows.h"
#include "group_code.h"
#include "journal.h"
#include "journal_server.h"
#include "journal_writer.h"
#include "port_list.h"
#include "runner.h"
#include "serial_port.h"
#include "value_error.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

namespace tavimor::cli {

namespace {

// How long the command line lets the journal writer end once the records' wait is over.
constexpr int RECORD_STOP_MS = 300;

// An empty value gives a plain switch; otherwise the option takes an argument, and value is the
// name the help shows for it.
QCommandLineOption opt(const QString &name, const QString &desc, const QString &value = {})
{
    return value.isEmpty() ? QCommandLineOption(name, desc) : QCommandLineOption(name, desc, value);
}

// An absent value passes. digits picks the pattern: 4 means four digits, any other number two. The
// patterns know lower case only, which hex_option provides: "0A1F" arrives as "0a1f" and passes,
// "a1f" throws.
void check_hex(const std::optional<QString> &value, int digits, const QString &message)
{
    static const QRegularExpression four(QStringLiteral("^[0-9a-f]{4}$"));
    static const QRegularExpression two(QStringLiteral("^[0-9a-f]{2}$"));
    if (value && !(digits == 4 ? four : two).match(*value).hasMatch())
        throw UsageError{message};
}

// A blank value counts as not given, so --addr "" without --ntid ends at run's test that at least
// one of them is set.
std::optional<QString> hex_option(const QCommandLineParser &p, const QString &name)
{
    if (!p.isSet(name))
        return std::nullopt;
    const QString v = p.value(name).trimmed().toLower();
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

// The ports a write goes to: every --port given, or with --all-usb every USB adapter the port
// list shows now; none given leaves the check for --port to the caller.
QStringList write_ports(const QCommandLineParser &p)
{
    QStringList ports;
    if (p.isSet(QStringLiteral("all-usb"))) {
        if (p.isSet(QStringLiteral("port")))
            throw UsageError{QStringLiteral("--all-usb 與 --port 只能選一個")};
        if (!p.isSet(QStringLiteral("continuous")))
            throw UsageError{QStringLiteral("多個 --port（或 --all-usb）要配合 --continuous 使用")};
        for (const PortInfo &port : list_port_infos())
            if (port.is_usb())
                ports << port.name;
        if (ports.isEmpty())
            throw UsageError{QStringLiteral("找不到 USB 轉接器（tavimor-cli ports 可列出電腦上的 COM 埠）")};
        return ports;
    }
    for (const QString &given : p.values(QStringLiteral("port"))) {
        const QString port = given.trimmed();
        if (port.isEmpty())
            throw UsageError{QStringLiteral("缺少選項 --port")};
        if (ports.contains(port))
            throw UsageError{QStringLiteral("同一個埠給了兩次：%1").arg(port)};
        ports << port;
    }
    return ports;
}

// Shared by plan and write, because plan_from reads these same names for both. An option added
// here takes effect only once plan_from reads it too.
void add_plan_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("scenario"), QStringLiteral("情境：p2p（一對一）、p2mp（一對多）、relay（中繼）"), QStringLiteral("p2p|p2mp|relay")));
    p.addOption(opt(QStringLiteral("channel"), QStringLiteral("頻道 1~3"), QStringLiteral("N")));
    p.addOption(opt(QStringLiteral("code"), QStringLiteral("配對碼 1~80（中繼 1~58）"), QStringLiteral("N")));
    p.addOption(opt(QStringLiteral("distance"), QStringLiteral("距離：std（標準）、far（加強）、xfar（超遠）"), QStringLiteral("std|far|xfar")));
    p.addOption(opt(QStringLiteral("relays"), QStringLiteral("中繼台數 1 或 2（只用於 relay，預設 1）"), QStringLiteral("1|2")));
    p.addOption(opt(QStringLiteral("encrypt"), QStringLiteral("開啟加密（密碼由配對碼自動產生）")));
}

// Qt writes the section headings of its help text in English; the rest of the text is ours.
QString localized_help(QString text, const QString &cmd)
{
    // Everything before the first line break is Qt's own usage line and is replaced whole. The
    // headings are matched together with their line breaks, so the same word inside a description
    // stays as it is.
    const int eol = text.indexOf(QLatin1Char('\n'));
    text.replace(0, eol, QStringLiteral("用法：tavimor-cli %1 [選項]").arg(cmd));
    text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\n選項：\n"));
    text.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\n參數：\n"));
    return text;
}

// No option means no bound on that side. A blank text or a day that does not exist, such as 30
// February, gives an invalid QDate and throws, quoting the value as it was typed.
std::optional<QDate> date_option(const QCommandLineParser &p, const QString &name)
{
    if (!p.isSet(name))
        return std::nullopt;
    const QDate d = QDate::fromString(p.value(name).trimmed(), Qt::ISODate);
    if (!d.isValid())
        throw UsageError{QStringLiteral("選項 --%1 需為日期 YYYY-MM-DD：%2").arg(name, p.value(name))};
    return d;
}

QStringList outcome_keys()
{
    QStringList keys;
    // The namespace is spelled out because plain Outcome here is the struct run_flow returns. The
    // keys feed both the help of --outcome and its error message, so the two lists stay alike.
    for (tavimor::Outcome o : all_outcomes())
        keys << outcome_key(o);
    return keys;
}

// The company's server: --server, else TAVIMOR_JOURNAL_SERVER. A wrong address given as the
// option is an option error; one in the environment is said after the run.
QString server_choice(const QCommandLineParser &p)
{
    if (!p.isSet(QStringLiteral("server")))
        return qEnvironmentVariable(SERVER_ENV).trimmed();
    const QString given = p.value(QStringLiteral("server")).trimmed();
    ServerAddress address;
    if (const QString wrong = given.isEmpty() ? QString() : parse_server_address(given, &address); !wrong.isEmpty())
        throw UsageError{wrong};
    return given;
}

QCommandLineOption server_option(const QString &what)
{
    return opt(QStringLiteral("server"),
               what + QStringLiteral("（PostgreSQL 連線網址，不含密碼；沒給時用環境變數 TAVIMOR_JOURNAL_SERVER）"),
               QStringLiteral("URI"));
}

int list_journal(const QCommandLineParser &p)
{
    JournalFilter f;
    f.since = date_option(p, QStringLiteral("since"));
    f.until = date_option(p, QStringLiteral("until"));
    if (p.isSet(QStringLiteral("site")))
        f.site = p.value(QStringLiteral("site")).trimmed();
    if (p.isSet(QStringLiteral("outcome"))) {
        f.outcome = outcome_from_key(p.value(QStringLiteral("outcome")).trimmed());
        if (!f.outcome)
            throw UsageError{QStringLiteral("選項 --outcome 可用：%1").arg(outcome_keys().join(QStringLiteral("、")))};
    }
    const bool csv = p.isSet(QStringLiteral("csv"));
    const bool json = p.isSet(QStringLiteral("json"));
    const bool report = p.isSet(QStringLiteral("report"));
    if (int(csv) + int(json) + int(report) > 1)
        throw UsageError{QStringLiteral("--csv、--json 與 --report 只能選一個")};

    std::vector<SiteFile> plans;
    if (p.isSet(QStringLiteral("site-file"))) {
        if (!report)
            throw UsageError{QStringLiteral("--site-file 要配合 --report 使用")};
        plans.push_back(read_site_file(p.value(QStringLiteral("site-file"))));
    }
    const ListForm form = csv ? ListForm::csv : json ? ListForm::json : ListForm::lines;

    // The company's records with --server, else with the environment's address; --local: this
    // computer's all the same.
    const QString server = p.isSet(QStringLiteral("local")) ? QString() : server_choice(p);
    std::vector<JournalRecord> records;
    if (!server.isEmpty()) {
        ServerAddress address;
        const QString wrong = parse_server_address(server, &address);
        if (!wrong.isEmpty())
            throw UsageError{wrong};
        CompanyRecords company = read_company(server, f);
        if (!company.error.isEmpty()) {
            err(QStringLiteral("❌ ") + company.error);
            return EXIT_FAILED;
        }
        records = std::move(company.records);
    } else if (!report) {
        // This computer's, printed as they are read.
        return list_local(Journal::default_path(), f, form) == 0 ? EXIT_OK : EXIT_FAILED;
    } else {
        QString notice, error;
        const auto journal = Journal::open(Journal::default_path(), &notice);
        if (!notice.isEmpty() && journal->ready())
            err(notice);
        records = journal->records(f, Journal::Detail::full, &error);
        if (!error.isEmpty()) {
            err(QStringLiteral("❌ 安裝紀錄讀不到（%1），報告沒有做。").arg(error));
            return EXIT_FAILED;
        }
    }
    if (report)
        return write_report(p.value(QStringLiteral("report")), records, f, &out, &err, plans) == 0 ? EXIT_OK : EXIT_FAILED;
    RecordPrinter printer(form);
    printer.begin();
    for (const JournalRecord &r : records)
        printer.add(r);
    printer.end();
    return EXIT_OK;
}

// Every flow the command line runs is kept in the same journal as the wizard's, after its result
// is printed. The wait for the journal is bounded and Ctrl-C ends it; a record not written by
// then waits in the side file. A journal that cannot be written costs one line on standard
// error; the exit status stays the flow's. Returns whether the record reached the journal file
// (not only its side file).
bool keep_record(JournalRecord rec)
{
    RecordKeeping keeping(std::move(rec), Journal::default_path(), &err);
    AbortEvent stop; // its own: a flow ended by Ctrl-C still has its record waited for
    InterruptWatch(stop).wait_at_most(keeping.thread(), RECORD_WAIT_MS);
    keeping.finish();
    return keeping.written();
}

// The records of a continuous run, which its runs handed to `journal` as they came: waited for
// once, up to RECORD_WAIT_MS (Ctrl-C ends the wait) as a single run's record is, and what the
// journal has not taken by then goes to its side file with one line that says so. `added` records
// were handed over, `written` reached the journal file. Returns whether every one did.
bool finish_records(JournalWriter &journal, const std::atomic<int> &added, const int &written)
{
    AbortEvent stop;
    QElapsedTimer waited;
    waited.start();
    InterruptWatch(stop).wait_until([&](int) {
        QCoreApplication::sendPostedEvents(); // the writer's notices and its "written"
        return journal.pending() == 0 || stop.is_set() || waited.elapsed() >= RECORD_WAIT_MS;
    });
    const bool nothing_left = journal.finish(RECORD_STOP_MS);
    QCoreApplication::sendPostedEvents();
    const int missing = added - written;
    const QString side = QDir::toNativeSeparators(Journal::side_path(journal.path()));
    if (!journal.left_behind().empty())
        err(QStringLiteral("⚠ %1 筆安裝紀錄沒存下來：%2 裡的紀錄檔和暫存檔都寫不進去；動作結果不受影響。")
                .arg(journal.left_behind().size())
                .arg(journal.folder()));
    else if (!nothing_left && missing > 0)
        err(QStringLiteral("ℹ 安裝紀錄正被另一個程式占用，%1 筆紀錄先存在 %2，下次開啟時補上。").arg(missing).arg(side));
    return missing == 0;
}

// With a company server set, what waits in the journal goes there once the run's records are
// kept, as the wizard's writer sends it. The wait is bounded and Ctrl-C ends it; one line on
// standard error says where the records stand. The exit status stays the flow's.
void send_to_server(const QString &address, bool kept)
{
    if (address.isEmpty())
        return;
    // The option's address was checked before the run: a wrong one here is the environment's.
    ServerAddress parsed;
    if (const QString wrong = parse_server_address(address, &parsed); !wrong.isEmpty()) {
        err(QStringLiteral("⚠ 環境變數 %1：%2 安裝紀錄留在這台電腦，沒有上傳。").arg(QLatin1String(SERVER_ENV), wrong));
        return;
    }
    ServerUpload upload(address, Journal::default_path());
    AbortEvent stop;
    InterruptWatch(stop).wait_at_most(upload.thread(), upload.remaining_ms());
    err(upload.finish(kept, stop.is_set()));
}


const QString kUsageHead = QStringLiteral("用法：tavimor-cli <指令> [選項]\n\n指令：\n");
const QString kUsageTail = QStringLiteral(
    "\n"
    "每個指令的選項：tavimor-cli <指令> --help\n"
    "版本：tavimor-cli --version\n"
    "結束碼：0 成功；1 動作失敗；2 選項錯誤；3 這台已是同組的別台或別組的模組（確定要改寫請加 --force）；130 已中斷（Ctrl-C）");

// What a command that runs a flow on a module hands to the run every such command shares.
struct FlowJob {
    Flow flow{FlowKind::read, {}};
    FlowArgs args;      // its port and a state of its own are in before the command's prepare()
    QStringList ports;  // every port a continuous write runs on, one run each
    bool continuous = false;
    QString site;       // a write from a site file is kept on the file's site
};

// One command of the command line: its name, its line in the usage, the head of its --help and
// its own options (--help is every command's). A command either runs by itself (`act`, which
// gives the exit status), or runs a flow on the module at --port (then --json and --server are
// its options as well): `prepare` checks its options into the flow and its arguments, and
// `print` says on standard output what the flow's result means (--json prints the result as JSON
// for every command alike). Both throw UsageError or ValueError for options that do not do. The
// next command is one more entry in COMMANDS.
struct Command {
    QString name;
    QString brief;
    QString summary;
    void (*options)(QCommandLineParser &p);
    int (*act)(const QCommandLineParser &p);
    void (*prepare)(const QCommandLineParser &p, FlowJob &job);
    void (*print)(const FlowJob &job, const FlowResult &r);
    // A flow command that may run on several ports: their names (none: the one --port).
    QStringList (*ports)(const QCommandLineParser &p) = nullptr;
    // Words after the command's name, and how its --help shows them (none: only the name).
    int words = 0;
    QString syntax = {};
};

// ---------------------------------------------------------------------------------------------
// ports

void ports_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("json"), QStringLiteral("結果以一個 JSON 物件輸出")));
}

int ports_act(const QCommandLineParser &p)
{
    const QList<PortInfo> ports = list_port_infos();
    if (p.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (const PortInfo &port : ports)
            list.append(port_json(port));
        out(json_text(QJsonObject{{QStringLiteral("ports"), list}}));
    } else {
        for (const PortInfo &port : ports)
            out(port.name);
    }
    return EXIT_OK;
}

// ---------------------------------------------------------------------------------------------
// plan

void plan_options(QCommandLineParser &p)
{
    add_plan_options(p);
    add_site_choice(p);
    p.addOption(opt(QStringLiteral("json"), QStringLiteral("結果以一個 JSON 物件輸出")));
}

int plan_act(const QCommandLineParser &p)
{
    const ChosenGroup chosen = chosen_group(p);
    const Plan plan = group_plan(chosen.options);
    if (p.isSet(QStringLiteral("json"))) {
        QJsonObject o = plan_json(chosen.options.scenario, plan);
        o.insert(QStringLiteral("group_code"), chosen.code());
        out(json_text(o));
    } else {
        out(QStringLiteral("組別碼 %1　%2").arg(chosen.code(), group_summary(chosen.options)));
        for (const QString &line : plan_text(plan))
            out(line);
    }
    return EXIT_OK;
}

// ---------------------------------------------------------------------------------------------
// read and factory

void read_prepare(const QCommandLineParser &, FlowJob &job)
{
    job.flow = flow_for(FlowKind::read);
}

void readout_print(const FlowJob &, const FlowResult &r)
{
    for (const QString &line : readout_text(r.readout.value_or(ModuleParams{})))
        out(line);
}

void factory_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("yes"), QStringLiteral("確認要清掉所有設定")));
}

void factory_prepare(const QCommandLineParser &p, FlowJob &job)
{
    if (!p.isSet(QStringLiteral("yes")))
        throw UsageError{QStringLiteral("恢復預設值會清掉這台所有設定；確定要做請加上 --yes")};
    job.flow = flow_for(FlowKind::factory);
}

// ---------------------------------------------------------------------------------------------
// write

void write_options(QCommandLineParser &p)
{
    add_plan_options(p);
    add_site_choice(p);
    p.addOption(opt(QStringLiteral("node"), QStringLiteral("要寫的那一台：A、B、M、S、R1、R2（依情境）"), QStringLiteral("KEY")));
    p.addOption(opt(QStringLiteral("force"), QStringLiteral("這台已是同組別台或別組模組時仍要改寫（確認後改寫）")));
    p.addOption(opt(QStringLiteral("continuous"),
                    QStringLiteral("連續寫入：寫完這台後等它拔下、下一台接上就自動寫入，直到 Ctrl-C；每台一行結果"
                                   "（--json 時每台一個 JSON 物件）")));
    p.addOption(opt(QStringLiteral("count"), QStringLiteral("配合 --continuous：寫完（或已是這個設定）N 台後結束"),
                    QStringLiteral("N")));
    p.addOption(opt(QStringLiteral("all-usb"),
                    QStringLiteral("配合 --continuous：每個 USB 轉接器各跑一輪連續寫入（同時進行）；"
                                   "也可以給多個 --port")));
}

void write_prepare(const QCommandLineParser &p, FlowJob &job)
{
    FlowArgs &args = job.args;
    const ChosenGroup chosen = chosen_group(p);
    const Plan plan = group_plan(chosen.options);
    const QString node = required(p, QStringLiteral("node"));
    QStringList keys;
    for (const PlanNode &n : plan)
        keys << n.key;
    auto it = std::find_if(plan.begin(), plan.end(), [&](const PlanNode &n) { return n.key == node; });
    if (it == plan.end())
        throw UsageError{QStringLiteral("這個情境沒有 %1 這一台（可用：%2）").arg(node, keys.join(QStringLiteral("、")))};
    args.params = it->params;
    for (const PlanNode &n : plan)
        if (n.key != node)
            args.others.emplace_back(n.name, n.params);
    args.force = p.isSet(QStringLiteral("force"));
    if (it->params.uspw == 1)
        args.password = pair_password(chosen.options.code);
    args.note = WriteNote{chosen.options.scenario, it->name, chosen.options.channel, chosen.options.code,
                          chosen.options.distance};
    if (chosen.file) {
        args.note->group_code = chosen.code();
        job.site = chosen.file->name;
    }
    job.flow = flow_for(FlowKind::write);
    const bool continuous = p.isSet(QStringLiteral("continuous"));
    if (p.isSet(QStringLiteral("count")) && !continuous)
        throw UsageError{QStringLiteral("--count 要配合 --continuous 使用")};
    if (job.ports.size() > 1 && !continuous)
        throw UsageError{QStringLiteral("多個 --port（或 --all-usb）要配合 --continuous 使用")};
    if (job.ports.size() > 1 && args.force)
        throw UsageError{QStringLiteral("--force 只能配合一個 --port 使用")};
    if (!continuous)
        return;
    if (p.isSet(QStringLiteral("count"))) {
        args.count = required_int(p, QStringLiteral("count"));
        if (*args.count < 1)
            throw UsageError{QStringLiteral("--count 需為 1 以上的整數")};
    }
    job.flow = flow_series();
    job.continuous = true;
    if (job.ports.isEmpty())
        job.ports = {args.port};
}

void write_print(const FlowJob &, const FlowResult &r)
{
    for (const QString &line : write_text(r))
        out(line);
}

// ---------------------------------------------------------------------------------------------
// baud

void baud_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("rate"), QStringLiteral("新鮑率：1200、2400、4800、9600、19200、38400、57600、115200"), QStringLiteral("BPS")));
}

void baud_prepare(const QCommandLineParser &p, FlowJob &job)
{
    const int rate = required_int(p, QStringLiteral("rate"));
    if (!baud_code(rate))
        throw UsageError{QStringLiteral("不支援的鮑率：%1").arg(rate)};
    job.args.baud = rate;
    job.flow = flow_for(FlowKind::baud);
}

void baud_print(const FlowJob &job, const FlowResult &r)
{
    const int rate = job.args.baud.value_or(0);
    out(r.unchanged.value_or(false)
            ? QStringLiteral("ℹ 這台本來就是 %1 bps，沒有變動。").arg(rate)
            : QStringLiteral("✅ 已改成 %1 bps（已用新速度重新連線確認）。記得你的設備也要設成 %1。").arg(rate));
}

// ---------------------------------------------------------------------------------------------
// id

void id_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("code"), QStringLiteral("新配對碼 1~80（改位址與網路 ID，連同加密狀態）"), QStringLiteral("N")));
    p.addOption(opt(QStringLiteral("encrypt"), QStringLiteral("配合 --code：開啟加密")));
    p.addOption(opt(QStringLiteral("no-encrypt"), QStringLiteral("配合 --code：關閉加密（預設）")));
    p.addOption(opt(QStringLiteral("addr"), QStringLiteral("直接指定位址（4 位 16 進位）"), QStringLiteral("HHHH")));
    p.addOption(opt(QStringLiteral("ntid"), QStringLiteral("直接指定網路 ID（2 位 16 進位）"), QStringLiteral("HH")));
}

void id_prepare(const QCommandLineParser &p, FlowJob &job)
{
    FlowArgs &args = job.args;
    const bool by_code = p.isSet(QStringLiteral("code"));
    const bool enc = p.isSet(QStringLiteral("encrypt"));
    const bool no_enc = p.isSet(QStringLiteral("no-encrypt"));
    if (enc && no_enc)
        throw UsageError{QStringLiteral("--encrypt 與 --no-encrypt 只能選一個")};
    if (by_code) {
        if (p.isSet(QStringLiteral("addr")) || p.isSet(QStringLiteral("ntid")))
            throw UsageError{QStringLiteral("--code 不能與 --addr／--ntid 一起用")};
        const int code = required_int(p, QStringLiteral("code"));
        args.addr = pair_addr(code);
        args.ntid = pair_ntid(code);
        args.encrypt = enc;
        if (enc)
            args.password = pair_password(code);
    } else {
        if (enc || no_enc)
            throw UsageError{QStringLiteral("--encrypt／--no-encrypt 要配合 --code 使用")};
        args.addr = hex_option(p, QStringLiteral("addr"));
        args.ntid = hex_option(p, QStringLiteral("ntid"));
        if (!args.addr && !args.ntid)
            throw UsageError{QStringLiteral("請至少填一項：--code，或 --addr／--ntid")};
        check_hex(args.addr, 4, QStringLiteral("位址需 4 位 16 進位（0-9 a-f）"));
        check_hex(args.ntid, 2, QStringLiteral("網路 ID 需 2 位 16 進位（0-9 a-f）"));
    }
    job.flow = flow_for(FlowKind::id);
}

void written_print(const FlowJob &, const FlowResult &)
{
    out(QStringLiteral("✅ 已寫入，已回讀確認"));
}

// ---------------------------------------------------------------------------------------------
// linktest

void linktest_command_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("port"), QStringLiteral("COM 埠名稱（如 COM3、ttyUSB0）或完整裝置路徑；每台模組的轉接器給一次"),
                    QStringLiteral("PORT")));
    add_linktest_options(p);
    p.addOption(opt(QStringLiteral("json"), QStringLiteral("每一對的結果以一個 JSON 物件輸出（一行一個）")));
    p.addOption(server_option(QStringLiteral("測試完成後，把這台電腦待上傳的安裝紀錄送到公司紀錄伺服器")));
}

int linktest_act(const QCommandLineParser &p)
{
    const LinkTestOptions o = linktest_options(p);
    const QString upload_to = server_choice(p);
    AbortEvent abort;
    InterruptWatch watch(abort);
    bool kept = true; // every pair's record reached the journal file
    const int code = run_linktest(o, p.isSet(QStringLiteral("json")),
                                  [&kept](JournalRecord r) { kept = keep_record(std::move(r)) && kept; }, watch, abort);
    send_to_server(upload_to, kept);
    return code;
}

// ---------------------------------------------------------------------------------------------
// journal and site

void journal_options(QCommandLineParser &p)
{
    p.addOption(opt(QStringLiteral("since"), QStringLiteral("從這一天起（含）"), QStringLiteral("YYYY-MM-DD")));
    p.addOption(opt(QStringLiteral("until"), QStringLiteral("到這一天為止（含）"), QStringLiteral("YYYY-MM-DD")));
    p.addOption(opt(QStringLiteral("site"), QStringLiteral("只列這個案場"), QStringLiteral("NAME")));
    // The help breaks its lines only at spaces: the keys with spaces between them, each whole.
    p.addOption(opt(QStringLiteral("outcome"), QStringLiteral("只列這種結果：") + outcome_keys().join(QStringLiteral(", ")),
                    QStringLiteral("KEY")));
    p.addOption(opt(QStringLiteral("csv"), QStringLiteral("以 CSV 輸出（UTF-8，含 BOM）")));
    p.addOption(opt(QStringLiteral("json"), QStringLiteral("以一個 JSON 陣列輸出（每筆紀錄一個物件）")));
    p.addOption(opt(QStringLiteral("report"), QStringLiteral("把安裝報告存成 PDF（每個案場、每台模組的最後狀態）"),
                    QStringLiteral("FILE.pdf")));
    p.addOption(opt(QStringLiteral("site-file"),
                    QStringLiteral("配合 --report：照這個案場檔列出每組預計與已確認的台數"), QStringLiteral("FILE.tavimor-site")));
    p.addOption(server_option(QStringLiteral("列公司紀錄伺服器上全公司的紀錄")));
    p.addOption(opt(QStringLiteral("local"), QStringLiteral("只列這台電腦的紀錄（即使設了 TAVIMOR_JOURNAL_SERVER）")));
}

void site_options(QCommandLineParser &p)
{
    add_plan_options(p);
    add_site_command_options(p);
}

int site_act(const QCommandLineParser &p)
{
    return run_site(p, p.positionalArguments().mid(1));
}

const Command COMMANDS[] = {
    {QStringLiteral("ports"), QStringLiteral("列出電腦上的 COM 埠（一行一個，USB 轉接線在前）"),
     QStringLiteral("列出電腦上的 COM 埠，一行一個，USB 轉接線在前，與精靈的清單相同；"
                    "加 --json 另附說明、製造商、VID/PID 與序號。"),
     ports_options, ports_act, nullptr, nullptr},
    {QStringLiteral("plan"), QStringLiteral("顯示一組情境每台要寫的參數（不接模組）"),
     QStringLiteral("顯示情境中每一台的名稱、用途與 13 個參數（不接模組、不顯示密碼）。"), plan_options, plan_act,
     nullptr, nullptr},
    {QStringLiteral("read"), QStringLiteral("讀出模組目前設定，白話說明加原始參數"),
     QStringLiteral("自動找出模組鮑率，讀出設定並用白話說明。"), nullptr, nullptr, read_prepare, readout_print},
    {QStringLiteral("write"), QStringLiteral("把情境中某一台的設定寫進模組"),
     QStringLiteral("把情境中 --node 那一台的設定寫進接著的模組，寫完重新連線回讀確認。"), write_options, nullptr,
     write_prepare, write_print, write_ports},
    {QStringLiteral("baud"), QStringLiteral("只改模組的鮑率（格式固定 8N1）"),
     QStringLiteral("只改模組與設備之間的鮑率，格式固定 8N1，寫完用新速度重新連線確認。"), baud_options, nullptr,
     baud_prepare, baud_print},
    {QStringLiteral("id"), QStringLiteral("只改模組的配對碼，或直接指定位址／網路 ID"),
     QStringLiteral("只改配對碼（連同加密狀態），或直接指定位址／網路 ID；其他設定不動。"), id_options, nullptr,
     id_prepare, written_print},
    {QStringLiteral("factory"), QStringLiteral("恢復預設值（台灣 920 MHz、9600/8N1）"),
     QStringLiteral("清掉所有設定並恢復預設值（台灣 920 MHz、9600/8N1），需加 --yes 確認。"), factory_options, nullptr,
     factory_prepare, readout_print},
    {QStringLiteral("linktest"), QStringLiteral("通訊測試：同一組的模組各接一個轉接器，互送測試封包，看彼此收不收得到"),
     QStringLiteral("通訊測試：讀出每個 --port 上的模組，確認是同一組後，該互通的每一對互送編號的測試封包，"
                    "再讀兩端的訊號強度；每對一行結果。只送測試封包，不改任何設定，測完每台都回到一般模式。"),
     linktest_command_options, linktest_act, nullptr, nullptr},
    {QStringLiteral("journal"), QStringLiteral("列出安裝紀錄（每次動作的結果），可篩選、輸出 CSV、JSON 或 PDF 報告"),
     QStringLiteral("列出安裝紀錄，新的在前；精靈與命令列的每次動作都記在同一份紀錄裡。"), journal_options, list_journal,
     nullptr, nullptr},
    {QStringLiteral("site"), QStringLiteral("建立（site new FILE）或查看（site show FILE）案場檔 .tavimor-site"),
     QStringLiteral("site new FILE：寫一個一組的案場檔（不含任何密碼）；site show FILE：列出案場檔的每一組與組別碼。"),
     site_options, site_act, nullptr, nullptr, nullptr, 2, QStringLiteral("site new|show FILE")},
};

QString usage()
{
    QString text = kUsageHead;
    for (const Command &c : COMMANDS)
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(10), c.brief);
    return text + kUsageTail;
}

const Command *command_named(const QString &name)
{
    for (const Command &c : COMMANDS)
        if (c.name == name)
            return &c;
    return nullptr;
}

// What run_flow leaves behind: result when the flow returned, failure when it threw.
struct Outcome {
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
};

// Runs one flow on `runner`, as the wizard does, with progress on standard error; Ctrl-C is its
// abort.
Outcome run_flow(Runner &runner, const Flow &flow, const FlowArgs &args, InterruptWatch &watch, AbortEvent &abort)
{
    Outcome o;
    Work work;
    work.name = QStringLiteral("flow");
    // Written on the flow's thread, read once the runner has seen it end.
    work.run = [&o, &flow, &args, &abort](const Outbox &) {
        try {
            o.result = flow.fn(args, [](const QString &line) { err(line); }, &abort);
        } catch (...) {
            o.failure = failure_of(std::current_exception());
        }
    };
    work.stop = [&abort] { abort.set(); };
    if (!runner.start(std::move(work)))
        return {std::nullopt, Failure{FailKind::failed, Changed::nothing, QStringLiteral("❌ 動作沒有開始。"), {}, {}, {}}};
    watch.wait_until([&runner](int ms) { return runner.wait(QStringLiteral("flow"), ms); });
    return o;
}

// A flow command once its options are checked: one run, its result or failure printed, its record
// kept, what waits sent to the company's server.
int run_once(const Command &c, const FlowJob &job, bool as_json, const QString &upload_to)
{
    AbortEvent abort;
    InterruptWatch watch(abort);
    Runner runner;
    // The adapter as it is now: it may be gone by the run's end.
    RunRecords records(job.flow.kind, job.args, adapter_of(job.args.port));
    records.set_site(job.site);
    const Outcome o = run_flow(runner, job.flow, job.args, watch, abort);
    bool kept = true; // the run's record reached the journal file
    int code = EXIT_OK;
    if (!o.result) {
        err(failure_text(*o.failure));
        if (o.failure->kind == FailKind::conflict)
            err(QStringLiteral("確定要改寫這一台，請加上 --force 再執行一次。"));
        if (as_json)
            out(json_text(failure_json(*o.failure)));
        kept = keep_record(records.ended(nullptr, &*o.failure));
        code = exit_code(*o.failure);
    } else {
        if (as_json)
            out(json_text(result_json(*o.result)));
        else
            c.print(job, *o.result);
        kept = keep_record(records.ended(&*o.result, nullptr));
    }
    send_to_server(upload_to, kept);
    return code;
}

// Continuous writing, on one port or several at once: every module's record goes to the journal
// writer the wizard uses, which never waits, and is waited for once at the end.
int run_continuous(const FlowJob &job, bool as_json, const QString &upload_to)
{
    AbortEvent abort;
    InterruptWatch watch(abort);
    Runner runner;
    JournalWriter journal(Journal::default_path(), nullptr, JournalWriter::Sending::none);
    std::atomic<int> added{0};
    int written = 0;
    QObject::connect(&journal, &JournalWriter::notice, [](const QString &line) { err(line); });
    QObject::connect(&journal, &JournalWriter::written, [&written] { ++written; });
    const int code = write_series(
        runner, job.args, job.ports, job.site, as_json,
        [&journal, &added](JournalRecord r) {
            ++added;
            journal.add(std::move(r));
        },
        watch, abort);
    const bool kept = finish_records(journal, added, written);
    send_to_server(upload_to, kept);
    return code;
}

// A flow command: its options checked into its job (UsageError, ValueError), then run.
int run_flow_command(const Command &c, const QCommandLineParser &p)
{
    FlowJob job;
    QString upload_to; // the company's server, where the run's records go after the journal
    try {
        job.ports = c.ports ? c.ports(p) : QStringList{};
        job.args.port = job.ports.isEmpty() ? required(p, QStringLiteral("port")) : job.ports.first();
        upload_to = server_choice(p);
        job.args.state = std::make_shared<PortState>(); // this run's: nothing is known of the port before it
        c.prepare(p, job);
    } catch (const UsageError &e) {
        err(e.message);
        return EXIT_USAGE;
    } catch (const ValueError &e) {
        err(e.message());
        return EXIT_USAGE;
    }
    const bool as_json = p.isSet(QStringLiteral("json"));
    return job.continuous ? run_continuous(job, as_json, upload_to) : run_once(c, job, as_json, upload_to);
}

} // namespace

// The one place a failure becomes an exit status.
int exit_code(const Failure &f)
{
    // There is no default case, so a compiler can warn when a FailKind is added without a status;
    // the return after the switch covers any value outside the listed ones.
    switch (f.kind) {
    case FailKind::aborted: return EXIT_INTERRUPTED;
    case FailKind::conflict: return EXIT_CONFLICT;
    case FailKind::failed: return EXIT_FAILED;
    }
    return EXIT_FAILED;
}

// Throws for an option that is absent and also for one given blank, so --port " " counts as
// missing. The returned text is trimmed and never empty.
QString required(const QCommandLineParser &p, const QString &name)
{
    if (!p.isSet(name) || p.value(name).trimmed().isEmpty())
        throw UsageError{QStringLiteral("缺少選項 --%1").arg(name)};
    return p.value(name).trimmed();
}

int required_int(const QCommandLineParser &p, const QString &name)
{
    const QString text = required(p, name);
    bool ok = false;
    // toInt has to consume the whole text as a base 10 int: "12" passes, while "12a", "1.5" and a
    // number too large for int clear ok and throw. Ranges are left to the callers.
    const int v = text.toInt(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("選項 --%1 需為整數：%2").arg(name, text)};
    return v;
}

Plan build_plan(const QString &scenario, int channel, int code, const QString &distance, int relays, bool encrypt)
{
    return group_plan(group_options(scenario, channel, code, distance, encrypt, relays));
}

int run(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(usage());
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("顯示說明"));
    p.addOption(help);
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("顯示版本"));
    p.addOption(version);
    QStringList names;
    for (const Command &c : COMMANDS)
        names << c.name;
    p.addPositionalArgument(QStringLiteral("指令"), names.join(QStringLiteral("、")));
    p.parse(arguments);
    if (p.isSet(version)) {
        out(QStringLiteral("tavimor-cli %1%2").arg(QLatin1String(APP_VERSION), settings_mark()));
        return EXIT_OK;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty()) {
        if (p.isSet(help)) {
            out(usage());
            return EXIT_OK;
        }
        err(usage());
        return EXIT_USAGE;
    }
    const QString name = positional.first();
    const Command *cmd = command_named(name);
    if (!cmd) {
        err(QStringLiteral("未知指令：%1\n\n%2").arg(name, usage()));
        return EXIT_USAGE;
    }

    p.clearPositionalArguments();
    p.setApplicationDescription(cmd->summary);
    p.addPositionalArgument(name, QStringLiteral("指令名稱"), cmd->syntax.isEmpty() ? name : cmd->syntax);
    const bool runs_flow = cmd->prepare != nullptr;
    if (runs_flow)
        p.addOption(opt(QStringLiteral("port"), QStringLiteral("COM 埠名稱（如 COM3、ttyUSB0）或完整裝置路徑"), QStringLiteral("PORT")));
    if (cmd->options)
        cmd->options(p);
    if (runs_flow) {
        p.addOption(opt(QStringLiteral("json"), QStringLiteral("結果以一個 JSON 物件輸出")));
        p.addOption(server_option(QStringLiteral("動作完成後，把這台電腦待上傳的安裝紀錄送到公司紀錄伺服器")));
    }

    if (!p.parse(arguments)) {
        err(p.errorText());
        return EXIT_USAGE;
    }
    if (p.isSet(help)) {
        out(localized_help(p.helpText(), name));
        return EXIT_OK;
    }
    if (p.positionalArguments().size() > 1 + cmd->words) {
        err(QStringLiteral("多餘的參數：%1").arg(p.positionalArguments().mid(1).join(QLatin1Char(' '))));
        return EXIT_USAGE;
    }
    if (runs_flow)
        return run_flow_command(*cmd, p);
    try {
        return cmd->act(p);
    } catch (const UsageError &e) {
        err(e.message);
        return EXIT_USAGE;
    } catch (const ValueError &e) {
        err(e.message());
        return EXIT_USAGE;
    }
}

} // namespace tavimor::cli
