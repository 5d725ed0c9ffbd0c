#include "journal_queries.h"

#include "journal_columns.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QVariant>

namespace tavimor::journal_sql {

namespace {

// SQLite result codes (primary code in the low byte).
constexpr int SQLITE_BUSY_CODE = 5;
constexpr int SQLITE_LOCKED_CODE = 6;
constexpr int SQLITE_CORRUPT_CODE = 11;
constexpr int SQLITE_NOTADB_CODE = 26;

int sqlite_code(const QSqlError &e)
{
    bool ok = false;
    // Extended codes carry the primary one in the low byte: 517 & 0xff = 5 is still busy. Without
    // a numeric code the result is -1, which matches none of the constants.
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// The insert of a record; `local`: into this computer's journal, where an empty site or installer
// is the one set last, rather than into the company's server.
QString insert_sql(bool local)
{
    QStringList names, marks;
    for (const JournalColumn &c : journal_columns()) {
        if (!c.store)
            continue;
        names << c.name;
        if (local && (c.name == QLatin1String("site") || c.name == QLatin1String("installer")))
            marks << QStringLiteral("COALESCE(?, (SELECT value FROM setting WHERE key = '%1'), '')").arg(c.name);
        else if (c.type == ColumnType::text && !c.nullable)
            marks << QStringLiteral("COALESCE(?, '')"); // Qt binds an empty text as NULL; these hold ''
        else
            marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO record (%1) VALUES (%2) ON CONFLICT (uid) DO NOTHING")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

bool insert_with(QSqlDatabase &db, const QString &sql, const JournalRecord &r, QSqlError *error)
{
    QSqlQuery q(db);
    // Preparing reads the tables' layout: that too may meet another process's lock.
    if (!q.prepare(sql)) {
        *error = q.lastError();
        return false;
    }
    for (const JournalColumn &c : journal_columns())
        if (c.store)
            q.addBindValue(c.store(r));
    if (q.exec())
        return true;
    *error = q.lastError();
    return false;
}

// The statement's error, where the caller asked for it, and what the caller gets instead.
template <typename T>
T failed(const QSqlQuery &q, QSqlError *error, T nothing)
{
    if (error && q.lastError().isValid())
        *error = q.lastError();
    return nothing;
}

// The filter's terms, with their values in `values`. `by_time`: for a list in time order (the
// journal file's): the days also bound the instant loosely (a local day lies within a day either
// side of the same date in UTC), and the days themselves are not looked up by their index, so that
// the list is read along the index of the instants, already in order, instead of being sorted as
// a whole for every page.
QStringList filter_terms(const JournalFilter &f, QVariantList *values, bool by_time = false)
{
    QStringList where;
    const QString day = by_time ? QStringLiteral("+day") : QStringLiteral("day");
    constexpr qint64 DAY_MS = 24 * 3600 * 1000;
    const auto utc_ms = [](const QDate &d) { return QDateTime(d, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(); };
    if (f.since) {
        where << day + QStringLiteral(" >= ?");
        *values << f.since->toString(Qt::ISODate);
        if (by_time) {
            where << QStringLiteral("at_ms >= ?");
            *values << utc_ms(*f.since) - DAY_MS;
        }
    }
    if (f.until) {
        where << day + QStringLiteral(" <= ?");
        *values << f.until->toString(Qt::ISODate);
        if (by_time) {
            where << QStringLiteral("at_ms < ?");
            *values << utc_ms(f.until->addDays(1)) + DAY_MS;
        }
    }
    if (f.site) {
        where << QStringLiteral("site = ?");
        *values << *f.site;
    }
    if (f.outcome) {
        where << QStringLiteral("outcome = ?");
        *values << outcome_key(*f.outcome);
    }
    return where;
}

JournalRecord row_of(const QSqlQuery &q, bool listing)
{
    std::vector<QVariant> values;
    const int n = q.record().count();
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        values.push_back(q.value(i));
    return record_from_values(values, listing);
}

} // namespace

bool is_busy(const QSqlError &e)
{
    const int code = sqlite_code(e);
    return code == SQLITE_BUSY_CODE || code == SQLITE_LOCKED_CODE;
}

bool is_corrupt(const QSqlError &e)
{
    const int code = sqlite_code(e);
    return code == SQLITE_CORRUPT_CODE || code == SQLITE_NOTADB_CODE;
}

QString error_text(const QSqlError &e)
{
    const QString t = e.driverText().isEmpty() ? e.text() : e.driverText() + QLatin1Char(' ') + e.databaseText();
    return t.simplified();
}

bool insert_record(QSqlDatabase &db, const JournalRecord &r, QSqlError *error)
{
    static const QString sql = insert_sql(true);
    return insert_with(db, sql, r, error);
}

bool insert_server_record(QSqlDatabase &db, const JournalRecord &r, QSqlError *error)
{
    static const QString sql = insert_sql(false);
    return insert_with(db, sql, r, error);
}

std::vector<JournalRecord> select_unsent(const QSqlDatabase &db, int limit, QSqlError *error)
{
    std::vector<JournalRecord> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM record WHERE sent = 0 ORDER BY id LIMIT ?").arg(column_list())))
        return failed(q, error, out);
    q.addBindValue(limit);
    if (!q.exec())
        return failed(q, error, out);
    while (q.next())
        out.push_back(row_of(q, false));
    if (q.lastError().isValid())
        return failed(q, error, std::vector<JournalRecord>{});
    return out;
}

bool mark_sent(QSqlDatabase &db, const std::vector<qint64> &ids, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("UPDATE record SET sent = 1 WHERE id = ?"))) {
        *error = q.lastError();
        return false;
    }
    for (qint64 id : ids) {
        q.bindValue(0, id);
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
    }
    return true;
}

int count_unsent(const QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM record WHERE sent = 0")) && q.next())
        return q.value(0).toInt();
    return failed(q, error, -1);
}

bool store_setting(QSqlDatabase &db, const QString &key, const QString &value, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO setting (key, value) VALUES (?, COALESCE(?, ''))"
                                  " ON CONFLICT(key) DO UPDATE SET value = excluded.value"))) {
        *error = q.lastError();
        return false;
    }
    q.addBindValue(key);
    q.addBindValue(value);
    if (q.exec())
        return true;
    *error = q.lastError();
    return false;
}

