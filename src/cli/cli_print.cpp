#include "cli_print.h"

#include "membership.h"
#include "readout.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace tavimor::cli {

namespace {

void print_line(FILE *stream, const QString &text)
{
    // One write a line: lines of runs on several ports never run into each other.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void prepare_output()
{
#ifdef _WIN32
    // The C library would turn every line feed into CR LF; the lines stay as they are written, so
    // that a script reads the same bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
#endif
}

void out(const QString &text) { print_line(stdout, text); }
void err(const QString &text) { print_line(stderr, text); }

QString json_text(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

QString port_lines(const QString &port, const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(port + QStringLiteral("："));
    return lines.join(QLatin1Char('\n'));
}

QString failure_text(const Failure &f)
{
    if (!f.question)
        return f.message;
    return f.question->detail.isEmpty() ? f.question->ask : f.question->ask + QLatin1Char('\n') + f.question->detail;
}

QJsonObject params_json(const ModuleParams &p)
{
    QJsonObject o;
    // WRIT_ORDER decides which keys can appear, not their order in the output: QJsonObject keeps
    // its keys sorted by name.
    for (Key k : WRIT_ORDER) {
        // A text key without a value is skipped here; it is not tried as a number.
        if (is_text_key(k)) {
            if (auto v = p.text(k))
                o.insert(key_name(k), *v);
        } else if (auto v = p.num(k)) {
            o.insert(key_name(k), *v);
        }
    }
    if (p.rssi)
        o.insert(QStringLiteral("rssi"), *p.rssi);
    return o;
}

QJsonObject result_json(const FlowResult &r)
{
    QJsonObject o = r.readout ? params_json(*r.readout) : QJsonObject{};
    if (r.verified)
        o.insert(QStringLiteral("verified"), *r.verified);
    if (r.unchanged)
        o.insert(QStringLiteral("unchanged"), *r.unchanged);
    if (r.baud)
        o.insert(QStringLiteral("baud"), *r.baud);
    if (r.uamf)
        o.insert(QStringLiteral("uamf"), *r.uamf);
    if (r.replaced)
        o.insert(QStringLiteral("replaced"), *r.replaced);
    if (r.already_held)
        o.insert(QStringLiteral("already_held"), *r.already_held);
    return o;
}

QJsonObject series_json(const SeriesEvent &e)
{
    // A failure takes precedence over a result. An event with neither starts from a default
    // FlowResult, so the step and count below are still reported.
    QJsonObject o = e.failure ? failure_json(*e.failure) : result_json(e.result.value_or(FlowResult{}));
    // Indexed by the numeric value of SeriesStep: the order must match the enum, and a new step
    // needs an entry here or the lookup reads past the end.
    static const char *const STEPS[] = {"waiting", "arrived", "writing", "done", "held", "failed", "gone"};
    o.insert(QStringLiteral("step"), QLatin1String(STEPS[static_cast<int>(e.step)]));
    o.insert(QStringLiteral("count"), e.count);
    return o;
}

QString series_line(const SeriesEvent &e)
{
    if (e.step == SeriesStep::failed && e.failure)
        return series_failed_head(*e.failure) + QStringLiteral("：%1").arg(failure_text(*e.failure));
    QString line = series_text(e);
    if (e.result && e.result->baud)
        line += QStringLiteral("（%1 bps）").arg(*e.result->baud);
    return line;
}

QJsonObject failure_json(const Failure &f)
{
    static const char *const KINDS[] = {"failed", "aborted", "conflict"};
    static const char *const CHANGED[] = {"nothing", "password", "params", "defaults"};
    QJsonObject o{{QStringLiteral("error"), failure_text(f)},
                  {QStringLiteral("kind"), QLatin1String(KINDS[static_cast<int>(f.kind)])},
                  {QStringLiteral("changed"), QLatin1String(CHANGED[static_cast<int>(f.changed)])},
                  {QStringLiteral("maybe_written"), f.maybe_written()}};
    if (f.replaced)
        o.insert(QStringLiteral("replaced"), *f.replaced);
    return o;
}

QStringList write_text(const FlowResult &r)
{
    // A result without a rate is printed as 0 bps.
    QStringList lines{QStringLiteral("✅ 寫入完成，已回讀確認（鮑率 %1 bps）").arg(r.baud.value_or(0))};
    // One arg() call fills both %1 places with the same name.
    if (r.replaced)
        lines << QStringLiteral("⚠ 這台原本是「%1」，已改寫；「%1」要另外再寫一台。").arg(*r.replaced);
    if (r.already_held.value_or(false))
        lines << QStringLiteral("ℹ 這台寫入前就已經是這個角色。");
    return lines;
}

QJsonObject plan_json(const QString &scenario, const Plan &plan)
{
    QJsonArray nodes;
    for (const PlanNode &n : plan)
        nodes.append(QJsonObject{{QStringLiteral("key"), n.key},
                                 {QStringLiteral("name"), n.name},
                                 {QStringLiteral("desc"), n.desc},
                                 {QStringLiteral("params"), params_json(n.params)}});
    return QJsonObject{{QStringLiteral("scenario"), scenario}, {QStringLiteral("nodes"), nodes}};
}

QStringList plan_text(const Plan &plan)
{
    QStringList lines;
    for (const PlanNode &n : plan) {
        // The three-argument arg() substitutes in a single pass, so a "%2" inside a key or name is
        // printed as it stands.
        lines << QStringLiteral("%1　%2　%3").arg(n.key, n.name, n.desc);
        lines << QStringLiteral("  ") + raw_line(n.params);
    }
    return lines;
}

QStringList readout_text(const ModuleParams &p)
{
    QStringList lines = explain_module(p);
    lines << QString() << QStringLiteral("原始參數：") + raw_line(p);
    return lines;
}

} // namespace tavimor::cli
