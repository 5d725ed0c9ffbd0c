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

// The pause between two tries while another process holds the journal (each try waits the busy
// time itself).
constexpr int RETRY_PAUSE_MS = 20;

// Source of the numbers in the connection names. Qt keeps connections in a registry by name, so
// two journals in one process need different ones; the atomic counter keeps them apart even when
// they are created on different threads.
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
        // The inner block ends the life of this handle before removeDatabase runs; Qt requires
        // that no QSqlDatabase copy is still around when a connection is removed. The false keeps
        // the lookup from opening a closed connection.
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

// Needs no open database, so it works when the journal itself can't be used. The caller's records
// stay untouched because the missing fields are filled in on a copy. An empty result means
// success; otherwise it is the error text.
QString Journal::set_aside(const QString &path, const std::vector<JournalRecord> &records,
                           const std::optional<QString> &site)
{
    std::vector<JournalRecord> identified = records;
    for (JournalRecord &r : identified)
        identify(r);
    return SideFile(path).add(identified, site);
}

QString Journal::held_text()
{
    return QStringLiteral("安裝紀錄正被另一個程式占用，等了 %1 秒還沒放開").arg(PATIENCE_MS / 1000);
}

std::unique_ptr<Journal> Journal::open(const QString &path, QString *notice, int busy_ms, GiveUp give_up)
{
    std::unique_ptr<Journal> j(new Journal(path, busy_ms));
    j->m_give_up = std::move(give_up);
    const QString text = j->open_or_repair(QDeadlineTimer(PATIENCE_MS));
    if (notice)
        *notice = text;
    return j;
}

std::unique_ptr<Journal> Journal::open_reader(const QString &path, GiveUp give_up)
{
    std::unique_ptr<Journal> j(new Journal(path, 200));
    j->m_give_up = std::move(give_up);
    QString error;
    j->m_ready = QFileInfo::exists(path) && j->connect_db(&error);
    return j;
}

std::unique_ptr<Journal> Journal::open_in_memory()
{
    std::unique_ptr<Journal> j(new Journal(QString(), BUSY_TIMEOUT_MS));
    j->open_or_repair(QDeadlineTimer(PATIENCE_MS));
    return j;
}

// Can be called again on the same journal, as after a repair: the named connection is reused and
// not registered twice. It only opens the file; whether the content is a sound database is found
// out in prepare.
bool Journal::connect_db(QString *error)
{
    QSqlDatabase db = QSqlDatabase::contains(m_conn) ? QSqlDatabase::database(m_conn, false)
                                                     : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conn);
    if (!db.isValid()) {
        *error = QStringLiteral("沒有 SQLite 資料庫驅動程式");
        return false;
    }
    // The file name and the connect options take effect at the next open, so a connection that is
    // still open is closed before they are set.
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

