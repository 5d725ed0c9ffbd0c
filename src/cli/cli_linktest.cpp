#include "cli_linktest.h"

#include "cli.h"
#include "cli_interrupt.h"
#include "cli_print.h"
#include "errors.h"
#include "port_state.h"

#include <QJsonArray>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

namespace tavimor::cli {

namespace {

QJsonValue opt_json(const std::optional<int> &v) { return v ? QJsonValue(*v) : QJsonValue(); }

QJsonObject end_json(const LinkEnd &e, const std::optional<int> &rssi)
{
    return QJsonObject{{QStringLiteral("port"), e.port},
                       {QStringLiteral("role"), e.role},
                       {QStringLiteral("rssi"), opt_json(rssi)}};
}

} // namespace

void add_linktest_options(QCommandLineParser &p)
{
    p.addOption(QCommandLineOption(QStringLiteral("frames"),
                                   QStringLiteral("每個方向送幾個測試封包（1~%1，預設 %2）").arg(LINK_FRAMES_MAX).arg(LINK_FRAMES),
                                   QStringLiteral("N")));
}

LinkTestOptions linktest_options(const QCommandLineParser &p)
{
    LinkTestOptions o;
    for (const QString &given : p.values(QStringLiteral("port"))) {
        const QString port = given.trimmed();
        if (port.isEmpty())
            throw UsageError{QStringLiteral("缺少選項 --port")};
        if (o.ports.contains(port))
            throw UsageError{QStringLiteral("同一個埠給了兩次：%1").arg(port)};
        o.ports << port;
    }
    if (o.ports.size() < 2)
        throw UsageError{QStringLiteral("通訊測試至少要兩個 --port（各接一台同一組的模組）")};
    if (p.isSet(QStringLiteral("frames"))) {
        o.frames = required_int(p, QStringLiteral("frames"));
        if (o.frames < 1 || o.frames > LINK_FRAMES_MAX)
            throw UsageError{QStringLiteral("--frames 需在 1~%1").arg(LINK_FRAMES_MAX)};
    }
    return o;
}

QJsonObject link_pair_json(const LinkTestResult &r, const LinkPairRun &pair)
{
    const LinkFacts f = r.facts(pair);
    QJsonObject o{
        {QStringLiteral("a"), end_json(r.ends[static_cast<size_t>(pair.a)], pair.rssi_a)},
        {QStringLiteral("b"), end_json(r.ends[static_cast<size_t>(pair.b)], pair.rssi_b)},
        {QStringLiteral("frames"), r.frames},
        {QStringLiteral("sent_ab"), f.sent_ab},
        {QStringLiteral("got_ab"), f.got_ab},
        {QStringLiteral("sent_ba"), f.sent_ba},
        {QStringLiteral("got_ba"), f.got_ba},
        {QStringLiteral("round_trip_ms"),
         f.round_trip ? QJsonValue(static_cast<int>(std::lround(*f.round_trip * 1000.0))) : QJsonValue()},
        {QStringLiteral("ok"), f.ok()},
        {QStringLiteral("verdict"), link_verdict(f)},
    };
    if (const QString stop = link_stop_key(pair.stop); !stop.isEmpty())
        o.insert(QStringLiteral("stop"), stop);
    if (const QStringList checks = link_checks(f); !checks.isEmpty())
        o.insert(QStringLiteral("checks"), QJsonArray::fromStringList(checks));
    return o;
}

QJsonObject link_problems_json(const LinkTestResult &r)
{
    return QJsonObject{{QStringLiteral("group"), false}, {QStringLiteral("problems"), QJsonArray::fromStringList(r.problems)}};
}

int run_linktest(const LinkTestOptions &o, bool as_json, const std::function<void(JournalRecord)> &keep,
                 InterruptWatch &watch, AbortEvent &abort)
{
    // This run's: nothing is known of the ports before it. The adapters as they are now: they may
    // be gone by the end.
    std::vector<std::unique_ptr<PortState>> states;
    std::vector<LinkPort> ports;
    std::map<QString, AdapterInfo> adapters;
    for (const QString &port : o.ports) {
        states.push_back(std::make_unique<PortState>());
        ports.push_back({port, states.back().get()});
        adapters[port] = adapter_of(port);
    }
    std::optional<LinkTestResult> result;
    std::optional<Failure> failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            result = flow_link_test(ports, o.frames, {}, [](const QString &line) { err(line); }, &abort);
        } catch (...) {
            failure = failure_of(std::current_exception());
        }
    }));
    worker->start();
    watch.wait_for(*worker);
    if (!result) {
        err(failure->message);
        if (as_json)
            out(json_text(failure_json(*failure)));
        return exit_code(*failure);
    }
    const LinkTestResult &r = *result;
    if (r.aborted && r.pairs.empty())
        return EXIT_INTERRUPTED; // while the modules were read: nothing was sent
    if (!r.group) {
        if (as_json)
            out(json_text(link_problems_json(r)));
        return EXIT_FAILED; // named on standard error as the test went
    }
    for (const LinkPairRun &pair : r.pairs) {
        const LinkFacts f = r.facts(pair);
        if (as_json) {
            out(json_text(link_pair_json(r, pair)));
            continue;
        }
        out(link_verdict(f));
        if (const QString rt = round_trip_text(f); !rt.isEmpty())
            err(QStringLiteral("  ") + rt);
        for (const QString &check : link_check_lines(f))
            err(QStringLiteral("  ") + check);
    }
    for (JournalRecord &rec : link_records(r, [&adapters](const QString &port) { return adapters[port]; }))
        keep(std::move(rec));
    if (r.aborted)
        return EXIT_INTERRUPTED;
    return r.passed() ? EXIT_OK : EXIT_FAILED;
}

} // namespace tavimor::cli
