#include "journal_record.h"

#include "journal_columns.h"

#include "channels.h"
#include "errors.h"
#include "group_code.h"
#include "membership.h"
#include "plans.h"
#include "readout.h"
#include "value_error.h"

#include <QSerialPortInfo>
#include <cmath>

namespace tavimor {

namespace {

struct OperationRow {
    Operation op;
    const char *key;
    const char *text;
};
const OperationRow OPERATIONS[] = {
    {Operation::read, "read", "讀取設定"},   {Operation::write, "write", "情境寫入"},
    {Operation::baud, "baud", "改鮑率"},     {Operation::id, "id", "設配對碼"},
    {Operation::factory, "factory", "恢復預設值"}, {Operation::link, "link", "通訊測試"},
};

struct OutcomeRow {
    Outcome o;
    const char *key;
    const char *text;
};
const OutcomeRow OUTCOMES[] = {
    {Outcome::verified, "verified", "✅ 已回讀確認"},   {Outcome::held, "held", "✅ 原本就是，未重寫"},
    {Outcome::read, "read", "ℹ 已讀取"},
    {Outcome::failed, "failed", "❌ 失敗"},              {Outcome::conflict, "conflict", "⚠ 角色衝突"},
    {Outcome::aborted, "aborted", "已中斷"},             {Outcome::maybe_written, "maybe_written", "⚠ 可能已寫入"},
    {Outcome::link_ok, "link_ok", "✅ 通訊正常"},       {Outcome::link_failed, "link_failed", "❌ 通訊測試未通過"},
};

// Quotes inside the text are doubled before the outer pair is added, otherwise the outer pair
// would be doubled too. For example, a"b,c becomes "a""b,c", while abc is returned as it is.
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString operation_key(Operation op)
{
    for (const auto &row : OPERATIONS)
        if (row.op == op)
            return QString::fromLatin1(row.key);
    return {};
}

QString operation_text(Operation op)
{
    for (const auto &row : OPERATIONS)
        if (row.op == op)
            return QString::fromUtf8(row.text);
    return {};
}

// The match is exact and case-sensitive; a key without a row gives no value, which the caller has
// to handle.
std::optional<Operation> operation_from_key(const QString &key)
{
    for (const auto &row : OPERATIONS)
        if (key == QLatin1String(row.key))
            return row.op;
    return std::nullopt;
}

QString outcome_key(Outcome o)
{
    for (const auto &row : OUTCOMES)
        if (row.o == o)
            return QString::fromLatin1(row.key);
    return {};
}

QString outcome_text(Outcome o)
{
    for (const auto &row : OUTCOMES)
        if (row.o == o)
            return QString::fromUtf8(row.text);
    return {};
}

std::optional<Outcome> outcome_from_key(const QString &key)
{
    for (const auto &row : OUTCOMES)
        if (key == QLatin1String(row.key))
            return row.o;
    return std::nullopt;
}

// The list is built on the first call and kept, so the returned reference stays good for later
// calls.
const std::vector<Outcome> &all_outcomes()
{
    static const std::vector<Outcome> all = [] {
        std::vector<Outcome> v;
        for (const auto &row : OUTCOMES)
            v.push_back(row.o);
        return v;
    }();
    return all;
}

QString scenario_text(const QString &kind)
{
    return scenario_label(kind);
}

Outcome outcome_of(const Failure &failure)
{
    // An abort after a command that changes the module went out counts as what it may have left.
    if (failure.maybe_written())
        return Outcome::maybe_written;
    switch (failure.kind) {
    case FailKind::conflict: return Outcome::conflict;
    case FailKind::aborted: return Outcome::aborted;
    case FailKind::failed: return Outcome::failed;
    }
    // Reached only by a kind that the switch does not name; it then counts as a plain failure.
    return Outcome::failed;
}

// Accepts both spellings of a port, such as ttyUSB0 and /dev/ttyUSB0. The first match wins, and
// both strings are empty when no present port matches, for instance after the adapter was
// unplugged.
AdapterInfo adapter_of(const QString &port)
{
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.portName() == port || info.systemLocation() == port)
            return {info.description(), info.serialNumber()};
    }
    return {};
}

