#include "journal_server.h"

#include "journal.h"
#include "journal_queries.h"
#include "server_failure.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace tavimor {

namespace {

std::atomic<int> s_connections{0};

// Every program that builds the tables at the same moment waits for this lock, so they are
// built once (a number of this program's own, for pg_advisory_xact_lock).
constexpr qint64 SCHEMA_LOCK = 0x5441564d4f52; // "TAVMOR"

// The server's tables, step by step: step i brings the server from version i to i + 1 (the one
// row of tavimor_schema). A released step is never changed; a new column is a new step.
const char *const STEP_1[] = {
    "CREATE TABLE tavimor_schema (version INTEGER NOT NULL)",
    "CREATE TABLE record ("
    " id BIGSERIAL PRIMARY KEY,"
    " uid TEXT NOT NULL UNIQUE,"        // the record's identity, given where it was made
    " received TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " at TEXT NOT NULL,"                // local time with offset, ISO 8601
    " at_ms BIGINT NOT NULL,"           // the same instant, ms since the epoch, for ordering
    " day TEXT NOT NULL,"               // local date yyyy-MM-dd, for day filters
    " site TEXT NOT NULL DEFAULT '',"
    " installer TEXT NOT NULL DEFAULT '', computer TEXT NOT NULL DEFAULT '',"
    " port TEXT NOT NULL DEFAULT '', adapter TEXT NOT NULL DEFAULT '', adapter_serial TEXT NOT NULL DEFAULT '',"
    " program TEXT NOT NULL DEFAULT '',"
    " operation TEXT NOT NULL,"
    " scenario TEXT NOT NULL DEFAULT '', node TEXT NOT NULL DEFAULT '', distance TEXT NOT NULL DEFAULT '',"
    " channel INTEGER, code INTEGER, baud INTEGER, encrypt INTEGER,"
    " outcome TEXT NOT NULL, message TEXT NOT NULL DEFAULT '',"
    " params_from TEXT NOT NULL DEFAULT '',"
    " replaced TEXT NOT NULL DEFAULT '', already_held INTEGER, unchanged INTEGER,"
    " tfrq INTEGER, rfrq INTEGER, buad INTEGER, uamf INTEGER, rapw INTEGER, band INTEGER, spft INTEGER,"
    " cdrt INTEGER, usad INTEGER, uspw INTEGER, addr TEXT, ntid TEXT, rely INTEGER, rssi INTEGER,"
    " arrived TEXT, group_code TEXT,"
    " before_tfrq INTEGER, before_rfrq INTEGER, before_buad INTEGER, before_uamf INTEGER, before_rapw INTEGER,"
    " before_band INTEGER, before_spft INTEGER, before_cdrt INTEGER, before_usad INTEGER, before_uspw INTEGER,"
    " before_addr TEXT, before_ntid TEXT, before_rely INTEGER)",
    "CREATE INDEX record_day ON record(day)",
    "CREATE INDEX record_at ON record(at_ms)",
    "CREATE INDEX record_site ON record(site)",
    "INSERT INTO tavimor_schema (version) VALUES (0)",
    nullptr,
};
// A link test's record: the pair's other end and what went each way.
const char *const STEP_2[] = {
    "ALTER TABLE record ADD COLUMN peer_port TEXT, ADD COLUMN peer_adapter TEXT,"
    " ADD COLUMN peer_adapter_serial TEXT, ADD COLUMN peer_node TEXT,"
    " ADD COLUMN peer_tfrq INTEGER, ADD COLUMN peer_rfrq INTEGER, ADD COLUMN peer_buad INTEGER,"
    " ADD COLUMN peer_uamf INTEGER, ADD COLUMN peer_rapw INTEGER, ADD COLUMN peer_band INTEGER,"
    " ADD COLUMN peer_spft INTEGER, ADD COLUMN peer_cdrt INTEGER, ADD COLUMN peer_usad INTEGER,"
    " ADD COLUMN peer_uspw INTEGER, ADD COLUMN peer_addr TEXT, ADD COLUMN peer_ntid TEXT,"
    " ADD COLUMN peer_rely INTEGER, ADD COLUMN peer_rssi INTEGER,"
    " ADD COLUMN link_frames INTEGER, ADD COLUMN link_sent_out INTEGER, ADD COLUMN link_got_out INTEGER,"
    " ADD COLUMN link_sent_back INTEGER, ADD COLUMN link_got_back INTEGER, ADD COLUMN round_trip_ms INTEGER,"
    " ADD COLUMN link_stop TEXT",
    nullptr,
};
const char *const *const STEPS[] = {STEP_1, STEP_2};
constexpr int VERSION = static_cast<int>(sizeof(STEPS) / sizeof(STEPS[0]));

// PostgreSQL's error classes (SQLSTATE) that the messages tell apart.
bool is_denied(const QSqlError &e)
{
    return e.nativeErrorCode() == QLatin1String("42501");
}

QString server_text(const QSqlError &e)
{
    // The server's own words without the driver's prefix and the code Qt adds at the end.
    QString t = e.databaseText().isEmpty() ? e.driverText() : e.databaseText();
    if (!e.nativeErrorCode().isEmpty() && t.endsWith(QStringLiteral("(%1)").arg(e.nativeErrorCode())))
        t.chop(e.nativeErrorCode().size() + 2);
    return t.simplified();
}

QString refusal(const QSqlError &e)
{
    // A connection that broke off, or a server going down, in the middle of a statement.
    if (const QString text = server_text(e); server_failure_of(text) != ServerFailure::other)
        return server_failure_text(text);
    if (is_denied(e))
        return QStringLiteral("公司紀錄伺服器不讓這個帳號寫入或讀取紀錄表（沒有權限：%1）。請辦公室給這個帳號權限。")
            .arg(server_text(e));
    return QStringLiteral("公司紀錄伺服器不收紀錄（%1）。").arg(server_text(e));
}

// The version the server has; 0 before any step, -1 (with `error`) when it cannot be read.
int version_of(QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT to_regclass('tavimor_schema') IS NOT NULL")) || !q.next()) {
        *error = q.lastError();
        return -1;
    }
    if (!q.value(0).toBool())
        return 0;
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM tavimor_schema")) || !q.next()) {
        *error = q.lastError();
        return -1;
    }
    return q.value(0).toInt();
}

