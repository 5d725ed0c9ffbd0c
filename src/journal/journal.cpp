#include "journal.h"

#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>
#include <atomic>

namespace tavimor {

namespace {

// Another process (the wizard and the command line) may hold the write lock for the moment of
// its own append; SQLite waits this long for it, and an append tries a few times.
constexpr int BUSY_TIMEOUT_MS = 1500;
constexpr int APPEND_ATTEMPTS = 3;

// SQLite result codes (primary code in the low byte).
constexpr int SQLITE_BUSY_CODE = 5;
constexpr int SQLITE_LOCKED_CODE = 6;
constexpr int SQLITE_CORRUPT_CODE = 11;
constexpr int SQLITE_NOTADB_CODE = 26;

// Schema steps: entry i brings a journal from version i to i + 1. A released step is never
// changed; a new column or table is a new step at the end.
const char *const STEP_1[] = {
    "CREATE TABLE record ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " at TEXT NOT NULL,"       // local time with offset, ISO 8601
    " at_ms INTEGER NOT NULL," // the same instant, ms since the epoch, for ordering
    " day TEXT NOT NULL,"      // local date yyyy-MM-dd, for day filters
    " site TEXT NOT NULL DEFAULT '',"
    " port TEXT NOT NULL DEFAULT '', adapter TEXT NOT NULL DEFAULT '', adapter_serial TEXT NOT NULL DEFAULT '',"
    " program TEXT NOT NULL DEFAULT '',"
    " operation TEXT NOT NULL,"
    " scenario TEXT NOT NULL DEFAULT '', node TEXT NOT NULL DEFAULT '', distance TEXT NOT NULL DEFAULT '',"
    " channel INTEGER, code INTEGER, baud INTEGER, encrypt INTEGER,"
    " outcome TEXT NOT NULL, message TEXT NOT NULL DEFAULT '',"
    " params_from TEXT NOT NULL DEFAULT '',"
    " replaced TEXT NOT NULL DEFAULT '', already_held INTEGER, unchanged INTEGER,"
    " tfrq INTEGER, rfrq INTEGER, buad INTEGER, uamf INTEGER, rapw INTEGER, band INTEGER, spft INTEGER,"
    " cdrt INTEGER, usad INTEGER, uspw INTEGER, addr TEXT, ntid TEXT, rely INTEGER, rssi INTEGER)",
    "CREATE INDEX record_day ON record(day)",
    "CREATE INDEX record_at ON record(at_ms)",
    "CREATE TABLE setting (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    nullptr,
};
const char *const *const MIGRATIONS[] = {STEP_1};
constexpr int SCHEMA_VERSION = static_cast<int>(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]));

const char *const COLUMNS = "id, at, at_ms, site, port, adapter, adapter_serial, program, operation, scenario, node, "
                            "distance, channel, code, baud, encrypt, outcome, message, params_from, replaced, "
                            "already_held, unchanged, tfrq, rfrq, "
                            "buad, uamf, rapw, band, spft, cdrt, usad, uspw, addr, ntid, rely, rssi";

std::atomic<int> s_connections{0};

int sqlite_code(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool is_corrupt(const QSqlError &e)
{
    const int code = sqlite_code(e);
    return code == SQLITE_CORRUPT_CODE || code == SQLITE_NOTADB_CODE;
}

bool is_busy(const QSqlError &e)
{
    const int code = sqlite_code(e);
    return code == SQLITE_BUSY_CODE || code == SQLITE_LOCKED_CODE;
}

QString error_text(const QSqlError &e)
{
    const QString t = e.driverText().isEmpty() ? e.text() : e.driverText() + QLatin1Char(' ') + e.databaseText();
    return t.simplified();
}

QVariant opt(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<int>());
}

QVariant opt_flag(const std::optional<bool> &v)
{
    return v ? QVariant(*v ? 1 : 0) : QVariant(QMetaType::fromType<int>());
}

std::optional<int> opt_int(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toInt();
}

QString from_key(ParamsFrom f)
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

