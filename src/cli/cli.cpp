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
#include "port_list.h"
#include "journal.h"
#include "journal_server.h"
#include "serial_port.h"
#include "value_error.h"
#include "version.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace tavimor::cli {

namespace {

const QString kUsage = QStringLiteral(
    "用法：tavimor-cli <指令> [選項]\n"
    "\n"
    "指令：\n"
    "  ports     列出電腦上的 COM 埠（一行一個，USB 轉接線在前）\n"
    "  plan      顯示一組情境每台要寫的參數（不接模組）\n"
    "  read      讀出模組目前設定，白話說明加原始參數\n"
    "  write     把情境中某一台的設定寫進模組\n"
    "  baud      只改模組的鮑率（格式固定 8N1）\n"
    "  id        只改模組的配對碼，或直接指定位址／網路 ID\n"
    "  factory   恢復預設值（台灣 920 MHz、9600/8N1）\n"
    "  linktest  通訊測試：同一組的模組各接一個轉接器，互送測試封包，看彼此收不收得到\n"
    "  journal   列出安裝紀錄（每次動作的結果），可篩選、輸出 CSV、JSON 或 PDF 報告\n"
    "  site      建立（site new FILE）或查看（site show FILE）案場檔 .tavimor-site\n"
    "\n"
    "每個指令的選項：tavimor-cli <指令> --help\n"
    "版本：tavimor-cli --version\n"
    "結束碼：0 成功；1 動作失敗；2 選項錯誤；3 這台已是同組的別台或別組的模組（確定要改寫請加 --force）；130 已中斷（Ctrl-C）");

struct Command {
    QString name;
    QString summary;
};

const QList<Command> kCommands = {
    {QStringLiteral("ports"), QStringLiteral("列出電腦上的 COM 埠，一行一個，USB 轉接線在前，與精靈的清單相同；"
                                             "加 --json 另附說明、製造商、VID/PID 與序號。")},
    {QStringLiteral("plan"), QStringLiteral("顯示情境中每一台的名稱、用途與 13 個參數（不接模組、不顯示密碼）。")},
    {QStringLiteral("read"), QStringLiteral("自動找出模組鮑率，讀出設定並用白話說明。")},
    {QStringLiteral("write"), QStringLiteral("把情境中 --node 那一台的設定寫進接著的模組，寫完重新連線回讀確認。")},
    {QStringLiteral("baud"), QStringLiteral("只改模組與設備之間的鮑率，格式固定 8N1，寫完用新速度重新連線確認。")},
    {QStringLiteral("id"), QStringLiteral("只改配對碼（連同加密狀態），或直接指定位址／網路 ID；其他設定不動。")},
    {QStringLiteral("factory"), QStringLiteral("清掉所有設定並恢復預設值（台灣 920 MHz、9600/8N1），需加 --yes 確認。")},
    {QStringLiteral("linktest"), QStringLiteral("通訊測試：讀出每個 --port 上的模組，確認是同一組後，該互通的每一對互送編號的測試封包，"
                                                "再讀兩端的訊號強度；每對一行結果。只送測試封包，不改任何設定，測完每台都回到一般模式。")},
    {QStringLiteral("journal"), QStringLiteral("列出安裝紀錄，新的在前；精靈與命令列的每次動作都記在同一份紀錄裡。")},
    {QStringLiteral("site"), QStringLiteral("site new FILE：寫一個一組的案場檔（不含任何密碼）；site show FILE：列出案場檔的每一組與組別碼。")},
};

QCommandLineOption opt(const QString &name, const QString &desc, const QString &value = {})
{
    return value.isEmpty() ? QCommandLineOption(name, desc) : QCommandLineOption(name, desc, value);
}

struct Outcome {
    std::optional<FlowResult> result;
    std::optional<Failure> failure;
};

// Runs one flow on a worker thread, as the wizard does, with progress on standard error.
Outcome run_flow(const Flow &flow, const FlowArgs &args, InterruptWatch &watch, AbortEvent &abort)
{
    Outcome o;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            o.result = flow.fn(args, [](const QString &line) { err(line); }, &abort);
        } catch (...) {
            o.failure = failure_of(std::current_exception());
        }
    }));
    worker->start();
    watch.wait_for(*worker);
    return o;
}

