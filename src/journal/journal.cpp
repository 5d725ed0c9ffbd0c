#include "journal.h"

#include "journal_hold.h"
#include "journal_queries.h"
#include "journal_schema.h"
#include "side_file.h"
#include "version.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUuid>
#include <atomic>

namespace tavimor {

using journal_sql::error_text;
using journal_sql::is_busy;

namespace {

// How long an append keeps trying while another process holds the write lock, and the pause
// between two tries (each of which waits the busy time itself).
constexpr int APPEND_PATIENCE_MS = 5000;
constexpr int APPEND_PAUSE_MS = 20;

std::atomic<int> s_connections{0};

} // namespace

void Journal::identify(JournalRecord &r)
{
    if (r.uid.isEmpty())
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!r.at.isValid())
        r.at = QDateTime::currentDateTime();
    if (r.program.isEmpty())
        r.program = QString::fromLatin1(APP_VERSION);
    if (r.computer.isEmpty())
        r.computer = QSysInfo::machineHostName();
}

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
    return JournalSchema::version();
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
    return SideFile(path).path();
}

QString Journal::set_aside(const QString &path, const std::vector<JournalRecord> &records,
                           const std::optional<QString> &site)
{
    std::vector<JournalRecord> identified = records;
    for (JournalRecord &r : identified)
        identify(r);
    return SideFile(path).add(identified, site);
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
        *corrupt = journal_sql::is_corrupt(e);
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
    QSqlError e;
    if (!JournalSchema::bring_up_to_date(db, &e))
        return fail(e);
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
    return QStringLiteral("⚠ 安裝紀錄打不開（%1）：之後的紀錄先存到同一個資料夾的暫存檔，其他功能照常。").arg(m_reason);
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
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return SideFile(m_path).merge([&db](const std::vector<SideEntry> &entries) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        QSqlError error;
        for (const SideEntry &e : entries) {
            const bool ok = e.site ? journal_sql::store_site(db, *e.site, &error)
                                   : journal_sql::insert_record(db, *e.record, &error);
            if (!ok) {
                q.exec(QStringLiteral("ROLLBACK"));
                return false;
            }
        }
        if (q.exec(QStringLiteral("COMMIT")))
            return true;
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    });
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
    if (journal_sql::insert_record(db, r, &e) && q.exec(QStringLiteral("COMMIT")))
        return Stored::done;
    if (!e.isValid())
        e = q.lastError();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    if (error)
        *error = error_text(e);
    return is_busy(e) ? Stored::busy : Stored::failed;
}

QString Journal::append(JournalRecord r, Kept *kept)
{
    Kept where = Kept::journal;
    const QString warning = append_to(r, &where);
    if (kept)
        *kept = where;
    return warning;
}

QString Journal::append_to(JournalRecord &r, Kept *kept)
{
    // Another process may hold the write lock for a while (a long merge, a backup): tried again
    // until it has been held longer than anyone should.
    const QDeadlineTimer patience(APPEND_PATIENCE_MS);
    QString last_error;
    for (;;) {
        const Stored stored = store(r, &last_error);
        if (stored == Stored::done)
            return {};
        if (stored != Stored::busy || patience.hasExpired())
            break;
        QThread::msleep(APPEND_PAUSE_MS);
    }
    // Kept beside the journal for the next opening, when that can be written.
    const QString aside = m_path.isEmpty() ? QStringLiteral("暫存檔不適用") : set_aside(m_path, {r});
    if (aside.isEmpty()) {
        *kept = Kept::side_file;
        return QStringLiteral("⚠ 這次的安裝紀錄暫時寫不進去（%1）；先存在 %2，下次開啟時補上。")
            .arg(last_error, QDir::toNativeSeparators(side_path(m_path)));
    }
    *kept = Kept::lost;
    return lost_text(last_error, aside);
}

QString Journal::lost_text(const QString &error, const QString &aside_error) const
{
    if (m_path.isEmpty())
        return QStringLiteral("⚠ 這次的安裝紀錄沒存下來（%1）；動作結果不受影響。").arg(error);
    return QStringLiteral("⚠ 這次的安裝紀錄沒存下來：%1 裡的紀錄檔（%2）和暫存檔（%3）都寫不進去；動作結果不受影響。")
        .arg(SideFile(m_path).folder(), error, aside_error);
}

std::optional<JournalRecord> Journal::record(qint64 id) const
{
    if (!m_ready)
        return std::nullopt;
    return journal_sql::select_record(QSqlDatabase::database(m_conn, false), id);
}

std::vector<JournalRecord> Journal::records(const JournalFilter &f, Detail detail) const
{
    if (!m_ready)
        return {};
    return journal_sql::select_records(QSqlDatabase::database(m_conn, false), f, detail == Detail::listing);
}

QStringList Journal::sites() const
{
    if (!m_ready)
        return {};
    return journal_sql::select_sites(QSqlDatabase::database(m_conn, false));
}

std::optional<QDate> Journal::first_day() const
{
    if (!m_ready)
        return std::nullopt;
    return journal_sql::select_first_day(QSqlDatabase::database(m_conn, false));
}

QString Journal::site() const
{
    if (!m_ready)
        return {};
    return journal_sql::select_site(QSqlDatabase::database(m_conn, false));
}

Journal::Stored Journal::store_site(const QString &site, QString *error)
{
    QString why;
    if (!ensure_ready(&why) || !m_side_only)
        return store_setting(QStringLiteral("site"), site.trimmed(), error);
    why = set_aside(m_path, {}, site);
    if (error)
        *error = why;
    return why.isEmpty() ? Stored::done : Stored::failed;
}

QString Journal::setting(const QString &key) const
{
    if (!m_ready)
        return {};
    return journal_sql::select_setting(QSqlDatabase::database(m_conn, false), key);
}

Journal::Stored Journal::store_setting(const QString &key, const QString &value, QString *error)
{
    QString why;
    if (ensure_ready(&why) && !m_side_only) {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        QSqlError e;
        if (journal_sql::store_setting(db, key, value, &e))
            return Stored::done;
        why = error_text(e);
        if (error)
            *error = why;
        return is_busy(e) ? Stored::busy : Stored::failed;
    }
    if (error)
        *error = m_side_only ? QStringLiteral("紀錄檔損毀，暫存檔不存設定") : why;
    return Stored::failed;
}

std::vector<JournalRecord> Journal::unsent(int limit) const
{
    if (!m_ready)
        return {};
    return journal_sql::select_unsent(QSqlDatabase::database(m_conn, false), limit);
}

bool Journal::mark_sent(const std::vector<qint64> &ids, QString *error)
{
    if (!m_ready)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    QSqlError e;
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (journal_sql::mark_sent(db, ids, &e) && q.exec(QStringLiteral("COMMIT")))
            return true;
        if (!e.isValid())
            e = q.lastError();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    } else {
        e = q.lastError();
    }
    if (error)
        *error = error_text(e);
    return false;
}

int Journal::unsent_count() const
{
    if (!m_ready)
        return -1;
    return journal_sql::count_unsent(QSqlDatabase::database(m_conn, false));
}

QString Journal::set_site(const QString &site)
{
    QString error;
    if (store_site(site, &error) == Stored::done)
        return {};
    return QStringLiteral("⚠ 案場名稱沒有存下來（%1）").arg(error);
}

} // namespace tavimor