// The instant from its milliseconds and the offset from the end of its text ("+08:00", "Z"):
// much cheaper than parsing the whole text, which counts when a page lists ten thousand records.
QDateTime time_of(const QString &text, qint64 ms)
{
    int offset = 0;
    const int n = static_cast<int>(text.size());
    if (n >= 6 && (text[n - 6] == u'+' || text[n - 6] == u'-') && text[n - 3] == u':') {
        offset = (text.mid(n - 5, 2).toInt() * 60 + text.mid(n - 2, 2).toInt()) * 60;
        if (text[n - 6] == u'-')
            offset = -offset;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

const char *const LISTING_COLUMNS =
    "id, at, at_ms, site, operation, scenario, node, distance, channel, code, outcome, message";

JournalRecord listing_from(const QSqlQuery &q)
{
    JournalRecord r;
    r.id = q.value(0).toLongLong();
    r.at = time_of(q.value(1).toString(), q.value(2).toLongLong());
    r.site = q.value(3).toString();
    r.operation = operation_from_key(q.value(4).toString()).value_or(Operation::read);
    r.scenario = q.value(5).toString();
    r.node = q.value(6).toString();
    r.distance = q.value(7).toString();
    r.channel = opt_int(q.value(8));
    r.code = opt_int(q.value(9));
    r.outcome = outcome_from_key(q.value(10).toString()).value_or(Outcome::failed);
    r.message = q.value(11).toString();
    return r;
}

JournalRecord record_from(const QSqlQuery &q)
{
    JournalRecord r;
    int i = 0;
    r.id = q.value(i++).toLongLong();
    r.at = time_of(q.value(i).toString(), q.value(i + 1).toLongLong());
    i += 2;
    r.site = q.value(i++).toString();
    r.port = q.value(i++).toString();
    r.adapter = q.value(i++).toString();
    r.adapter_serial = q.value(i++).toString();
    r.program = q.value(i++).toString();
    r.operation = operation_from_key(q.value(i++).toString()).value_or(Operation::read);
    r.scenario = q.value(i++).toString();
    r.node = q.value(i++).toString();
    r.distance = q.value(i++).toString();
    r.channel = opt_int(q.value(i++));
    r.code = opt_int(q.value(i++));
    r.baud = opt_int(q.value(i++));
    if (auto e = opt_int(q.value(i++)))
        r.encrypt = *e != 0;
    r.outcome = outcome_from_key(q.value(i++).toString()).value_or(Outcome::failed);
    r.message = q.value(i++).toString();
    const QString from = q.value(i++).toString();
    r.params_from = from == QLatin1String("read")      ? ParamsFrom::read
                    : from == QLatin1String("written") ? ParamsFrom::written
                                                       : ParamsFrom::none;
    r.replaced = q.value(i++).toString();
    if (auto v = opt_int(q.value(i++)))
        r.already_held = *v != 0;
    if (auto v = opt_int(q.value(i++)))
        r.unchanged = *v != 0;
    for (Key k : WRIT_ORDER) {
        const QVariant v = q.value(i++);
        if (v.isNull())
            continue;
        if (is_text_key(k))
            r.params.set_text(k, v.toString());
        else
            r.params.set_num(k, v.toInt());
    }
    r.params.rssi = opt_int(q.value(i++));
    return r;
}

} // namespace

Journal::Journal(QString path)
    : m_path(std::move(path)),
      m_conn(QStringLiteral("tavimor-journal-%1").arg(s_connections.fetch_add(1)))
{
}

Journal::~Journal()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_conn);
}

int Journal::schema_version()
{
    return SCHEMA_VERSION;
}

QString Journal::default_path()
{
    // The wizard and the command line are two programs with one journal: the folder is named
    // after the product, not after whichever program asks.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/Tavimor/journal.sqlite");
}

std::unique_ptr<Journal> Journal::open(const QString &path, QString *notice)
{
    std::unique_ptr<Journal> j(new Journal(path));
    const QString text = j->open_or_repair();
    if (notice)
        *notice = text;
    return j;
}

std::unique_ptr<Journal> Journal::open_in_memory()
{
    std::unique_ptr<Journal> j(new Journal(QString()));
    j->open_or_repair();
    return j;
}

bool Journal::connect_db(QString *error)
{
    QSqlDatabase db = QSqlDatabase::contains(m_conn) ? QSqlDatabase::database(m_conn, false)
                                                     : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conn);
    if (!db.isValid()) {
        *error = QStringLiteral("沒有 SQLite 資料庫驅動程式");
        return false;
    }
    if (db.isOpen())
        db.close();
    if (m_path.isEmpty()) {
        db.setDatabaseName(QStringLiteral(":memory:"));
    } else {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        db.setDatabaseName(m_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    }
    if (!db.open()) {
        *error = error_text(db.lastError());
        return false;
    }
    return true;
}

