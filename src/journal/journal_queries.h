#pragma once

#include "journal_record.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tavimor::journal_sql {

// What an SQLite error means to the journal: another process holds the write lock, or the file
// is no (sound) database.
[[nodiscard]] bool is_busy(const QSqlError &e);
[[nodiscard]] bool is_corrupt(const QSqlError &e);
// The driver's text and the database's, on one line.
[[nodiscard]] QString error_text(const QSqlError &e);

// The statements the journal runs on an open connection, each made from the column table. The
// callers hold the transaction.

// Stores a record that carries its identity; one already there is left as it is. An empty site
// is stored as the journal's current one.
bool insert_record(QSqlDatabase &db, const JournalRecord &r, QSqlError *error);
// The site stored with every record appended after it.
bool store_site(QSqlDatabase &db, const QString &site, QSqlError *error);
// This computer's settings ("site", "installer", "server"), by key.
bool store_setting(QSqlDatabase &db, const QString &key, const QString &value, QSqlError *error);
[[nodiscard]] QString select_setting(const QSqlDatabase &db, const QString &key, QSqlError *error = nullptr);

// The same record into the company's server: stored once by its identity, with the site and
// installer it carries.
bool insert_server_record(QSqlDatabase &db, const JournalRecord &r, QSqlError *error);
// This computer's records the server does not have yet, oldest first, in full; and marking them sent.
[[nodiscard]] std::vector<JournalRecord> select_unsent(const QSqlDatabase &db, int limit, QSqlError *error = nullptr);
bool mark_sent(QSqlDatabase &db, const std::vector<qint64> &ids, QSqlError *error);
// -1 when it cannot be read.
[[nodiscard]] int count_unsent(const QSqlDatabase &db, QSqlError *error = nullptr);

// Newest first. `listing`: only what a list of records shows. With `after`, only the records
// that come after that one in this order; with `limit` > 0, at most that many.
[[nodiscard]] std::vector<JournalRecord> select_records(const QSqlDatabase &db, const JournalFilter &filter,
                                                        bool listing, QSqlError *error = nullptr,
                                                        const JournalRecord *after = nullptr, int limit = 0);
// How many records the filter lets through; -1 when that cannot be read.
[[nodiscard]] int count_records(const QSqlDatabase &db, const JournalFilter &filter, QSqlError *error = nullptr);
[[nodiscard]] std::optional<JournalRecord> select_record(const QSqlDatabase &db, qint64 id, QSqlError *error = nullptr);
[[nodiscard]] QStringList select_sites(const QSqlDatabase &db, QSqlError *error = nullptr);
[[nodiscard]] std::optional<QDate> select_first_day(const QSqlDatabase &db, QSqlError *error = nullptr);
[[nodiscard]] QString select_site(const QSqlDatabase &db, QSqlError *error = nullptr);

} // namespace tavimor::journal_sql
