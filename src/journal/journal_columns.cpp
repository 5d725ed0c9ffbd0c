#include "journal_columns.h"

#include "channels.h"
#include "value_error.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace tavimor {

namespace {

// A QVariant made from a type alone is null but still typed, which lets an absent value be told
// from 0 or ''. Flags share the integer type, since they are stored as 0 or 1.
QVariant null_of(ColumnType t)
{
    return t == ColumnType::text ? QVariant(QMetaType::fromType<QString>()) : QVariant(QMetaType::fromType<int>());
}

QVariant opt(const std::optional<int> &v)
{
    return v ? QVariant(*v) : null_of(ColumnType::integer);
}

// Keeps three states apart: true is 1, false is 0, and not known is null.
QVariant opt_flag(const std::optional<bool> &v)
{
    return v ? QVariant(*v ? 1 : 0) : null_of(ColumnType::flag);
}

std::optional<int> opt_int(const QVariant &v)
{
    // Tested before the conversion because toInt() of a null value gives 0, which would turn "not
    // recorded" into a real zero.
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toInt();
}

std::optional<bool> opt_bool(const QVariant &v)
{
    if (auto i = opt_int(v))
        return *i != 0;
    return std::nullopt;
}

QString number_text(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QString();
}

QString yes_text(const std::optional<bool> &v)
{
    return v ? (*v ? QStringLiteral("是") : QStringLiteral("否")) : QString();
}

// The instant from its milliseconds and the offset from the end of its text ("+08:00", "Z"):
// much cheaper than parsing the whole text, which counts when a page lists ten thousand records.
int offset_of(const QString &text)
{
    int offset = 0;
    const int n = static_cast<int>(text.size());
    // Counted from the end, so the milliseconds before it do not matter: "+08:00" gives (8 * 60 +
    // 0) * 60 = 28800 seconds, "-03:30" gives 12600 and then -12600. Sign and colon are both
    // required, so a text ending in "Z" or without an offset stays at 0.
    if (n >= 6 && (text[n - 6] == u'+' || text[n - 6] == u'-') && text[n - 3] == u':') {
        offset = (text.mid(n - 5, 2).toInt() * 60 + text.mid(n - 2, 2).toInt()) * 60;
        if (text[n - 6] == u'-')
            offset = -offset;
    }
    return offset;
}

QDateTime local_of(const JournalRecord &r)
{
    // Gives the time a fixed offset without moving the instant. Qt writes an offset into the ISO
    // text only for such times, not for plain local ones, and offset_of() needs it there when the
    // record is read back.
    return r.at.toOffsetFromUtc(r.at.offsetFromUtc());
}

// The distance as the record page's table names it: the short name ("標準").
QString distance_short(const QString &key)
{
    if (key.isEmpty())
        return {};
    try {
        // Cuts the name at the first full-width opening parenthesis (U+FF08); a name without one
        // comes back whole.
        return dist_mode(key).name.section(QChar(0xff08), 0, 0);
    } catch (const ValueError &) {
        // A key that dist_mode() rejects is shown as it was stored, so one unknown distance does
        // not stop the other cells from being made.
        return key;
    }
}

// ParamsFrom::none gives an empty text, which the load of "params_from" turns back into none.
QString params_from_key(ParamsFrom f)
{
    switch (f) {
    case ParamsFrom::read:
        return QStringLiteral("read");
    case ParamsFrom::written:
        return QStringLiteral("written");
    case ParamsFrom::none:
        break;
    }
    return {};
}

using Store = std::function<QVariant(const JournalRecord &)>;
using Load = std::function<void(JournalRecord &, const QVariant &)>;
using Shown = std::function<QString(const JournalRecord &)>;

// Sets what all columns have in common; callers adjust json_always, nullable and json_place on the
// result where the defaults do not fit. Headings are read as UTF-8 because they hold Chinese text,
// while names and keys are plain Latin-1.
JournalColumn column(const char *name, const char *json, const char *heading, ColumnType type, bool listing,
                     Store store, Load load, Shown shown = {})
{
    JournalColumn c;
    c.name = QString::fromLatin1(name);
    c.json = QString::fromLatin1(json);
    c.heading = QString::fromUtf8(heading);
    c.type = type;
    c.listing = listing;
    c.store = std::move(store);
    c.load = std::move(load);
    c.shown = std::move(shown);
    return c;
}

// A text column that holds '' for nothing.
JournalColumn text_column(const char *name, const char *heading, bool listing, QString JournalRecord::*field,
                          bool json_always, Shown shown = {})
{
    // One member pointer serves storing, loading and the default cell, so the three cannot drift
    // to different fields. A null loads as an empty text.
    JournalColumn c = column(
        name, name, heading, ColumnType::text, listing, [field](const JournalRecord &r) { return QVariant(r.*field); },
        [field](JournalRecord &r, const QVariant &v) { r.*field = v.toString(); },
        shown ? std::move(shown) : Shown([field](const JournalRecord &r) { return r.*field; }));
    c.json_always = json_always;
    return c;
}

JournalColumn int_column(const char *name, const char *heading, bool listing, std::optional<int> JournalRecord::*field)
{
    return column(
        name, name, heading, ColumnType::integer, listing, [field](const JournalRecord &r) { return opt(r.*field); },
        [field](JournalRecord &r, const QVariant &v) { r.*field = opt_int(v); },
        [field](const JournalRecord &r) { return number_text(r.*field); });
}

// Flags are left out of listings, so a record read that way has them unset. Without its own
// `shown`, a flag reads 是 or 否, and an unset one gives an empty cell.
JournalColumn flag_column(const char *name, const char *heading, std::optional<bool> JournalRecord::*field,
                          Shown shown = {})
{
    return column(
        name, name, heading, ColumnType::flag, false, [field](const JournalRecord &r) { return opt_flag(r.*field); },
        [field](JournalRecord &r, const QVariant &v) { r.*field = opt_bool(v); },
        shown ? std::move(shown) : Shown([field](const JournalRecord &r) { return yes_text(r.*field); }));
}

// The module's 13 values as columns, named after their keys with `prefix` before ("before_tfrq")
// and headed in the CSV as the record page names them, after `heading`. `values` gives the set a
// record holds (none: every cell empty), `values_to` the set a loaded value goes into.
void add_value_columns(std::vector<JournalColumn> &c, const char *prefix, const QString &heading, JsonPlace place,
                       std::function<const ModuleParams *(const JournalRecord &)> values,
                       std::function<ModuleParams &(JournalRecord &)> values_to)
{
    for (Key k : WRIT_ORDER) {
        const ColumnType type = is_text_key(k) ? ColumnType::text : ColumnType::integer;
        JournalColumn p;
        p.name = QLatin1String(prefix) + key_name(k);
        // The key carries no prefix, since json_place already says which object it goes into. The
        // SQL names need the prefix, because both sets of values sit in the same table.
        p.json = key_name(k);
        p.heading = heading + param_name(k);
        p.type = type;
        p.nullable = true;
        p.json_place = place;
        p.store = [k, type, values](const JournalRecord &r) {
            const ModuleParams *v = values(r);
            // The has() test also guards the next step, which dereferences the value without
            // looking again.
            if (!v || !v->has(k))
                return null_of(type);
            return is_text_key(k) ? QVariant(*v->text(k)) : QVariant(*v->num(k));
        };
        p.load = [k, values_to](JournalRecord &r, const QVariant &v) {
            // Must return before values_to() is called: for the "before" set that call creates the
            // set, so a row whose cells are all null would otherwise come back with an empty set
            // instead of none.
            if (v.isNull() || !v.isValid())
                return;
            if (is_text_key(k))
                values_to(r).set_text(k, v.toString());
            else
                values_to(r).set_num(k, v.toInt());
        };
        // Uses text() for numeric keys as well, so the cell is the module set's own wording of the
        // value and not the stored number.
        p.shown = [k, values](const JournalRecord &r) {
            const ModuleParams *v = values(r);
            return v ? v->text(k).value_or(QString()) : QString();
        };
        c.push_back(std::move(p));
    }
}

std::vector<JournalColumn> make_columns()
{
    std::vector<JournalColumn> c;
    c.push_back(column(
        "id", "id", "", ColumnType::integer, true, {}, [](JournalRecord &r, const QVariant &v) { r.id = v.toLongLong(); }));
    c.back().json_always = true;
    // The time is kept three ways: the text with its offset, the instant for ordering, the local
    // day for day filters. Reading takes the offset from the text, then the instant.
    c.push_back(column(
        "at", "time", "時間", ColumnType::text, true,
        [](const JournalRecord &r) { return QVariant(local_of(r).toString(Qt::ISODateWithMs)); },
        [](JournalRecord &r, const QVariant &v) {
            r.at = QDateTime::fromMSecsSinceEpoch(0, Qt::OffsetFromUTC, offset_of(v.toString()));
        },
        [](const JournalRecord &r) { return r.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }));
    c.back().json_always = true;
    c.push_back(column(
        "at_ms", "", "", ColumnType::integer, true, [](const JournalRecord &r) { return QVariant(local_of(r).toMSecsSinceEpoch()); },
        [](JournalRecord &r, const QVariant &v) {
            r.at = QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::OffsetFromUTC, r.at.offsetFromUtc());
        }));
    c.push_back(column(
        "day", "", "", ColumnType::text, false,
        [](const JournalRecord &r) { return QVariant(local_of(r).date().toString(Qt::ISODate)); },
        [](JournalRecord &, const QVariant &) {}));
    // An empty site is stored as the journal's current one (see the insert).
    c.push_back(column(
        "site", "site", "案場", ColumnType::text, true,
        [](const JournalRecord &r) { return r.site.isEmpty() ? null_of(ColumnType::text) : QVariant(r.site); },
        [](JournalRecord &r, const QVariant &v) { r.site = v.toString(); },
        [](const JournalRecord &r) { return r.site; }));
    c.back().json_always = true;
    c.push_back(text_column("port", "連接埠", true, &JournalRecord::port, true));
    c.push_back(text_column("adapter", "轉接器", false, &JournalRecord::adapter, true));
    c.push_back(text_column("adapter_serial", "轉接器序號", false, &JournalRecord::adapter_serial, true));
    c.push_back(text_column("program", "", false, &JournalRecord::program, true));
    c.push_back(column(
        "operation", "operation", "動作", ColumnType::text, true,
        [](const JournalRecord &r) { return QVariant(operation_key(r.operation)); },
        [](JournalRecord &r, const QVariant &v) { r.operation = operation_from_key(v.toString()).value_or(Operation::read); },
        [](const JournalRecord &r) { return operation_text(r.operation); }));
    c.back().json_always = true;
    c.push_back(text_column("scenario", "情境", true, &JournalRecord::scenario, false,
                            [](const JournalRecord &r) { return r.scenario.isEmpty() ? QString() : scenario_text(r.scenario); }));
    c.push_back(text_column("node", "角色", true, &JournalRecord::node, false));
    c.push_back(text_column("distance", "距離", true, &JournalRecord::distance, false,
                            [](const JournalRecord &r) { return distance_short(r.distance); }));
    c.push_back(int_column("channel", "頻道", true, &JournalRecord::channel));
    c.push_back(int_column("code", "配對碼", true, &JournalRecord::code));
    c.push_back(int_column("baud", "鮑率", false, &JournalRecord::baud));
    c.push_back(flag_column("encrypt", "加密", &JournalRecord::encrypt, [](const JournalRecord &r) {
        return r.encrypt ? (*r.encrypt ? QStringLiteral("開") : QStringLiteral("關")) : QString();
    }));
    c.push_back(column(
        "outcome", "outcome", "結果", ColumnType::text, true, [](const JournalRecord &r) { return QVariant(outcome_key(r.outcome)); },
        [](JournalRecord &r, const QVariant &v) { r.outcome = outcome_from_key(v.toString()).value_or(Outcome::failed); },
        [](const JournalRecord &r) { return outcome_text(r.outcome); }));
    c.back().json_always = true;
    c.push_back(text_column("message", "訊息", true, &JournalRecord::message, true));
    // In the JSON form the module's values go in an object named after where they come from.
    c.push_back(column(
        "params_from", "", "參數來源", ColumnType::text, false,
        [](const JournalRecord &r) { return QVariant(params_from_key(r.params_from)); },
        [](JournalRecord &r, const QVariant &v) {
            const QString from = v.toString();
            r.params_from = from == QLatin1String("read")      ? ParamsFrom::read
                            : from == QLatin1String("written") ? ParamsFrom::written
                                                               : ParamsFrom::none;
        },
        [](const JournalRecord &r) {
            return r.params_from == ParamsFrom::read      ? QStringLiteral("讀出")
                   : r.params_from == ParamsFrom::written ? QStringLiteral("寫入並回讀確認")
                                                          : QString();
        }));
    c.push_back(text_column("replaced", "原本角色（已改寫）", false, &JournalRecord::replaced, false));
    c.push_back(flag_column("already_held", "原本就是這個角色", &JournalRecord::already_held));
    c.push_back(flag_column("unchanged", "鮑率原本就對", &JournalRecord::unchanged));
    add_value_columns(
        c, "", QStringLiteral("模組設定："), JsonPlace::values_after,
        [](const JournalRecord &r) { return r.params_from == ParamsFrom::none ? nullptr : &r.params; },
        [](JournalRecord &r) -> ModuleParams & { return r.params; });
    JournalColumn rssi = column(
        "rssi", "rssi", "模組設定：訊號強度 RSSI", ColumnType::integer, false,
        [](const JournalRecord &r) { return r.params_from == ParamsFrom::none ? null_of(ColumnType::integer) : opt(r.params.rssi); },
        [](JournalRecord &r, const QVariant &v) { r.params.rssi = opt_int(v); },
        [](const JournalRecord &r) { return r.params_from == ParamsFrom::none ? QString() : number_text(r.params.rssi); });
    rssi.json_place = JsonPlace::values_after;
    c.push_back(std::move(rssi));
    // Each record's identity: a record written twice (once here, once from the side file) is
    // stored once.
    c.push_back(text_column("uid", "", false, &JournalRecord::uid, false));
    c.back().nullable = true;
    // What tells one module from the next (schema step 3): the moment a continuous run saw it
    // arrive, and its values before anything was changed.
    c.push_back(column(
        "arrived", "arrived", "接上時間", ColumnType::text, false,
        [](const JournalRecord &r) {
            return r.arrived.isValid() ? QVariant(r.arrived.toOffsetFromUtc(r.arrived.offsetFromUtc()).toString(Qt::ISODateWithMs))
                                       : null_of(ColumnType::text);
        },
        [](JournalRecord &r, const QVariant &v) {
            if (!v.isNull() && v.isValid())
                r.arrived = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        },
        [](const JournalRecord &r) {
            return r.arrived.isValid() ? r.arrived.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
        }));
    c.back().nullable = true;
    add_value_columns(
        c, "before_", QStringLiteral("動作前："), JsonPlace::values_before,
        [](const JournalRecord &r) { return r.before ? &*r.before : nullptr; },
        [](JournalRecord &r) -> ModuleParams & {
            if (!r.before)
                r.before.emplace();
            return *r.before;
        });
    // The site file's group a scenario write was made from (schema step 4).
    c.push_back(text_column("group_code", "組別碼", false, &JournalRecord::group_code, false));
    c.back().nullable = true;
    c.back().store = [](const JournalRecord &r) {
        return r.group_code.isEmpty() ? null_of(ColumnType::text) : QVariant(r.group_code);
    };
    // Who and where (schema step 5). An empty installer is stored as the one set last (see the
    // insert), so that the command line's records name the installer too.
    c.push_back(text_column("installer", "安裝人員", true, &JournalRecord::installer, true));
    c.push_back(text_column("computer", "電腦", true, &JournalRecord::computer, true));
    // A link test's other end and what went each way (schema step 6); empty for every other record.
    const auto peer_text = [&c](const char *name, const char *heading, QString JournalRecord::*field,
                                bool listing = false) {
        c.push_back(text_column(name, heading, listing, field, false));
        c.back().nullable = true;
        c.back().store = [field](const JournalRecord &r) {
            return (r.*field).isEmpty() ? null_of(ColumnType::text) : QVariant(r.*field);
        };
    };
    peer_text("peer_port", "對方連接埠", &JournalRecord::peer_port);
    peer_text("peer_adapter", "對方轉接器", &JournalRecord::peer_adapter);
    peer_text("peer_adapter_serial", "對方轉接器序號", &JournalRecord::peer_adapter_serial);
    // The list names a test by both its roles.
    peer_text("peer_node", "對方角色", &JournalRecord::peer_node, true);
    add_value_columns(
        c, "peer_", QStringLiteral("對方模組："), JsonPlace::values_peer,
        [](const JournalRecord &r) { return r.peer ? &*r.peer : nullptr; },
        [](JournalRecord &r) -> ModuleParams & {
            if (!r.peer)
                r.peer.emplace();
            return *r.peer;
        });
    JournalColumn peer_rssi = column(
        "peer_rssi", "rssi", "對方模組：訊號強度 RSSI", ColumnType::integer, false,
        [](const JournalRecord &r) { return r.peer ? opt(r.peer->rssi) : null_of(ColumnType::integer); },
        [](JournalRecord &r, const QVariant &v) {
            if (v.isNull() || !v.isValid())
                return;
            if (!r.peer)
                r.peer.emplace();
            r.peer->rssi = opt_int(v);
        },
        [](const JournalRecord &r) { return r.peer ? number_text(r.peer->rssi) : QString(); });
    peer_rssi.json_place = JsonPlace::values_peer;
    c.push_back(std::move(peer_rssi));
    c.push_back(int_column("link_frames", "測試封包數（每個方向）", false, &JournalRecord::link_frames));
    c.push_back(int_column("link_sent_out", "本端送出", false, &JournalRecord::link_sent_out));
    c.push_back(int_column("link_got_out", "對方收到", false, &JournalRecord::link_got_out));
    c.push_back(int_column("link_sent_back", "對方送出", false, &JournalRecord::link_sent_back));
    c.push_back(int_column("link_got_back", "本端收到", false, &JournalRecord::link_got_back));
    c.push_back(int_column("round_trip_ms", "來回（毫秒）", false, &JournalRecord::round_trip_ms));
    c.push_back(column(
        "link_stop", "link_stop", "沒測完", ColumnType::text, false,
        [](const JournalRecord &r) {
            const QString key = link_stop_key(r.link_stop);
            return key.isEmpty() ? null_of(ColumnType::text) : QVariant(key);
        },
        [](JournalRecord &r, const QVariant &v) { r.link_stop = link_stop_from_key(v.toString()); },
        [](const JournalRecord &r) {
            switch (r.link_stop) {
            case LinkFacts::Stop::lost_a: return QStringLiteral("本端轉接器斷線");
            case LinkFacts::Stop::lost_b: return QStringLiteral("對方轉接器斷線");
            case LinkFacts::Stop::aborted: return QStringLiteral("已中斷");
            case LinkFacts::Stop::none: break;
            }
            return QString();
        }));
    c.back().nullable = true;
    return c;
}

} // namespace