bool Journal::prepare(QString *error, bool *corrupt, bool *busy)
{
    *corrupt = false;
    *busy = false;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    auto fail = [&](const QSqlError &e) {
        *error = error_text(e);
        *corrupt = journal_sql::is_corrupt(e);
        *busy = is_busy(e);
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

// Renames the damaged file within its own folder, so journal.sqlite becomes
// journal-damaged-STAMP.sqlite. `moved_to` is set only on success. The caller must first make sure
// that no other process has the file open.
bool Journal::move_aside(QString *moved_to)
{
    const QFileInfo info(m_path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = info.absoluteDir().filePath(
        QStringLiteral("%1-damaged-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
    // The stamp counts whole seconds, so two repairs within one second would get the same name;
    // the second one ends in -2, the next in -3.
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
    // `moved` stays false after the first failed step, so success means that the main file and
    // each side file that was present were carried over.
    if (!moved)
        return false;
    *moved_to = target;
    return true;
}

QString Journal::open_or_repair(const QDeadlineTimer &patience)
{
    QString error;
    bool corrupt = false;
    bool busy = false;
    if (!m_path.isEmpty() && !m_hold) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        m_hold = std::make_unique<JournalHold>(m_path + QStringLiteral(".lock"));
        m_hold->share();
    }
    // Any statement of the opening may find the file held: by a writer, or by a program that
    // closes it and folds its log into it meanwhile.
    for (;;) {
        m_ready = connect_db(&error) && prepare(&error, &corrupt, &busy);
        if (m_ready || !busy || patience.hasExpired() || (m_give_up && m_give_up()))
            break;
        QThread::msleep(RETRY_PAUSE_MS);
    }
    m_held = !m_ready && busy;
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
            m_ready = connect_db(&error) && prepare(&error, &corrupt, &busy);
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
    if (m_held)
        return QStringLiteral("⚠ %1：之後的紀錄先存到同一個資料夾的暫存檔，下次開啟時補上，其他功能照常。").arg(held_text());
    return QStringLiteral("⚠ 安裝紀錄打不開（%1）：之後的紀錄先存到同一個資料夾的暫存檔，其他功能照常。").arg(m_reason);
}

bool Journal::ensure_ready(QString *error, bool *busy)
{
    if (m_ready || m_side_only)
        return true;
    // One attempt: the caller tries again as it waits.
    open_or_repair(QDeadlineTimer(0));
    if (m_ready || m_side_only)
        return true;
    if (error)
        *error = m_reason;
    if (busy)
        *busy = m_held;
    return false;
}

QSqlError Journal::patiently(const std::function<QSqlError()> &attempt, const QDeadlineTimer &patience) const
{
    for (;;) {
        const QSqlError e = attempt();
        if (!e.isValid() || !is_busy(e) || patience.hasExpired() || (m_give_up && m_give_up()))
            return e;
        QThread::msleep(RETRY_PAUSE_MS);
    }
}

template <typename T>
T Journal::read(const std::function<T(QSqlError *)> &attempt, T nothing, QString *error) const
{
    if (!m_ready) {
        if (error)
            *error = m_held ? held_text() : m_reason.isEmpty() ? QStringLiteral("安裝紀錄沒有開啟") : m_reason;
        return nothing;
    }
    T value = nothing;
    const QSqlError e = patiently(
        [&] {
            QSqlError failure;
            value = attempt(&failure);
            return failure;
        },
        QDeadlineTimer(PATIENCE_MS));
    if (!e.isValid())
        return value;
    if (error)
        *error = is_busy(e) ? held_text() : error_text(e);
    return nothing;
}

bool Journal::merge_side_file()
{
    if (m_path.isEmpty() || !m_ready)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    // The whole batch goes into one transaction: if any entry fails, all are rolled back and the
    // callback returns false, so the database never holds half a merge. open_or_repair ignores the
    // result, and a failed merge doesn't keep the journal from opening.
    return SideFile(m_path).merge([&db](const std::vector<SideEntry> &entries) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        QSqlError error;
        for (const SideEntry &e : entries) {
            // An entry without a site must hold a record, since that is dereferenced unchecked.
            // Entries are applied in the order given, so of two site names the later one is stored
            // last.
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
    bool busy = false;
    if (!ensure_ready(&why, &busy)) {
        if (error)
            *error = why;
        return busy ? Stored::busy : Stored::failed;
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

// Takes the record by value because storing it fills in fields. An empty result means stored
// without trouble; the warning otherwise says whether the record waits in the side file or is
// lost, as `kept` does.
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
    const QDeadlineTimer patience(PATIENCE_MS);
    QString last_error;
    Stored stored = Stored::failed;
    for (;;) {
        stored = store(r, &last_error);
        if (stored == Stored::done)
            return {};
        if (stored != Stored::busy || patience.hasExpired() || (m_give_up && m_give_up()))
            break;
        QThread::msleep(RETRY_PAUSE_MS);
    }
    // Kept beside the journal for the next opening, when that can be written.
    const QString aside = m_path.isEmpty() ? QStringLiteral("暫存檔不適用") : set_aside(m_path, {r});
    if (aside.isEmpty()) {
        *kept = Kept::side_file;
        if (stored == Stored::busy)
            return QStringLiteral("⚠ %1；這次的紀錄先存在 %2，下次開啟時補上。")
                .arg(held_text(), QDir::toNativeSeparators(side_path(m_path)));
        return QStringLiteral("⚠ 這次的安裝紀錄暫時寫不進去（%1）；先存在 %2，下次開啟時補上。")
            .arg(last_error, QDir::toNativeSeparators(side_path(m_path)));
    }
    if (stored == Stored::busy)
        last_error = held_text();
    *kept = Kept::lost;
    return lost_text(last_error, aside);
}

// A journal in memory has no folder and no side file, so its text gives one cause; for a file both
// failed attempts are named.
QString Journal::lost_text(const QString &error, const QString &aside_error) const
{
    if (m_path.isEmpty())
        return QStringLiteral("⚠ 這次的安裝紀錄沒存下來（%1）；動作結果不受影響。").arg(error);
    return QStringLiteral("⚠ 這次的安裝紀錄沒存下來：%1 裡的紀錄檔（%2）和暫存檔（%3）都寫不進去；動作結果不受影響。")
        .arg(SideFile(m_path).folder(), error, aside_error);
}

std::optional<JournalRecord> Journal::record(qint64 id, QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<std::optional<JournalRecord>>([&](QSqlError *e) { return journal_sql::select_record(db, id, e); },
                                              std::nullopt, error);
}

std::vector<JournalRecord> Journal::records(const JournalFilter &f, Detail detail, QString *error,
                                            const JournalRecord *after, int limit) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<std::vector<JournalRecord>>(
        [&](QSqlError *e) { return journal_sql::select_records(db, f, detail == Detail::listing, e, after, limit); }, {},
        error);
}

bool Journal::each_record(const JournalFilter &f, Detail detail, const std::function<bool(const JournalRecord &)> &each,
                          QString *error) const
{
    // Pages short enough that a page in memory is small, long enough that a query per page costs
    // little; each page its own statement, so that no read holds the file for the whole way.
    constexpr int PAGE = 1000;
    std::optional<JournalRecord> last;
    for (;;) {
        QString why;
        const std::vector<JournalRecord> page = records(f, detail, &why, last ? &*last : nullptr, PAGE);
        if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
        for (const JournalRecord &r : page)
            if (!each(r))
                return true;
        if (static_cast<int>(page.size()) < PAGE)
            return true;
        last = page.back();
    }
}

int Journal::count(const JournalFilter &f, QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<int>([&](QSqlError *e) { return journal_sql::count_records(db, f, e); }, -1, error);
}

QStringList Journal::sites(QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<QStringList>([&](QSqlError *e) { return journal_sql::select_sites(db, e); }, {}, error);
}

std::optional<QDate> Journal::first_day(QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<std::optional<QDate>>([&](QSqlError *e) { return journal_sql::select_first_day(db, e); }, std::nullopt,
                                      error);
}

QString Journal::site(QString *error) const
{
    return setting(QStringLiteral("site"), error);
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

QString Journal::setting(const QString &key, QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<QString>([&](QSqlError *e) { return journal_sql::select_setting(db, key, e); }, {}, error);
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

std::vector<JournalRecord> Journal::unsent(int limit, QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<std::vector<JournalRecord>>([&](QSqlError *e) { return journal_sql::select_unsent(db, limit, e); }, {},
                                            error);
}

bool Journal::mark_sent(const std::vector<qint64> &ids, QString *error)
{
    if (!m_ready) {
        if (error)
            *error = m_held ? held_text() : m_reason;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    const QSqlError e = patiently(
        [&] {
            QSqlQuery q(db);
            QSqlError failure;
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                return q.lastError();
            if (journal_sql::mark_sent(db, ids, &failure) && q.exec(QStringLiteral("COMMIT")))
                return QSqlError();
            if (!failure.isValid())
                failure = q.lastError();
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return failure;
        },
        QDeadlineTimer(PATIENCE_MS));
    if (!e.isValid())
        return true;
    if (error)
        *error = is_busy(e) ? held_text() : error_text(e);
    return false;
}

int Journal::unsent_count(QString *error) const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return read<int>([&](QSqlError *e) { return journal_sql::count_unsent(db, e); }, -1, error);
}

// Busy and failed look the same to the caller: either gives a warning with the cause, and an empty
// text means that the name was stored.
QString Journal::set_site(const QString &site)
{
    QString error;
    if (store_site(site, &error) == Stored::done)
        return {};
    return QStringLiteral("⚠ 案場名稱沒有存下來（%1）").arg(error);
}

} // namespace tavimor
