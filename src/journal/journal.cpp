#include "journal.h"

#include "journal_columns.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <QVariant>
#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tavimor {

namespace {

// Another process (the wizard and the command line) may hold the write lock for the moment of
// its own append; an append tries a few times.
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
// Each record's identity; the records of version 1 have none.
const char *const STEP_2[] = {
    "ALTER TABLE record ADD COLUMN uid TEXT",
    "CREATE UNIQUE INDEX record_uid ON record(uid)",
    nullptr,
};
const char *const *const MIGRATIONS[] = {STEP_1, STEP_2};
constexpr int SCHEMA_VERSION = static_cast<int>(sizeof(MIGRATIONS) / sizeof(MIGRATIONS[0]));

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

QString insert_sql()
{
    QStringList names, marks;
    for (const JournalColumn &c : journal_columns()) {
        if (!c.store)
            continue;
        names << c.name;
        if (c.name == QLatin1String("site"))
            marks << QStringLiteral("COALESCE(?, (SELECT value FROM setting WHERE key = 'site'), '')");
        else if (c.type == ColumnType::text && !c.param && c.name != QLatin1String("uid"))
            marks << QStringLiteral("COALESCE(?, '')"); // Qt binds an empty text as NULL; these hold ''
        else
            marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO record (%1) VALUES (%2) ON CONFLICT(uid) DO NOTHING")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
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

void Journal::identify(JournalRecord &r)
{
    if (r.uid.isEmpty())
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!r.at.isValid())
        r.at = QDateTime::currentDateTime();
    if (r.program.isEmpty())
        r.program = QString::fromLatin1(APP_VERSION);
}

namespace {

bool insert(QSqlDatabase &db, const JournalRecord &r, QSqlError *error)
{
    QSqlQuery q(db);
    q.prepare(insert_sql());
    for (const JournalColumn &c : journal_columns())
        if (c.store)
            q.addBindValue(c.store(r));
    if (q.exec())
        return true;
    *error = q.lastError();
    return false;
}

bool store_site(QSqlDatabase &db, const QString &site, QSqlError *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO setting (key, value) VALUES ('site', COALESCE(?, ''))"
                             " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(site.trimmed());
    if (q.exec())
        return true;
    *error = q.lastError();
    return false;
}

const QString SET_SITE_KEY = QStringLiteral("set_site");

// The side file: one JSON object a line, a record's stored values, or a change of site. Written
// and merged under a lock of its own, so that a merge never drops a line another process adds.
QString add_side_lines(const QString &side, const QList<QByteArray> &lines)
{
    QLockFile lock(side + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return QStringLiteral("%1 被占用").arg(side);
    QDir().mkpath(QFileInfo(side).absolutePath());
    QFile f(side);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return f.errorString();
    for (const QByteArray &line : lines)
        if (f.write(line + '\n') < 0)
            return f.errorString();
    if (!f.flush())
        return f.errorString();
    return {};
}

} // namespace

// A lock file beside the journal: shared by every process that has the journal open, taken
// alone only to move a damaged journal aside.
class JournalHold {
public:
    explicit JournalHold(const QString &path)
    {
#ifdef _WIN32
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
#endif
    }
    ~JournalHold()
    {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
#else
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    JournalHold(const JournalHold &) = delete;
    JournalHold &operator=(const JournalHold &) = delete;

    // The shared hold; waits a moment for a repair in another process to end.
    bool share()
    {
        if (!valid())
            return false; // no lock file: nothing to wait for
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (take(false))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // The hold alone, without waiting; when another process has the journal open, false, and
    // the shared hold is taken again.
    bool alone()
    {
        release();
        if (take(true))
            return true;
        share();
        return false;
    }

private:
    [[nodiscard]] bool valid() const
    {
#ifdef _WIN32
        return m_handle != INVALID_HANDLE_VALUE;
#else
        return m_fd >= 0;
#endif
    }
    bool take(bool exclusive)
    {
        if (!valid())
            return false;
#ifdef _WIN32
        OVERLAPPED at{};
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        return LockFileEx(m_handle, flags, 0, 1, 0, &at) != 0;
#else
        int rc;
        do
            rc = ::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
#endif
    }
    void release()
    {
#ifdef _WIN32
        OVERLAPPED at{};
        if (m_handle != INVALID_HANDLE_VALUE)
            UnlockFileEx(m_handle, 0, 1, 0, &at);
#else
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
#endif
    }

#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

Journal::Journal(QString path, int busy_ms)
    : m_path(std::move(path)),
      m_conn(QStringLiteral("tavimor-journal-%1").arg(s_connections.fetch_add(1))),
      m_busy_ms(busy_ms)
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

QString Journal::side_path(const QString &path)
{
    const QFileInfo info(path);
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-pending.jsonl"));
}

QString Journal::set_aside(const QString &path, const std::vector<JournalRecord> &records,
                           const std::optional<QString> &site)
{
    QList<QByteArray> lines;
    if (site)
        lines << QJsonDocument(QJsonObject{{SET_SITE_KEY, site->trimmed()}}).toJson(QJsonDocument::Compact);
    for (JournalRecord r : records) {
        identify(r);
        lines << QJsonDocument(record_stored_json(r)).toJson(QJsonDocument::Compact);
    }
    return lines.isEmpty() ? QString() : add_side_lines(side_path(path), lines);
}

std::unique_ptr<Journal> Journal::open(const QString &path, QString *notice, int busy_ms)
{
    std::unique_ptr<Journal> j(new Journal(path, busy_ms));
    const QString text = j->open_or_repair();
    if (notice)
        *notice = text;
    return j;
}

std::unique_ptr<Journal> Journal::open_reader(const QString &path)
{
    std::unique_ptr<Journal> j(new Journal(path, 200));
    QString error;
    j->m_ready = QFileInfo::exists(path) && j->connect_db(&error);
    return j;
}

std::unique_ptr<Journal> Journal::open_in_memory()
{
    std::unique_ptr<Journal> j(new Journal(QString(), BUSY_TIMEOUT_MS));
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
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busy_ms));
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
    // A journal of today's version needs no write lock to open: another process writing does
    // not hold this one up.
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next() && q.value(0).toInt() >= SCHEMA_VERSION)
        return true;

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
    const QFileInfo info(m_path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = info.absoluteDir().filePath(
        QStringLiteral("%1-damaged-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = info.absoluteDir().filePath(
            QStringLiteral("%1-damaged-%2-%3.%4").arg(info.completeBaseName(), stamp).arg(n).arg(info.suffix()));
    // The "-wal" holds the last transactions and the "-shm" its index: they go with the file, or
    // the copy kept is incomplete and the new journal would start on a stale log. Closing the
    // connection deletes the "-wal" it looked at, so they are moved while it is still open; where
    // open files cannot be renamed (Windows) they are copied first and removed after the close.
    bool moved = true;
    for (const char *side : {"-wal", "-shm"}) {
        const QString from = m_path + QLatin1String(side);
        if (!QFileInfo::exists(from))
            continue;
#ifdef _WIN32
        moved = moved && QFile::copy(from, target + QLatin1String(side));
#else
        moved = moved && QFile::rename(from, target + QLatin1String(side));
#endif
    }
#ifdef _WIN32
    QSqlDatabase::database(m_conn, false).close();
    for (const char *side : {"-wal", "-shm"})
        QFile::remove(m_path + QLatin1String(side));
    moved = moved && QFile::rename(m_path, target);
#else
    moved = moved && QFile::rename(m_path, target);
    QSqlDatabase::database(m_conn, false).close();
#endif
    if (!moved)
        return false;
    *moved_to = target;
    return true;
}

QString Journal::open_or_repair()
{
    QString error;
    bool corrupt = false;
    if (!m_path.isEmpty() && !m_hold) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        m_hold = std::make_unique<JournalHold>(m_path + QStringLiteral(".lock"));
        m_hold->share();
    }
    m_ready = connect_db(&error) && prepare(&error, &corrupt);
    if (m_ready) {
        merge_side_file();
        return {};
    }
    if (corrupt && !m_path.isEmpty()) {
        if (!m_hold->alone()) {
            // Another process has this file open and would go on writing into it wherever it
            // went: it stays where it is, and this process keeps its records beside it.
            QSqlDatabase::database(m_conn, false).close();
            m_side_only = true;
            return QStringLiteral("⚠ 安裝紀錄檔損毀，但另一個程式還開著它，先不修復；這次的紀錄先存在 %1，"
                                  "下次開啟時補進紀錄。")
                .arg(QDir::toNativeSeparators(side_path(m_path)));
        }
        QString moved;
        const bool done = move_aside(&moved);
        m_hold->share();
        if (done) {
            m_ready = connect_db(&error) && prepare(&error, &corrupt);
            if (m_ready) {
                merge_side_file();
                return QStringLiteral("⚠ 安裝紀錄檔損毀，已改名保留為 %1，並另開新的紀錄檔。").arg(moved);
            }
        }
    }
    m_reason = error;
    return not_open_notice();
}

QString Journal::not_open_notice() const
{
    return QStringLiteral("⚠ 安裝紀錄打不開（%1）：這次起的動作不會記錄，其他功能照常。").arg(m_reason);
}

bool Journal::ensure_ready(QString *error)
{
    if (m_ready || m_side_only)
        return true;
    open_or_repair();
    if (m_ready || m_side_only)
        return true;
    if (error)
        *error = m_reason;
    return false;
}

bool Journal::merge_side_file()
{
    if (m_path.isEmpty() || !m_ready)
        return true;
    const QString side = side_path(m_path);
    if (!QFileInfo::exists(side))
        return true;
    QLockFile lock(side + QStringLiteral(".lock"));
    if (!lock.tryLock(500))
        return false;
    QFile f(side);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();

    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    QSqlError error;
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue; // an empty line, or one cut short when its writer was stopped
        const bool ok = o.contains(SET_SITE_KEY) ? store_site(db, o.value(SET_SITE_KEY).toString(), &error)
                                                 : insert(db, record_from_stored_json(o), &error);
        if (!ok) {
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    QFile::remove(side);
    return true;
}

Journal::Stored Journal::store(JournalRecord &r, QString *error)
{
    identify(r);
    QString why;
    if (!ensure_ready(&why)) {
        if (error)
            *error = why;
        return Stored::failed;
    }
    if (m_side_only) {
        why = set_aside(m_path, {r});
        if (error)
            *error = why;
        return why.isEmpty() ? Stored::done : Stored::failed;
    }
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (error)
            *error = error_text(q.lastError());
        return is_busy(q.lastError()) ? Stored::busy : Stored::failed;
    }
    QSqlError e;
    if (insert(db, r, &e) && q.exec(QStringLiteral("COMMIT")))
        return Stored::done;
    if (!e.isValid())
        e = q.lastError();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    if (error)
        *error = error_text(e);
    return is_busy(e) ? Stored::busy : Stored::failed;
}

QString Journal::append(JournalRecord r)
{
    QString last_error;
    for (int attempt = 0; attempt < APPEND_ATTEMPTS; ++attempt) {
        switch (store(r, &last_error)) {
        case Stored::done:
            return {};
        case Stored::busy:
            QThread::msleep(20);
            continue;
        case Stored::failed:
            break;
        }
        if (!m_ready && !m_side_only)
            return not_open_notice();
        break;
    }
    // Kept beside the journal for the next opening, when that can be written.
    if (!m_path.isEmpty() && set_aside(m_path, {r}).isEmpty())
        return QStringLiteral("⚠ 這次的安裝紀錄暫時寫不進去（%1）；先存在 %2，下次開啟時補上。")
            .arg(last_error, QDir::toNativeSeparators(side_path(m_path)));
    return QStringLiteral("⚠ 這次的安裝紀錄沒寫進去（%1）；動作結果不受影響。").arg(last_error);
}

std::optional<JournalRecord> Journal::record(qint64 id) const
{
    if (!m_ready)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT %1 FROM record WHERE id = ?").arg(column_list()));
    q.addBindValue(id);
    if (q.exec() && q.next())
        return row_of(q, false);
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
    const bool listing = detail == Detail::listing;
    QString sql = QStringLiteral("SELECT %1 FROM record").arg(column_list(listing));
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
        out.push_back(row_of(q, listing));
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
    if (m_side_only) {
        const QString error = set_aside(m_path, {}, site);
        return error.isEmpty() ? QString() : QStringLiteral("⚠ 案場名稱沒有存下來（%1）").arg(error);
    }
    if (!m_ready)
        return QStringLiteral("⚠ 安裝紀錄沒有開啟，案場名稱沒有存下來。");
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlError e;
    if (!store_site(db, site, &e))
        return QStringLiteral("⚠ 案場名稱沒有存下來（%1）").arg(error_text(e));
    return {};
}

} // namespace tavimor