const std::vector<JournalColumn> &journal_columns()
{
    // A local static is initialised once even when two threads call at the same time, and the
    // reference stays valid until the program ends.
    static const std::vector<JournalColumn> all = make_columns();
    return all;
}

// The names come out in table order, so a row selected with this list must be read by
// record_from_values() with the same `listing`.
QString column_list(bool listing)
{
    QStringList names;
    for (const JournalColumn &c : journal_columns())
        if (!listing || c.listing)
            names << c.name;
    return names.join(QStringLiteral(", "));
}

JournalRecord record_from_values(const std::vector<QVariant> &values, bool listing)
{
    JournalRecord r;
    // Counts values, not columns: a column skipped for a listing uses up no value. Should the row
    // be shorter than the table, the remaining fields keep their defaults.
    std::size_t i = 0;
    for (const JournalColumn &c : journal_columns()) {
        if (listing && !c.listing)
            continue;
        if (i >= values.size())
            break;
        c.load(r, values[i++]);
    }
    return r;
}

QJsonObject record_stored_json(const JournalRecord &r)
{
    QJsonObject o;
    for (const JournalColumn &c : journal_columns()) {
        if (!c.store)
            continue;
        const QVariant v = c.store(r);
        // Keyed by the SQL name because this object is flat: the JSON keys of the values before
        // and after are the same and would overwrite each other. Nulls are left out.
        if (!v.isNull())
            o.insert(c.name, QJsonValue::fromVariant(v));
    }
    return o;
}