QString select_setting(const QSqlDatabase &db, const QString &key, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT value FROM setting WHERE key = ?")))
        return failed(q, error, QString());
    q.addBindValue(key);
    if (q.exec() && q.next())
        return q.value(0).toString();
    // No row: no such setting yet.
    return failed(q, error, QString());
}

bool store_site(QSqlDatabase &db, const QString &site, QSqlError *error)
{
    return store_setting(db, QStringLiteral("site"), site.trimmed(), error);
}

std::vector<JournalRecord> select_records(const QSqlDatabase &db, const JournalFilter &f, bool listing,
                                          QSqlError *error, const JournalRecord *after, int limit)
{
    std::vector<JournalRecord> out;
    QVariantList values;
    QStringList where = filter_terms(f, &values, db.driverName() == QLatin1String("QSQLITE"));
    if (after) {
        // The order is (at_ms, id) downwards: what comes after `after` is older, or as old with a
        // smaller id. The first term lets the index on at_ms narrow the search.
        const qint64 at_ms = after->at.toMSecsSinceEpoch();
        where << QStringLiteral("at_ms <= ?") << QStringLiteral("(at_ms < ? OR id < ?)");
        values << at_ms << at_ms << after->id;
    }
    QString sql = QStringLiteral("SELECT %1 FROM record").arg(column_list(listing));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY at_ms DESC, id DESC");
    if (limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);

    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return failed(q, error, out);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return failed(q, error, out);
    while (q.next())
        out.push_back(row_of(q, listing));
    // A row that could not be fetched (another process's lock) ends the loop like the last one.
    if (q.lastError().isValid())
        return failed(q, error, std::vector<JournalRecord>{});
    return out;
}

int count_records(const QSqlDatabase &db, const JournalFilter &f, QSqlError *error)
{
    QVariantList values;
    const QStringList where = filter_terms(f, &values);
    QString sql = QStringLiteral("SELECT COUNT(*) FROM record");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return failed(q, error, -1);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (q.exec() && q.next())
        return q.value(0).toInt();
    return failed(q, error, -1);
}

std::optional<JournalRecord> select_record(const QSqlDatabase &db, qint64 id, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM record WHERE id = ?").arg(column_list())))
        return failed(q, error, std::optional<JournalRecord>());
    q.addBindValue(id);
    if (q.exec() && q.next())
        return row_of(q, false);
    return failed(q, error, std::optional<JournalRecord>());
}

QStringList select_sites(const QSqlDatabase &db, QSqlError *error)
{
    QStringList out;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT DISTINCT site FROM record ORDER BY site")))
        return failed(q, error, out);
    while (q.next())
        out << q.value(0).toString();
    if (q.lastError().isValid())
        return failed(q, error, QStringList());
    return out;
}

std::optional<QDate> select_first_day(const QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MIN(day) FROM record")) || !q.next())
        return failed(q, error, std::optional<QDate>());
    if (q.value(0).isNull())
        return std::nullopt;
    return QDate::fromString(q.value(0).toString(), Qt::ISODate);
}

QString select_site(const QSqlDatabase &db, QSqlError *error)
{
    return select_setting(db, QStringLiteral("site"), error);
}

} // namespace tavimor::journal_sql