namespace {

// The 13 values of a read-out, without its signal strength.
std::optional<ModuleParams> values_of(const std::optional<ModuleParams> &readout)
{
    if (!readout)
        return std::nullopt;
    ModuleParams p = *readout;
    // Cleared on the copy, so the flow's own read-out keeps its signal strength.
    p.rssi.reset();
    return p;
}

// The order of the checks matters: a module that already held its role but was written again and
// verified counts as verified, not held. record_lines relies on that to tell the two cases apart.
Outcome outcome_of(Operation op, const FlowResult &result)
{
    if (op == Operation::read)
        return Outcome::read;
    if (result.verified.value_or(false) || op == Operation::factory)
        return Outcome::verified;
    // A write that found its role already there and left the module alone.
    if (op == Operation::write && result.already_held.value_or(false))
        return Outcome::held;
    return Outcome::read;
}

} // namespace

JournalRecord record_of(Operation op, const FlowArgs &args, const FlowResult *result, const Failure *failure)
{
    JournalRecord r;
    r.operation = op;
    r.port = args.port;
    if (result) {
        r.outcome = outcome_of(op, *result);
        if (result->readback) {
            r.params = *result->readback;
            r.params_from = ParamsFrom::written;
        } else if (result->readout) {
            r.params = *result->readout;
            r.params_from = ParamsFrom::read;
        }
        r.before = values_of(result->before);
        r.replaced = result->replaced.value_or(QString());
        r.already_held = result->already_held;
        r.unchanged = result->unchanged;
    } else if (failure) {
        r.outcome = outcome_of(*failure);
        r.message = failure->message;
        r.replaced = failure->replaced.value_or(QString());
        r.before = values_of(failure->readout);
    }

    if (op == Operation::write && args.params) {
        const ModuleParams &p = *args.params;
        r.encrypt = p.uspw.value_or(0) == 1;
        if (args.note) {
            r.scenario = args.note->scenario;
            r.node = args.note->node;
            r.channel = args.note->channel;
            r.code = args.note->code;
            r.distance = args.note->distance;
            r.group_code = args.note->group_code;
        } else {
            // A write without the page's note: what the parameters themselves say.
            if (p.tfrq && p.rfrq)
                if (auto ch = detail::match_channel(*p.tfrq, *p.rfrq))
                    r.channel = ch->channel;
            r.code = detail::plain_pair_code(p);
            if (auto m = detail::match_dist(p))
                r.distance = m->key;
        }
        if (result) {
            r.baud = result->baud;
            if (result->verified.value_or(false) && r.params_from == ParamsFrom::none) {
                // The read-back agreed with what was written: keep that as the module's settings.
                ModuleParams written = p;
                if (result->baud)
                    if (auto code = baud_code(*result->baud))
                        written.buad = *code;
                if (result->uamf)
                    written.uamf = *result->uamf;
                r.params = written;
                r.params_from = ParamsFrom::written;
            }
        }
    } else if (op == Operation::baud) {
        r.baud = args.baud;
    } else if (op == Operation::id) {
        if (args.addr && args.ntid) {
            ModuleParams p;
            p.addr = args.addr;
            p.ntid = args.ntid;
            r.code = detail::plain_pair_code(p);
        }
        r.encrypt = args.encrypt;
    }
    return r;
}

QString link_stop_key(LinkFacts::Stop stop)
{
    switch (stop) {
    case LinkFacts::Stop::lost_a: return QStringLiteral("lost_a");
    case LinkFacts::Stop::lost_b: return QStringLiteral("lost_b");
    case LinkFacts::Stop::aborted: return QStringLiteral("aborted");
    case LinkFacts::Stop::none: break;
    }
    return {};
}

LinkFacts::Stop link_stop_from_key(const QString &key)
{
    for (LinkFacts::Stop s : {LinkFacts::Stop::lost_a, LinkFacts::Stop::lost_b, LinkFacts::Stop::aborted})
        if (key == link_stop_key(s))
            return s;
    return LinkFacts::Stop::none;
}