JournalRecord record_from_stored_json(const QJsonObject &o)
{
    JournalRecord r;
    for (const JournalColumn &c : journal_columns()) {
        const QJsonValue v = o.value(c.name);
        if (v.isUndefined() || v.isNull()) {
            // A missing text that is not nullable loads as '', as the table would hold it; for
            // "site" this means the journal's current site once inserted. Missing numbers and
            // nullable texts leave the record's defaults.
            if (c.type == ColumnType::text && !c.nullable)
                c.load(r, QString());
            continue;
        }
        // Numbers go through 64 bits because "at_ms" needs them: 1700000000000 is far above the
        // 32-bit limit of 2147483647.
        c.load(r, v.isString() ? QVariant(v.toString()) : QVariant(v.toVariant().toLongLong()));
    }
    return r;
}

QString spreadsheet_safe(const QString &cell)
{
    static const QString FORMULA_START = QStringLiteral("=+-@\t\r");
    static const QRegularExpression PLAIN_NEGATIVE(QStringLiteral("^-[0-9]+(\\.[0-9]+)?$"));
    if (cell.isEmpty() || !FORMULA_START.contains(cell.front()) || PLAIN_NEGATIVE.match(cell).hasMatch())
        return cell;
    return QLatin1Char('\'') + cell;
}

} // namespace tavimor
