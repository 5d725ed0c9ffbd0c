#include "journal_schema.h"

#include "journal_queries.h"

#include <QSqlQuery>

namespace tavimor {

namespace {

// Another program opening the journal may hold the write lock for the moment of its own step.
constexpr int LOCK_ATTEMPTS = 3;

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
// What tells one module from the next: when a continuous run saw it arrive, and its 13 values
// before anything was changed. Records of earlier versions have neither.
const char *const STEP_3[] = {
    "ALTER TABLE record ADD COLUMN arrived TEXT",
    "ALTER TABLE record ADD COLUMN before_tfrq INTEGER",
    "ALTER TABLE record ADD COLUMN before_rfrq INTEGER",
    "ALTER TABLE record ADD COLUMN before_buad INTEGER",
    "ALTER TABLE record ADD COLUMN before_uamf INTEGER",
    "ALTER TABLE record ADD COLUMN before_rapw INTEGER",
    "ALTER TABLE record ADD COLUMN before_band INTEGER",
    "ALTER TABLE record ADD COLUMN before_spft INTEGER",
    "ALTER TABLE record ADD COLUMN before_cdrt INTEGER",
    "ALTER TABLE record ADD COLUMN before_usad INTEGER",
    "ALTER TABLE record ADD COLUMN before_uspw INTEGER",
    "ALTER TABLE record ADD COLUMN before_addr TEXT",
    "ALTER TABLE record ADD COLUMN before_ntid TEXT",
    "ALTER TABLE record ADD COLUMN before_rely INTEGER",
    nullptr,
};
// The group code of the site file a scenario write was made from. Records of earlier versions,
// and writes made without a site file, have none.
const char *const STEP_4[] = {
    "ALTER TABLE record ADD COLUMN group_code TEXT",
    nullptr,
};
// Who made each record and on which computer, and whether the company's server has it yet. A
// record of an earlier version gets an identity of its own here, so that it can go to the server.
const char *const STEP_5[] = {
    "ALTER TABLE record ADD COLUMN installer TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE record ADD COLUMN computer TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE record ADD COLUMN sent INTEGER NOT NULL DEFAULT 0",
    "UPDATE record SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL",
    "CREATE INDEX record_unsent ON record(id) WHERE sent = 0",
    nullptr,
};
// A link test's record: the pair's other end (its adapter, role and 13 values with its signal
// strength) and what went each way. Every other record leaves them empty.
const char *const STEP_6[] = {
    "ALTER TABLE record ADD COLUMN peer_port TEXT",
    "ALTER TABLE record ADD COLUMN peer_adapter TEXT",
    "ALTER TABLE record ADD COLUMN peer_adapter_serial TEXT",
    "ALTER TABLE record ADD COLUMN peer_node TEXT",
    "ALTER TABLE record ADD COLUMN peer_tfrq INTEGER",
    "ALTER TABLE record ADD COLUMN peer_rfrq INTEGER",
    "ALTER TABLE record ADD COLUMN peer_buad INTEGER",
    "ALTER TABLE record ADD COLUMN peer_uamf INTEGER",
    "ALTER TABLE record ADD COLUMN peer_rapw INTEGER",
    "ALTER TABLE record ADD COLUMN peer_band INTEGER",
    "ALTER TABLE record ADD COLUMN peer_spft INTEGER",
    "ALTER TABLE record ADD COLUMN peer_cdrt INTEGER",
    "ALTER TABLE record ADD COLUMN peer_usad INTEGER",
    "ALTER TABLE record ADD COLUMN peer_uspw INTEGER",
    "ALTER TABLE record ADD COLUMN peer_addr TEXT",
    "ALTER TABLE record ADD COLUMN peer_ntid TEXT",
    "ALTER TABLE record ADD COLUMN peer_rely INTEGER",
    "ALTER TABLE record ADD COLUMN peer_rssi INTEGER",
    "ALTER TABLE record ADD COLUMN link_frames INTEGER",
    "ALTER TABLE record ADD COLUMN link_sent_out INTEGER",
    "ALTER TABLE record ADD COLUMN link_got_out INTEGER",
    "ALTER TABLE record ADD COLUMN link_sent_back INTEGER",
    "ALTER TABLE record ADD COLUMN link_got_back INTEGER",
    "ALTER TABLE record ADD COLUMN round_trip_ms INTEGER",
    "ALTER TABLE record ADD COLUMN link_stop TEXT",
    nullptr,
};
const char *const *const STEPS[] = {STEP_1, STEP_2, STEP_3, STEP_4, STEP_5, STEP_6};
constexpr int VERSION = static_cast<int>(sizeof(STEPS) / sizeof(STEPS[0]));

bool roll_back(QSqlQuery &q, QSqlError *error)
{
    *error = q.lastError();
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
}

} // namespace

int JournalSchema::version()
{
    return VERSION;
}

int JournalSchema::version_of(const QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        return q.value(0).toInt();
    *error = q.lastError();
    return -1;
}

bool JournalSchema::bring_up_to_date(QSqlDatabase &db, QSqlError *error)
{
    // A journal of today's version needs no write lock to open: another process writing does not
    // hold this one up.
    if (version_of(db, error) >= VERSION)
        return true;

    QSqlQuery q(db);
    for (int attempt = 0;; ++attempt) {
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            break;
        if (!journal_sql::is_busy(q.lastError()) || attempt + 1 >= LOCK_ATTEMPTS) {
            *error = q.lastError();
            return false;
        }
    }
    // Read again under the lock: another program may have built it meanwhile.
    const int have = version_of(db, error);
    if (have < 0)
        return roll_back(q, error);
    for (int v = have; v < VERSION; ++v)
        for (const char *const *stmt = STEPS[v]; *stmt; ++stmt)
            if (!q.exec(QString::fromUtf8(*stmt)))
                return roll_back(q, error);
    if (have < VERSION && !q.exec(QStringLiteral("PRAGMA user_version=%1").arg(VERSION)))
        return roll_back(q, error);
    if (!q.exec(QStringLiteral("COMMIT")))
        return roll_back(q, error);
    return true;
}

} // namespace tavimor