// Runs the steps the server lacks in one transaction. Returns an empty text or why not.
QString bring_up_to_date(QSqlDatabase &db)
{
    QSqlError e;
    int have = version_of(db, &e);
    if (have == VERSION)
        return {};
    QSqlQuery q(db);
    auto fail = [&](const QSqlError &error) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return refusal(error);
    };
    if (have < 0)
        return refusal(e);
    if (have < VERSION) {
        if (!q.exec(QStringLiteral("BEGIN")))
            return refusal(q.lastError());
        q.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        q.addBindValue(SCHEMA_LOCK);
        if (!q.exec())
            return fail(q.lastError());
        // Read again under the lock: another program may have built it meanwhile.
        have = version_of(db, &e);
        if (have < 0)
            return fail(e);
        for (int v = have; v < VERSION; ++v)
            for (const char *const *stmt = STEPS[v]; *stmt; ++stmt)
                if (!q.exec(QString::fromUtf8(*stmt)))
                    return fail(q.lastError());
        q.prepare(QStringLiteral("UPDATE tavimor_schema SET version = ?"));
        q.addBindValue(VERSION);
        if (have < VERSION && !q.exec())
            return fail(q.lastError());
        if (!q.exec(QStringLiteral("COMMIT")))
            return fail(q.lastError());
    }
    if (have > VERSION)
        return QStringLiteral("公司紀錄伺服器的紀錄表是較新版的 Tavimor 建的（第 %1 版，這個程式只認得到第 %2 版）；"
                              "請先把 Tavimor 更新到最新版。")
            .arg(have)
            .arg(VERSION);
    return {};
}

// A value as the client library's key=value form reads it: in apostrophes, with each backslash
// and apostrophe in it escaped by a backslash.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

QString driver_options(const ServerAddress &a)
{
    // Host, port, database and user go in the connection's own fields, which the driver quotes
    // itself. The rest is one text of quoted key='value' pairs: the driver turns each ";" of it
    // into a blank, so blanks stand between them and no value holds a ";" (the address refuses one).
    QStringList options;
    bool timeout = false;
    for (const auto &[key, value] : a.options) {
        options << key + QLatin1Char('=') + quoted(value);
        timeout = timeout || key == QLatin1String("connect_timeout");
    }
    if (!timeout)
        options << QStringLiteral("connect_timeout=%1").arg(JournalServer::CONNECT_TIMEOUT_S);
    options << QStringLiteral("application_name='Tavimor'");
    return options.join(QLatin1Char(' '));
}

QString server_state_text(const ServerState &s)
{
    switch (s.kind) {
    case ServerState::Kind::off:
        return {};
    case ServerState::Kind::synced:
        return QStringLiteral("✅ 已同步");
    case ServerState::Kind::waiting:
        return QStringLiteral("⏳ %1 筆待上傳").arg(s.waiting);
    case ServerState::Kind::failed:
        if (s.waiting == 0)
            return QStringLiteral("⚠ %1 目前沒有待上傳的紀錄。").arg(s.error);
        return QStringLiteral("⚠ %1 %2 筆待上傳，紀錄都留在這台電腦，連得上時自動補傳。").arg(s.error).arg(s.waiting);
    }
    return {};
}

