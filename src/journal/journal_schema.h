#pragma once

#include <QSqlDatabase>
#include <QSqlError>

namespace tavimor {

// The journal's tables, built by numbered steps: step i brings a journal from version i to i + 1
// (SQLite's "user_version"). A released step is never changed; a new column or table is a new
// step at the end, so that a journal made by any earlier version opens and keeps its records.
class JournalSchema {
public:
    // The version the steps build.
    [[nodiscard]] static int version();
    // The version the journal on `db` has, or -1 when it cannot be read.
    [[nodiscard]] static int version_of(const QSqlDatabase &db, QSqlError *error);
    // Runs the steps that the journal on `db` lacks, all in one transaction under the write lock,
    // so that two programs opening a new journal at the same moment build it once. A journal of
    // today's version is left alone without taking any lock.
    static bool bring_up_to_date(QSqlDatabase &db, QSqlError *error);
};

} // namespace tavimor