LinkFacts link_facts(const JournalRecord &r)
{
    LinkFacts f;
    f.a = link_label(r.port, r.node);
    f.b = link_label(r.peer_port, r.peer_node);
    f.frames = r.link_frames.value_or(0);
    f.sent_ab = r.link_sent_out.value_or(0);
    f.got_ab = r.link_got_out.value_or(0);
    f.sent_ba = r.link_sent_back.value_or(0);
    f.got_ba = r.link_got_back.value_or(0);
    f.rssi_a = r.params.rssi;
    if (r.peer)
        f.rssi_b = r.peer->rssi;
    if (r.round_trip_ms)
        f.round_trip = *r.round_trip_ms / 1000.0;
    f.stop = r.link_stop;
    f.encrypted = r.encrypt.value_or(false);
    f.relay_group = r.scenario == QLatin1String("relay");
    return f;
}

std::vector<JournalRecord> link_records(const LinkTestResult &result,
                                        const std::function<AdapterInfo(const QString &)> &adapter)
{
    std::vector<JournalRecord> out;
    if (!result.group)
        return out;
    const LinkGroup &g = *result.group;
    for (const LinkPairRun &p : result.pairs) {
        if (!p.started)
            continue; // nothing went out for it
        const LinkEnd &a = result.ends[static_cast<size_t>(p.a)];
        const LinkEnd &b = result.ends[static_cast<size_t>(p.b)];
        const LinkFacts f = result.facts(p);
        JournalRecord r;
        r.operation = Operation::link;
        r.at = p.ended;
        r.port = a.port;
        const AdapterInfo ad = adapter ? adapter(a.port) : AdapterInfo{};
        r.adapter = ad.description;
        r.adapter_serial = ad.serial;
        r.peer_port = b.port;
        const AdapterInfo bd = adapter ? adapter(b.port) : AdapterInfo{};
        r.peer_adapter = bd.description;
        r.peer_adapter_serial = bd.serial;
        r.scenario = g.kind;
        r.node = a.role;
        r.peer_node = b.role;
        r.channel = g.channel;
        r.code = g.code;
        r.distance = g.distance;
        r.encrypt = g.encrypted;
        r.outcome = f.ok() ? Outcome::link_ok : f.stop == LinkFacts::Stop::aborted ? Outcome::aborted : Outcome::link_failed;
        r.message = link_verdict(f);
        r.params_from = ParamsFrom::read;
        r.params = a.values;
        r.params.rssi = p.rssi_a;
        r.peer = b.values;
        r.peer->rssi = p.rssi_b;
        r.link_frames = result.frames;
        r.link_sent_out = p.there.sent;
        r.link_got_out = p.there.received;
        r.link_sent_back = p.back.sent;
        r.link_got_back = p.back.received;
        if (f.round_trip)
            r.round_trip_ms = static_cast<int>(std::lround(*f.round_trip * 1000.0));
        r.link_stop = p.stop;
        out.push_back(std::move(r));
    }
    return out;
}

RunRecords::RunRecords(Operation op, const FlowArgs &args, AdapterInfo adapter)
    : m_op(op), m_args(args), m_adapter(std::move(adapter))
{
    // These touch the copy only, so the caller's arguments stay usable for the run. The object
    // lives as long as the run and should hold neither the password nor the callback.
    m_args.password.reset();
    m_args.on_series = {};
}

JournalRecord RunRecords::ended(const FlowResult *result, const Failure *failure) const
{
    JournalRecord r = record_of(m_op, m_args, result, failure);
    r.adapter = m_adapter.description;
    r.adapter_serial = m_adapter.serial;
    if (!m_site.isEmpty())
        r.site = m_site;
    return r;
}

// Events with neither a result nor a failure are mere progress steps and leave no record. The
// pointers passed on refer into the event and are used only during this call.
std::optional<JournalRecord> RunRecords::module(const SeriesEvent &e) const
{
    if (!e.result && !e.failure)
        return std::nullopt;
    JournalRecord r = ended(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr);
    if (e.arrived)
        r.arrived = *e.arrived;
    return r;
}

QString record_role(const JournalRecord &r)
{
    if (r.operation == Operation::link)
        return QStringLiteral("%1（%2 ↔ %3）").arg(operation_text(r.operation), r.node, r.peer_node);
    if (r.operation == Operation::write && !r.node.isEmpty())
        return r.scenario.isEmpty() ? r.node : QStringLiteral("%1 %2").arg(scenario_text(r.scenario), r.node);
    return operation_text(r.operation);
}