bool Journal::prepare(QString *error, bool *corrupt)
{
    *corrupt = false;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    auto fail = [&](const QSqlError &e) {
        *error = error_text(e);
        *corrupt = is_corrupt(e);
        return false;
    };
    if (!m_path.isEmpty()) {
        // The first statement that reads the file is where a file that is no database shows.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return fail(q.lastError());
        if (!q.exec(QStringLiteral("PRAGMA quick_check")))
            return fail(q.lastError());
        if (q.next() && q.value(0).toString() != QLatin1String("ok")) {
            *error = q.value(0).toString();
            *corrupt = true;
            return false;
        }
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }

    // Upgrading takes the write lock first, so two programs opening a new journal at the same
    // moment create it once.
    for (int attempt = 0;; ++attempt) {
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            break;
        if (!is_busy(q.lastError()) || attempt + 1 >= APPEND_ATTEMPTS)
            return fail(q.lastError());
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        const QSqlError e = q.lastError();
        q.exec(QStringLiteral("ROLLBACK"));
        return fail(e);
    }
    const int have = q.value(0).toInt();
    for (int v = have; v < SCHEMA_VERSION; ++v) {
        for (const char *const *stmt = MIGRATIONS[v]; *stmt; ++stmt) {
            if (!q.exec(QString::fromUtf8(*stmt))) {
                const QSqlError e = q.lastError();
                q.exec(QStringLiteral("ROLLBACK"));
                return fail(e);
            }
        }
    }
    if (have < SCHEMA_VERSION)
        q.exec(QStringLiteral("PRAGMA user_version=%1").arg(SCHEMA_VERSION));
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QSqlError e = q.lastError();
        q.exec(QStringLiteral("ROLLBACK"));
        return fail(e);
    }
    return true;
}

