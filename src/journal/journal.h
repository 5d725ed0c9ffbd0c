#pragma once

#include "journal_record.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tavimor {

// The installation journal: one SQLite file (WAL mode) that the wizard and the command line both
// append to, or a database in memory for the demo. Used on the thread that opened it.
//
// Appending never throws and never holds a flow up for long: a journal that cannot be written
// gives one warning text and the caller goes on. A file found damaged when it is opened is moved
// aside under a dated name and a fresh journal is started in its place.
class Journal {
public:
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The journal file under the application data folder.
    [[nodiscard]] static QString default_path();
    // Opens (and if need be creates or upgrades) the file at `path`. Never fails: a journal that
    // could not be opened answers every append with a warning. `notice` receives one line when
    // something was repaired or could not be opened, otherwise it is left empty.
    [[nodiscard]] static std::unique_ptr<Journal> open(const QString &path, QString *notice = nullptr);
    [[nodiscard]] static std::unique_ptr<Journal> open_in_memory();

    // Stores the record with the time it carries, or now, and with the site it names, or else the
    // journal's current site. Returns an empty text, or one warning line for the log.
    QString append(JournalRecord record);

    // What a query fills in: everything, or only what a list of records shows (time, site, what
    // was done with its choices, outcome and message), which is several times quicker to read.
    enum class Detail { full, listing };
    // Newest first.
    [[nodiscard]] std::vector<JournalRecord> records(const JournalFilter &filter = {},
                                                     Detail detail = Detail::full) const;
    [[nodiscard]] std::optional<JournalRecord> record(qint64 id) const;
    [[nodiscard]] QStringList sites() const;
    [[nodiscard]] std::optional<QDate> first_day() const;

    // The site stored with every record appended after it, by this process or another.
    [[nodiscard]] QString site() const;
    QString set_site(const QString &site); // empty text or a warning

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] static int schema_version();

private:
    explicit Journal(QString path);
    bool connect_db(QString *error);
    bool prepare(QString *error, bool *corrupt);
    bool move_aside(QString *moved_to);
    QString open_or_repair();

    QString m_path; // empty: in memory
    QString m_conn;
    bool m_ready = false;
};

} // namespace tavimor