QStringList record_lines(const JournalRecord &r)
{
    QStringList lines;
    lines << QStringLiteral("時間：%1（%2）")
                 .arg(r.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.at.timeZoneAbbreviation());
    if (!r.site.isEmpty())
        lines << QStringLiteral("案場：%1").arg(r.site);
    // "連接埠：COM3（USB-RS485） 序號 A10K", after `head`.
    const auto where = [](const QString &head, const QString &port, const QString &adapter, const QString &serial) {
        QString text = head + (port.isEmpty() ? QStringLiteral("—") : port);
        if (!adapter.isEmpty())
            text += QStringLiteral("（%1）").arg(adapter);
        if (!serial.isEmpty())
            text += QStringLiteral(" 序號 %1").arg(serial);
        return text;
    };
    lines << where(QStringLiteral("連接埠："), r.port, r.adapter, r.adapter_serial);
    if (!r.installer.isEmpty() || !r.computer.isEmpty())
        lines << QStringLiteral("安裝人員：%1　電腦：%2")
                     .arg(r.installer.isEmpty() ? QStringLiteral("—") : r.installer,
                          r.computer.isEmpty() ? QStringLiteral("—") : r.computer);
    if (r.operation == Operation::link)
        lines << where(QStringLiteral("對方連接埠："), r.peer_port, r.peer_adapter, r.peer_adapter_serial);
    lines << QStringLiteral("動作：%1").arg(record_role(r));
    if (r.operation == Operation::link && !r.scenario.isEmpty())
        lines << QStringLiteral("這一組：%1").arg(scenario_text(r.scenario));
    if (r.operation == Operation::write || r.operation == Operation::link) {
        QStringList chosen;
        if (r.channel)
            chosen << channel_label(*r.channel);
        if (r.code)
            chosen << QStringLiteral("配對碼 %1").arg(*r.code);
        if (!r.distance.isEmpty()) {
            try {
                chosen << dist_label(r.distance);
            } catch (const ValueError &) {
                chosen << r.distance;
            }
        }
        if (r.encrypt)
            chosen << (*r.encrypt ? QStringLiteral("加密開") : QStringLiteral("加密關"));
        if (!chosen.isEmpty())
            lines << QStringLiteral("選項：%1").arg(chosen.join(QStringLiteral("、")));
        if (!r.group_code.isEmpty())
            lines << QStringLiteral("組別碼：%1（依案場檔）").arg(r.group_code);
    } else if (r.operation == Operation::id && r.code) {
        lines << QStringLiteral("配對碼：%1%2").arg(*r.code).arg(
            r.encrypt ? (*r.encrypt ? QStringLiteral("（加密開）") : QStringLiteral("（加密關）")) : QString());
    } else if (r.operation == Operation::baud && r.baud) {
        lines << QStringLiteral("鮑率：%1 bps").arg(*r.baud);
    }
    if (!r.replaced.isEmpty()) {
        if (r.outcome == Outcome::verified)
            lines << QStringLiteral("這台原本是「%1」，已改寫").arg(r.replaced);
        else if (r.outcome == Outcome::maybe_written)
            lines << QStringLiteral("這台原本是「%1」，可能已被改寫").arg(r.replaced);
        else
            lines << QStringLiteral("這台原本是「%1」，沒有改寫").arg(r.replaced);
    }
    if (r.arrived.isValid())
        lines << QStringLiteral("接上時間：%1（連續寫入時偵測到這台接上）")
                     .arg(r.arrived.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (r.outcome == Outcome::held)
        lines << QStringLiteral("這台原本就是這個角色，沒有重寫");
    else if (r.already_held.value_or(false) && r.outcome == Outcome::verified)
        lines << QStringLiteral("這台原本就是這個角色，已重寫一次");
    if (r.unchanged.value_or(false))
        lines << QStringLiteral("這台原本就是這個鮑率，沒有改動");
    QString result = QStringLiteral("結果：%1").arg(outcome_text(r.outcome));
    if (!r.message.isEmpty()) {
        // The outcome already carries its mark: a message that begins with one does not repeat it.
        QString message = QString(r.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (const QString &mark : {QStringLiteral("⚠"), QStringLiteral("❌"), QStringLiteral("✅"), QStringLiteral("ℹ")}) {
            if (message.startsWith(mark)) {
                message = message.mid(mark.size());
                if (message.startsWith(QChar(0xfe0f))) // the emoji form of the mark
                    message.remove(0, 1);
                message = message.trimmed();
                break;
            }
        }
        result += QStringLiteral("——") + message;
    }
    lines << result;
    if (r.operation == Operation::link) {
        const LinkFacts f = link_facts(r);
        lines << QStringLiteral("測試封包：%1 → %2 送 %3 收到 %4；%2 → %1 送 %5 收到 %6")
                     .arg(f.a, f.b)
                     .arg(f.sent_ab)
                     .arg(f.got_ab)
                     .arg(f.sent_ba)
                     .arg(f.got_ba);
        if (const QString rt = round_trip_text(f); !rt.isEmpty())
            lines << rt;
        lines << link_check_lines(f);
        lines << QStringLiteral("測試只送測試封包、讀訊號強度，不改動任何設定。");
        lines << QStringLiteral("%1 的模組（測試前讀出）：").arg(f.a);
        lines << explain_module(r.params);
        lines << QStringLiteral("原始參數：") + raw_line(r.params);
        if (r.peer) {
            lines << QStringLiteral("%1 的模組（測試前讀出）：").arg(f.b);
            lines << explain_module(*r.peer);
            lines << QStringLiteral("原始參數：") + raw_line(*r.peer);
        }
        return lines;
    }
    if (r.params_from != ParamsFrom::none) {
        lines << (r.params_from == ParamsFrom::read ? QStringLiteral("模組設定（讀出）：")
                                                    : QStringLiteral("模組設定（寫入並回讀確認）："));
        lines << explain_module(r.params);
        lines << QStringLiteral("原始參數：") + raw_line(r.params);
    }
    if (r.before && r.outcome != Outcome::held)
        lines << QStringLiteral("動作前的原始參數：") + raw_line(*r.before);
    return lines;
}

QJsonObject record_json(const JournalRecord &r)
{
    QJsonObject o;
    QJsonObject after, before, peer;
    for (const JournalColumn &c : journal_columns()) {
        if (c.json.isEmpty() || (!c.store && c.name != QLatin1String("id")))
            continue;
        const QVariant v = c.store ? c.store(r) : QVariant(r.id);
        if (v.isNull() || (!c.json_always && c.type == ColumnType::text && v.toString().isEmpty()))
            continue;
        const QJsonValue value = c.type == ColumnType::flag      ? QJsonValue(v.toInt() != 0)
                                 : c.type == ColumnType::integer ? QJsonValue(v.toLongLong())
                                                                 : QJsonValue(v.toString());
        QJsonObject &into = c.json_place == JsonPlace::values_after    ? after
                            : c.json_place == JsonPlace::values_before ? before
                            : c.json_place == JsonPlace::values_peer   ? peer
                                                                       : o;
        into.insert(c.json, value);
    }
    if (r.params_from != ParamsFrom::none)
        o.insert(r.params_from == ParamsFrom::read ? QStringLiteral("read") : QStringLiteral("written"), after);
    if (r.before)
        o.insert(QStringLiteral("before"), before);
    if (r.peer)
        o.insert(QStringLiteral("peer"), peer);
    return o;
}

namespace {

QByteArray csv_line_of(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csv_field(spreadsheet_safe(f));
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

QByteArray csv_head()
{
    QStringList header;
    for (const JournalColumn &c : journal_columns())
        if (!c.heading.isEmpty())
            header << c.heading;
    return QByteArray("\xEF\xBB\xBF") + csv_line_of(header);
}

QByteArray csv_line(const JournalRecord &r)
{
    QStringList f;
    for (const JournalColumn &c : journal_columns())
        if (!c.heading.isEmpty())
            f << c.shown(r);
    return csv_line_of(f);
}

QByteArray records_csv(const std::vector<JournalRecord> &records)
{
    QByteArray bytes = csv_head();
    for (const JournalRecord &r : records)
        bytes += csv_line(r);
    return bytes;
}

} // namespace tavimor