bool Journal::move_aside(QString *moved_to)
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        db.close();
    }
    const QFileInfo info(m_path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = info.absoluteDir().filePath(
        QStringLiteral("%1-damaged-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = info.absoluteDir().filePath(
            QStringLiteral("%1-damaged-%2-%3.%4").arg(info.completeBaseName(), stamp).arg(n).arg(info.suffix()));
    if (!QFile::rename(m_path, target))
        return false;
    for (const char *side : {"-wal", "-shm"}) {
        const QString from = m_path + QLatin1String(side);
        if (QFileInfo::exists(from))
            QFile::rename(from, target + QLatin1String(side));
    }
    *moved_to = target;
    return true;
}

QString Journal::open_or_repair()
{
    QString error;
    bool corrupt = false;
    m_ready = connect_db(&error) && prepare(&error, &corrupt);
    if (m_ready)
        return {};
    if (corrupt && !m_path.isEmpty()) {
        QString moved;
        if (move_aside(&moved)) {
            m_ready = connect_db(&error) && prepare(&error, &corrupt);
            if (m_ready)
                return QStringLiteral("⚠ 安裝紀錄檔損毀，已改名保留為 %1，並另開新的紀錄檔。").arg(moved);
        }
    }
    return QStringLiteral("⚠ 安裝紀錄打不開（%1）：這次起的動作不會記錄，其他功能照常。").arg(error);
}

QString Journal::append(JournalRecord r)
{
    if (!m_ready) {
        const QString notice = open_or_repair();
        if (!m_ready)
            return notice;
    }
    if (!r.at.isValid())
        r.at = QDateTime::currentDateTime();
    const QDateTime local = r.at.toOffsetFromUtc(r.at.offsetFromUtc());
    if (r.program.isEmpty())
        r.program = QString::fromLatin1(APP_VERSION);

    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QString last_error;
    for (int attempt = 0; attempt < APPEND_ATTEMPTS; ++attempt) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            last_error = error_text(q.lastError());
            if (is_busy(q.lastError()))
                continue;
            break;
        }
        q.prepare(QStringLiteral(
            "INSERT INTO record (at, at_ms, day, site, port, adapter, adapter_serial, program, operation, scenario,"
            " node, distance, channel, code, baud, encrypt, outcome, message, params_from, replaced, already_held,"
            " unchanged, tfrq, rfrq, buad, uamf,"
            " rapw, band, spft, cdrt, usad, uspw, addr, ntid, rely, rssi) VALUES (?, ?, ?,"
            " COALESCE(?, (SELECT value FROM setting WHERE key = 'site'), ''),"
            // Qt binds an empty text as NULL; the text columns hold '' for nothing.
            " COALESCE(?, ''), COALESCE(?, ''), COALESCE(?, ''), COALESCE(?, ''), ?, COALESCE(?, ''),"
            " COALESCE(?, ''), COALESCE(?, ''), ?, ?, ?, ?, ?, COALESCE(?, ''), COALESCE(?, ''),"
            " COALESCE(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(local.toString(Qt::ISODateWithMs));
        q.addBindValue(local.toMSecsSinceEpoch());
        q.addBindValue(local.date().toString(Qt::ISODate));
        q.addBindValue(r.site.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(r.site));
        q.addBindValue(r.port);
        q.addBindValue(r.adapter);
        q.addBindValue(r.adapter_serial);
        q.addBindValue(r.program);
        q.addBindValue(operation_key(r.operation));
        q.addBindValue(r.scenario);
        q.addBindValue(r.node);
        q.addBindValue(r.distance);
        q.addBindValue(opt(r.channel));
        q.addBindValue(opt(r.code));
        q.addBindValue(opt(r.baud));
        q.addBindValue(opt_flag(r.encrypt));
        q.addBindValue(outcome_key(r.outcome));
        q.addBindValue(r.message);
        q.addBindValue(from_key(r.params_from));
        q.addBindValue(r.replaced);
        q.addBindValue(opt_flag(r.already_held));
        q.addBindValue(opt_flag(r.unchanged));
        const bool with_params = r.params_from != ParamsFrom::none;
        for (Key k : WRIT_ORDER) {
            if (!with_params || !r.params.has(k))
                q.addBindValue(is_text_key(k) ? QVariant(QMetaType::fromType<QString>())
                                              : QVariant(QMetaType::fromType<int>()));
            else if (is_text_key(k))
                q.addBindValue(*r.params.text(k));
            else
                q.addBindValue(*r.params.num(k));
        }
        q.addBindValue(with_params ? opt(r.params.rssi) : QVariant(QMetaType::fromType<int>()));
        if (q.exec() && q.exec(QStringLiteral("COMMIT")))
            return {};
        last_error = error_text(q.lastError());
        const bool busy = is_busy(q.lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (!busy)
            break;
        QThread::msleep(20);
    }

    return QStringLiteral("⚠ 這次的安裝紀錄沒寫進去（%1）；動作結果不受影響。").arg(last_error);
}

std::optional<JournalRecord> Journal::record(qint64 id) const
{
    if (!m_ready)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT %1 FROM record WHERE id = ?").arg(QLatin1String(COLUMNS)));
    q.addBindValue(id);
    if (q.exec() && q.next())
        return record_from(q);
    return std::nullopt;
}

std::vector<JournalRecord> Journal::records(const JournalFilter &f, Detail detail) const
{
    std::vector<JournalRecord> out;
    if (!m_ready)
        return out;
    QStringList where;
    QVariantList values;
    if (f.since) {
        where << QStringLiteral("day >= ?");
        values << f.since->toString(Qt::ISODate);
    }
    if (f.until) {
        where << QStringLiteral("day <= ?");
        values << f.until->toString(Qt::ISODate);
    }
    if (f.site) {
        where << QStringLiteral("site = ?");
        values << *f.site;
    }
    if (f.outcome) {
        where << QStringLiteral("outcome = ?");
        values << outcome_key(*f.outcome);
    }
    const bool full = detail == Detail::full;
    QString sql = QStringLiteral("SELECT %1 FROM record").arg(QLatin1String(full ? COLUMNS : LISTING_COLUMNS));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY at_ms DESC, id DESC");

    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        return out;
    while (q.next())
        out.push_back(full ? record_from(q) : listing_from(q));
    return out;
}

QStringList Journal::sites() const
{
    QStringList out;
    if (!m_ready)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (q.exec(QStringLiteral("SELECT DISTINCT site FROM record ORDER BY site")))
        while (q.next())
            out << q.value(0).toString();
    return out;
}

std::optional<QDate> Journal::first_day() const
{
    if (!m_ready)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (q.exec(QStringLiteral("SELECT MIN(day) FROM record")) && q.next() && !q.value(0).isNull())
        return QDate::fromString(q.value(0).toString(), Qt::ISODate);
    return std::nullopt;
}

QString Journal::site() const
{
    if (!m_ready)
        return {};
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (q.exec(QStringLiteral("SELECT value FROM setting WHERE key = 'site'")) && q.next())
        return q.value(0).toString();
    return {};
}

QString Journal::set_site(const QString &site)
{
    if (!m_ready)
        return QStringLiteral("⚠ 安裝紀錄沒有開啟，案場名稱沒有存下來。");
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("INSERT INTO setting (key, value) VALUES ('site', COALESCE(?, ''))"
                             " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(site.trimmed());
    if (!q.exec())
        return QStringLiteral("⚠ 案場名稱沒有存下來（%1）").arg(error_text(q.lastError()));
    return {};
}

} // namespace tavimor