void check_hex(const std::optional<QString> &value, int digits, const QString &message)
{
    static const QRegularExpression four(QStringLiteral("^[0-9a-f]{4}$"));
    static const QRegularExpression two(QStringLiteral("^[0-9a-f]{2}$"));
    if (value && !(digits == 4 ? four : two).match(*value).hasMatch())
        throw UsageError{message};
}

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
    const int eol = text.indexOf(QLatin1Char('\n'));
    text.replace(0, eol, QStringLiteral("用法：tavimor-cli %1 [選項]").arg(cmd));
    text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\n選項：\n"));
    text.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\n參數：\n"));
    return text;
}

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
    } else {
        QString notice;
        const auto journal = Journal::open(Journal::default_path(), &notice);
        if (!notice.isEmpty())
            err(notice);
        records = journal->records(f);
    }
    std::vector<SiteFile> plans;
    if (p.isSet(QStringLiteral("site-file"))) {
        if (!report)
            throw UsageError{QStringLiteral("--site-file 要配合 --report 使用")};
        plans.push_back(read_site_file(p.value(QStringLiteral("site-file"))));
    }
    if (report)
        return write_report(p.value(QStringLiteral("report")), records, f, &out, &err, plans) == 0 ? EXIT_OK : EXIT_FAILED;
    if (csv) {
        const QByteArray bytes = records_csv(records);
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    } else if (json) {
        QJsonArray all;
        for (const JournalRecord &r : records)
            all.append(record_json(r));
        out(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
    } else {
        for (const JournalRecord &r : records) {
            QString line = QStringLiteral("%1　%2　%3").arg(r.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                          r.site.isEmpty() ? QStringLiteral("—") : r.site,
                                                          record_role(r));
            if (r.channel)
                line += QStringLiteral("　頻道 %1").arg(*r.channel);
            if (r.code)
                line += QStringLiteral("　配對碼 %1").arg(*r.code);
            line += QStringLiteral("　") + outcome_text(r.outcome);
            if (!r.installer.isEmpty())
                line += QStringLiteral("　%1").arg(r.installer);
            out(line);
        }
    }
    return EXIT_OK;
}

// Every flow the command line runs is kept in the same journal as the wizard's, after its result
// is printed. The wait for the journal is bounded and Ctrl-C ends it; a record not written by
// then waits in the side file. A journal that cannot be written costs one line on standard
// error; the exit status stays the flow's.
// `on_worker`: kept from the flow's own thread (continuous writing, one record per module), where
// the main thread already turns Ctrl-C into the abort flag; the wait is bounded all the same.
// Returns whether the record reached the journal file (not only its side file).
bool keep_record(JournalRecord rec, bool on_worker = false)
{
    RecordKeeping keeping(std::move(rec), Journal::default_path(), &err);
    if (on_worker) {
        keeping.thread().wait(RECORD_WAIT_MS);
    } else {
        AbortEvent stop; // its own: a flow ended by Ctrl-C still has its record waited for
        InterruptWatch(stop).wait_at_most(keeping.thread(), RECORD_WAIT_MS);
    }
    keeping.finish();
    return keeping.written();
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
    InterruptWatch(stop).wait_at_most(upload.thread(), SERVER_WAIT_MS);
    err(upload.finish(kept, stop.is_set()));
}

} // namespace

