#include "cli_series.h"

#include "cli.h"
#include "cli_interrupt.h"
#include "continuous.h"
#include "port_runs.h"
#include "port_state.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <vector>

namespace tavimor::cli {

namespace {

// The worse of two exit statuses: an interrupt, then a conflict, then a failure.
int worse(int a, int b)
{
    for (int code : {int(EXIT_INTERRUPTED), int(EXIT_CONFLICT), int(EXIT_FAILED)})
        if (a == code || b == code)
            return code;
    return EXIT_OK;
}

} // namespace

int write_series(Runner &runner, const FlowArgs &base, const QStringList &ports, const QString &site, bool as_json,
                 const std::function<void(JournalRecord)> &keep, InterruptWatch &watch, AbortEvent &abort)
{
    const bool several = ports.size() > 1;
    const auto with_port = [several](const QString &port, const QString &text) {
        return several ? port_lines(port, text) : text;
    };
    PortStates states; // one per port, one password cache for all
    std::vector<int> counted(size_t(ports.size()), 0);
    std::vector<std::unique_ptr<RunRecords>> records;
    std::vector<PortRun> runs;
    for (int i = 0; i < ports.size(); ++i) {
        PortRun run;
        run.args = base;
        run.args.port = ports[i];
        run.args.state = states.of(ports[i]);
        // The adapter as it is now: it may be gone by the run's end.
        records.push_back(std::make_unique<RunRecords>(FlowKind::write, run.args, adapter_of(ports[i])));
        records.back()->set_site(site);
        const QString port = ports[i];
        const RunRecords *rec = records.back().get();
        int *count = &counted[size_t(i)];
        run.progress = [with_port, port](const QString &line) { err(with_port(port, line)); };
        run.args.on_series = [=](const SeriesEvent &e) {
            if (e.step != SeriesStep::done && e.step != SeriesStep::held && e.step != SeriesStep::failed)
                return;
            *count = e.count;
            if (as_json) {
                QJsonObject o = series_json(e);
                o.insert(QStringLiteral("port"), port);
                out(json_text(o));
            } else {
                out(with_port(port, series_line(e)));
            }
            if (std::optional<JournalRecord> module = rec->module(e))
                keep(std::move(*module));
        };
        runs.push_back(std::move(run));
    }

    PortRuns all(runner, flow_series(), std::move(runs), &abort);
    if (const Started started = all.start(); !started) {
        err(QStringLiteral("❌ 連續寫入沒有開始（同一個埠已經在寫入中）。"));
        return EXIT_FAILED;
    }
    // What the journal writer posts here (its notices) is heard while the runs go on.
    watch.wait_until([&all](int ms) {
        QCoreApplication::sendPostedEvents();
        return all.wait_for(ms);
    });

    // Every module has had its line and its record; what ended each run goes to standard error.
    int code = EXIT_OK;
    int total = 0;
    for (size_t i = 0; i < all.ends().size(); ++i) {
        const PortRunEnd &end = all.ends()[i];
        total += counted[i];
        err(with_port(end.port, series_ended_text(end.failure ? &*end.failure : nullptr, counted[i])));
        if (!end.failure)
            continue;
        err(with_port(end.port, failure_text(*end.failure)));
        if (end.failure->kind == FailKind::conflict)
            err(with_port(end.port, several ? QStringLiteral("確定要改寫這一台，請只給這一個 --port 並加上 --force 再執行一次（只對接著的第一台有效）。")
                                            : QStringLiteral("確定要改寫這一台，請加上 --force 再執行一次（只對接著的第一台有效）。")));
        code = worse(code, exit_code(*end.failure));
    }
    if (several)
        err(QStringLiteral("⏹ %1 個轉接器共完成 %2 台").arg(ports.size()).arg(total));
    return code;
}

} // namespace tavimor::cli