JournalServer::JournalServer() : m_conn(QStringLiteral("tavimor-server-%1").arg(s_connections.fetch_add(1))) {}

JournalServer::~JournalServer()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_conn);
}

QVariant JournalServer::driver_handle() const
{
    const QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    return db.driver() ? db.driver()->handle() : QVariant();
}

int JournalServer::schema_version()
{
    return VERSION;
}

std::unique_ptr<JournalServer> JournalServer::connect(const ServerAddress &a, QString *error)
{
    std::unique_ptr<JournalServer> s(new JournalServer);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), s->m_conn);
    if (!db.isValid()) {
        *error = QStringLiteral("這台電腦沒有 PostgreSQL 資料庫驅動程式（Qt 的 QPSQL），連不上公司紀錄伺服器。");
        return nullptr;
    }
    if (!a.host.isEmpty())
        db.setHostName(a.host);
    if (a.port > 0)
        db.setPort(a.port);
    if (!a.database.isEmpty())
        db.setDatabaseName(a.database);
    if (!a.user.isEmpty())
        db.setUserName(a.user);
    db.setConnectOptions(driver_options(a));
    if (!db.open()) {
        *error = server_failure_text(server_text(db.lastError()), a);
        return nullptr;
    }
    const QString schema = bring_up_to_date(db);
    if (!schema.isEmpty()) {
        *error = schema;
        return nullptr;
    }
    return s;
}

std::unique_ptr<JournalServer> JournalServer::connect(const QString &address, QString *error)
{
    ServerAddress a;
    *error = parse_server_address(address, &a);
    return error->isEmpty() ? connect(a, error) : nullptr;
}

QString JournalServer::send(const std::vector<JournalRecord> &records)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN")))
        return server_failure_text(server_text(q.lastError()));
    QSqlError e;
    for (const JournalRecord &r : records)
        if (!journal_sql::insert_server_record(db, r, &e)) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return refusal(e);
        }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QString why = refusal(q.lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return why;
    }
    return {};
}

std::vector<JournalRecord> JournalServer::records(const JournalFilter &filter, QString *error) const
{
    QSqlError e;
    std::vector<JournalRecord> out = journal_sql::select_records(QSqlDatabase::database(m_conn, false), filter, false, &e);
    if (e.isValid() && error)
        *error = refusal(e);
    return out;
}

QStringList JournalServer::sites() const
{
    return journal_sql::select_sites(QSqlDatabase::database(m_conn, false));
}

std::optional<QDate> JournalServer::first_day() const
{
    return journal_sql::select_first_day(QSqlDatabase::database(m_conn, false));
}

Upload send_unsent(Journal &journal, JournalServer &server, int batch, const std::function<bool(const Upload &)> &go_on)
{
    Upload up;
    const auto end = [&up](Upload::End how, const QString &error = {}) {
        up.end = how;
        up.error = error;
        return up;
    };
    const auto unreadable = [&](const QString &why) {
        up.waiting = std::max(0, up.waiting);
        return end(Upload::End::unreadable, QStringLiteral("這台電腦的安裝紀錄檔讀不到（%1），先不上傳。").arg(why));
    };
    QString why;
    up.waiting = journal.unsent_count(&why);
    if (up.waiting < 0)
        return unreadable(why);
    while (up.waiting > 0) {
        if (!go_on(up))
            return end(Upload::End::stopped);
        const std::vector<JournalRecord> records = journal.unsent(batch, &why);
        if (records.empty()) {
            // None read although some were counted: unreadable, unless they were sent meanwhile
            // (another program of this computer).
            if (!why.isEmpty())
                return unreadable(why);
            up.waiting = journal.unsent_count(&why);
            if (up.waiting != 0)
                return unreadable(why.isEmpty() ? QStringLiteral("有 %1 筆待上傳卻讀不出來").arg(up.waiting) : why);
            break;
        }
        const QString error = server.send(records);
        if (!error.isEmpty())
            return end(Upload::End::refused, error);
        up.sent += static_cast<int>(records.size());
        std::vector<qint64> ids;
        ids.reserve(records.size());
        for (const JournalRecord &r : records)
            ids.push_back(r.id);
        // Not marked (another program holds the write lock past the journal's wait): sent again
        // later, and still stored once on the server.
        if (!journal.mark_sent(ids, &why))
            return end(Upload::End::unmarked, why);
        up.waiting = std::max(0, journal.unsent_count());
    }
    return end(Upload::End::done);
}

CompanyRecords read_company(const QString &address, const JournalFilter &filter)
{
    CompanyRecords got;
    const auto server = JournalServer::connect(address, &got.error);
    if (!server)
        return got;
    got.records = server->records(filter, &got.error);
    got.sites = server->sites();
    got.first_day = server->first_day();
    return got;
}

} // namespace tavimor