int exit_code(const Failure &f)
{
    switch (f.kind) {
    case FailKind::aborted: return EXIT_INTERRUPTED;
    case FailKind::conflict: return EXIT_CONFLICT;
    case FailKind::failed: return EXIT_FAILED;
    }
    return EXIT_FAILED;
}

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
    p.setApplicationDescription(kUsage);
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("顯示說明"));
    p.addOption(help);
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("顯示版本"));
    p.addOption(version);
    p.addPositionalArgument(QStringLiteral("指令"), QStringLiteral("ports、plan、read、write、baud、id、factory、linktest、journal、site"));
    p.parse(arguments);
    if (p.isSet(version)) {
        out(QStringLiteral("tavimor-cli %1%2").arg(QLatin1String(APP_VERSION), settings_mark()));
        return EXIT_OK;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty()) {
        if (p.isSet(help)) {
            out(kUsage);
            return EXIT_OK;
        }
        err(kUsage);
        return EXIT_USAGE;
    }
    const QString cmd = positional.first();
    auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command &c) { return c.name == cmd; });
    if (found == kCommands.end()) {
        err(QStringLiteral("未知指令：%1\n\n%2").arg(cmd, kUsage));
        return EXIT_USAGE;
    }

    p.clearPositionalArguments();
    p.setApplicationDescription(found->summary);
    p.addPositionalArgument(cmd, QStringLiteral("指令名稱"), cmd);
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("結果以一個 JSON 物件輸出"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("COM 埠名稱（如 COM3、ttyUSB0）或完整裝置路徑"), QStringLiteral("PORT"));
    if (cmd == QLatin1String("ports")) {
        p.addOption(json);
    } else if (cmd == QLatin1String("plan")) {
        add_plan_options(p);
        add_site_choice(p);
        p.addOption(json);
    } else if (cmd == QLatin1String("read")) {
        p.addOptions({port, json});
    } else if (cmd == QLatin1String("write")) {
        p.addOption(port);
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
        p.addOption(json);
    } else if (cmd == QLatin1String("baud")) {
        p.addOption(port);
        p.addOption(opt(QStringLiteral("rate"), QStringLiteral("新鮑率：1200、2400、4800、9600、19200、38400、57600、115200"), QStringLiteral("BPS")));
        p.addOption(json);
    } else if (cmd == QLatin1String("id")) {
        p.addOption(port);
        p.addOption(opt(QStringLiteral("code"), QStringLiteral("新配對碼 1~80（改位址與網路 ID，連同加密狀態）"), QStringLiteral("N")));
        p.addOption(opt(QStringLiteral("encrypt"), QStringLiteral("配合 --code：開啟加密")));
        p.addOption(opt(QStringLiteral("no-encrypt"), QStringLiteral("配合 --code：關閉加密（預設）")));
        p.addOption(opt(QStringLiteral("addr"), QStringLiteral("直接指定位址（4 位 16 進位）"), QStringLiteral("HHHH")));
        p.addOption(opt(QStringLiteral("ntid"), QStringLiteral("直接指定網路 ID（2 位 16 進位）"), QStringLiteral("HH")));
        p.addOption(json);
    } else if (cmd == QLatin1String("factory")) {
        p.addOption(port);
        p.addOption(opt(QStringLiteral("yes"), QStringLiteral("確認要清掉所有設定")));
        p.addOption(json);
    } else if (cmd == QLatin1String("linktest")) {
        p.addOption(port);
        add_linktest_options(p);
        p.addOption(opt(QStringLiteral("json"), QStringLiteral("每一對的結果以一個 JSON 物件輸出（一行一個）")));
    } else if (cmd == QLatin1String("journal")) {
        p.addOption(opt(QStringLiteral("since"), QStringLiteral("從這一天起（含）"), QStringLiteral("YYYY-MM-DD")));
        p.addOption(opt(QStringLiteral("until"), QStringLiteral("到這一天為止（含）"), QStringLiteral("YYYY-MM-DD")));
        p.addOption(opt(QStringLiteral("site"), QStringLiteral("只列這個案場"), QStringLiteral("NAME")));
        p.addOption(opt(QStringLiteral("outcome"), QStringLiteral("只列這種結果：") + outcome_keys().join(QStringLiteral("、")),
                        QStringLiteral("KEY")));
        p.addOption(opt(QStringLiteral("csv"), QStringLiteral("以 CSV 輸出（UTF-8，含 BOM）")));
        p.addOption(opt(QStringLiteral("json"), QStringLiteral("以一個 JSON 陣列輸出（每筆紀錄一個物件）")));
        p.addOption(opt(QStringLiteral("report"), QStringLiteral("把安裝報告存成 PDF（每個案場、每台模組的最後狀態）"),
                        QStringLiteral("FILE.pdf")));
        p.addOption(opt(QStringLiteral("site-file"),
                        QStringLiteral("配合 --report：照這個案場檔列出每組預計與已確認的台數"), QStringLiteral("FILE.tavimor-site")));
        p.addOption(server_option(QStringLiteral("列公司紀錄伺服器上全公司的紀錄")));
        p.addOption(opt(QStringLiteral("local"), QStringLiteral("只列這台電腦的紀錄（即使設了 TAVIMOR_JOURNAL_SERVER）")));
    } else if (cmd == QLatin1String("site")) {
        p.clearPositionalArguments();
        p.addPositionalArgument(cmd, QStringLiteral("指令名稱"), QStringLiteral("site new|show FILE"));
        add_plan_options(p);
        add_site_command_options(p);
    }

    const bool runs_flow = QStringList{QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("baud"),
                                       QStringLiteral("id"), QStringLiteral("factory"), QStringLiteral("linktest")}
                               .contains(cmd);
    if (runs_flow)
        p.addOption(server_option(QStringLiteral("動作完成後，把這台電腦待上傳的安裝紀錄送到公司紀錄伺服器")));

    if (!p.parse(arguments)) {
        err(p.errorText());
        return EXIT_USAGE;
    }
    if (p.isSet(help)) {
        out(localized_help(p.helpText(), cmd));
        return EXIT_OK;
    }
    if (p.positionalArguments().size() > (cmd == QLatin1String("site") ? 3 : 1)) {
        err(QStringLiteral("多餘的參數：%1").arg(p.positionalArguments().mid(1).join(QLatin1Char(' '))));
        return EXIT_USAGE;
    }

    AbortEvent abort;
    std::optional<InterruptWatch> watch;
    Flow flow{FlowKind::read, {}};
    FlowArgs args;
    bool continuous = false;
    QStringList ports; // continuous writing: one run per port, all at once
    QString site; // a write from a site file is kept on the file's site
    QString upload_to; // the company's server, where the run's records go after the journal
    try {
        if (cmd == QLatin1String("ports")) {
            const QList<PortInfo> ports = list_port_infos();
            if (p.isSet(json)) {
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
        if (cmd == QLatin1String("journal"))
            return list_journal(p);
        if (cmd == QLatin1String("site"))
            return run_site(p, p.positionalArguments().mid(1));
        if (cmd == QLatin1String("plan")) {
            const ChosenGroup chosen = chosen_group(p);
            const Plan plan = group_plan(chosen.options);
            if (p.isSet(json)) {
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
        if (cmd == QLatin1String("linktest")) {
            const LinkTestOptions o = linktest_options(p);
            const QString upload = server_choice(p);
            watch.emplace(abort);
            bool kept = true; // every pair's record reached the journal file
            const int code = run_linktest(o, p.isSet(json), [&kept](JournalRecord r) { kept = keep_record(std::move(r)) && kept; },
                                          *watch, abort);
            send_to_server(upload, kept);
            return code;
        }
        if (cmd == QLatin1String("write"))
            ports = write_ports(p);
        args.port = ports.isEmpty() ? required(p, QStringLiteral("port")) : ports.first();
        upload_to = server_choice(p);
        args.state = std::make_shared<PortState>(); // this run's: nothing is known of the port before it
        if (cmd == QLatin1String("read")) {
            flow = flow_for(FlowKind::read);
        } else if (cmd == QLatin1String("write")) {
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
                site = chosen.file->name;
            }
            flow = flow_for(FlowKind::write);
            if (p.isSet(QStringLiteral("count")) && !p.isSet(QStringLiteral("continuous")))
                throw UsageError{QStringLiteral("--count 要配合 --continuous 使用")};
            if (ports.size() > 1 && !p.isSet(QStringLiteral("continuous")))
                throw UsageError{QStringLiteral("多個 --port（或 --all-usb）要配合 --continuous 使用")};
            if (ports.size() > 1 && args.force)
                throw UsageError{QStringLiteral("--force 只能配合一個 --port 使用")};
            if (p.isSet(QStringLiteral("continuous"))) {
                if (p.isSet(QStringLiteral("count"))) {
                    args.count = required_int(p, QStringLiteral("count"));
                    if (*args.count < 1)
                        throw UsageError{QStringLiteral("--count 需為 1 以上的整數")};
                }
                flow = flow_series();
                continuous = true;
            }
        } else if (cmd == QLatin1String("baud")) {
            const int rate = required_int(p, QStringLiteral("rate"));
            if (!baud_code(rate))
                throw UsageError{QStringLiteral("不支援的鮑率：%1").arg(rate)};
            args.baud = rate;
            flow = flow_for(FlowKind::baud);
        } else if (cmd == QLatin1String("id")) {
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
            flow = flow_for(FlowKind::id);
        } else if (cmd == QLatin1String("factory")) {
            if (!p.isSet(QStringLiteral("yes")))
                throw UsageError{QStringLiteral("恢復預設值會清掉這台所有設定；確定要做請加上 --yes")};
            flow = flow_for(FlowKind::factory);
        }
    } catch (const UsageError &e) {
        err(e.message);
        return EXIT_USAGE;
    } catch (const ValueError &e) {
        err(e.message());
        return EXIT_USAGE;
    }

    watch.emplace(abort);
    if (continuous) {
        bool kept = true; // every module's record reached the journal file
        const int code = write_series(args, ports, site, p.isSet(json),
                                      [&kept](JournalRecord r) { kept = keep_record(std::move(r), true) && kept; },
                                      *watch, abort);
        send_to_server(upload_to, kept);
        return code;
    }
    // The adapter as it is now: it may be gone by the run's end.
    RunRecords records(flow.kind, args, adapter_of(args.port));
    records.set_site(site);
    bool kept = true; // the run's record reached the journal file
    const Outcome o = run_flow(flow, args, *watch, abort);
    const int code = [&]() -> int {
        if (!o.result) {
            err(o.failure->message);
            if (o.failure->kind == FailKind::conflict)
                err(QStringLiteral("確定要改寫這一台，請加上 --force 再執行一次。"));
            if (p.isSet(json))
                out(json_text(failure_json(*o.failure)));
            kept = keep_record(records.ended(nullptr, &*o.failure));
            return exit_code(*o.failure);
        }
        const FlowResult &r = *o.result;
        if (p.isSet(json)) {
            out(json_text(result_json(r)));
        } else if (cmd == QLatin1String("read") || cmd == QLatin1String("factory")) {
            for (const QString &line : readout_text(r.readout.value_or(ModuleParams{})))
                out(line);
        } else if (cmd == QLatin1String("baud")) {
            out(r.unchanged.value_or(false)
                    ? QStringLiteral("ℹ 這台本來就是 %1 bps，沒有變動。").arg(*args.baud)
                    : QStringLiteral("✅ 已改成 %1 bps（已用新速度重新連線確認）。記得你的設備也要設成 %1。").arg(*args.baud));
        } else if (cmd == QLatin1String("write")) {
            for (const QString &line : write_text(r))
                out(line);
        } else {
            out(QStringLiteral("✅ 已寫入，已回讀確認"));
        }
        kept = keep_record(records.ended(&*o.result, nullptr));
        return EXIT_OK;
    }();
    send_to_server(upload_to, kept);
    return code;
}

} // namespace tavimor::cli
