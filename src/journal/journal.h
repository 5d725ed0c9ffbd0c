#pragma once

#include "journal_record.h"

#include <QDeadlineTimer>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace tavimor {

class JournalHold;

// The installation journal: one SQLite file (WAL mode) that the wizard and the command line both
// append to, or a database in memory for the demo. Used on the thread that opened it.
//
// Appending never throws: a journal that cannot be written gives one warning text and the caller
// goes on. While another process holds the journal (its write lock for an insert; for a read, the
// whole file, as a program closing it does while it folds its log in), every statement is tried
// again up to PATIENCE_MS, or until the caller gives up, and only then said to be held elsewhere. Records that could not be written wait in a side file next to the journal
// ("journal-pending.jsonl"), which the next opening merges; each record's identity keeps a record
// that reaches the journal twice from being stored twice.
//
// Every process that has the journal open holds a shared lock on "journal.sqlite.lock"
// (JournalHold). A file found damaged is moved aside (with its "-wal" and "-shm") under a dated
// name only when this process can take that lock alone; otherwise nobody else's open file is
// touched and this process keeps its records in the side file.
//
// This class opens, repairs and writes; the tables and their numbered steps are JournalSchema's,
// the side file is SideFile's, and the statements are in journal_queries.h.
class Journal {
public:
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // How long one statement waits for another process's write lock.
    static constexpr int BUSY_TIMEOUT_MS = 1500;
    // How long an opening, a read or an append keeps trying while another process holds the
    // journal, before it says so.
    static constexpr int PATIENCE_MS = 5000;
    // Asked while waiting for another process: true ends the wait at once (a window closing).
    using GiveUp = std::function<bool()>;
    // What a read or a write says when the journal was held elsewhere for all of PATIENCE_MS.
    [[nodiscard]] static QString held_text();

    // The journal file under the application data folder.
    [[nodiscard]] static QString default_path();
    // The side file of records not yet written, next to the journal at `path`.
    [[nodiscard]] static QString side_path(const QString &path);
    // Adds records (and a change of site, if any, before them) to the side file of the journal
    // at `path`; they keep their identity. Returns an empty text, or what went wrong.
    static QString set_aside(const QString &path, const std::vector<JournalRecord> &records,
                             const std::optional<QString> &site = std::nullopt);

    // Gives a record what storing it needs and has none yet: its identity, its time (now), the
    // program that made it, the computer it was made on.
    static void identify(JournalRecord &record);

    // Opens (and if need be creates, upgrades or repairs) the file at `path` and merges its side
    // file. Never fails: a journal that could not be opened answers every append with a warning.
    // `notice` receives one line when something was repaired, set aside or could not be opened,
    // otherwise it is left empty. `busy_ms`: how long a statement waits for another writer before
    // the journal tries it again. `give_up` ends every wait of this journal for another process early.
    [[nodiscard]] static std::unique_ptr<Journal> open(const QString &path, QString *notice = nullptr,
                                                       int busy_ms = BUSY_TIMEOUT_MS, GiveUp give_up = {});
    // For reading (and marking records sent) on a connection of its own: no creation, upgrade,
    // repair or merge. Not ready while the file does not exist yet; every query then answers
    // empty. `give_up` ends every wait for another process early.
    [[nodiscard]] static std::unique_ptr<Journal> open_reader(const QString &path, GiveUp give_up = {});
    [[nodiscard]] static std::unique_ptr<Journal> open_in_memory();

    // Where an appended record went: into the journal, into its side file (merged at the next
    // opening), or nowhere.
    enum class Kept { journal, side_file, lost };
    // Stores the record with the time it carries, or now, and with the site it names, or else the
    // journal's current site. Tries again for a few seconds while another process holds the write
    // lock; a record the journal does not take goes to the side file. Returns an empty text, or
    // one warning line for the log; `kept` tells where the record went.
    QString append(JournalRecord record, Kept *kept = nullptr);

    // One attempt at storing: done (or already there), the write lock held by someone else, or
    // another failure. Gives the record its identity and time when it has none.
    enum class Stored { done, busy, failed };
    Stored store(JournalRecord &record, QString *error = nullptr);
    // The same for a change of site.
    Stored store_site(const QString &site, QString *error = nullptr);
    // Merges the side file, if there is one; false (the file kept) when that could not be done now.
    bool merge_side_file();

    // What a query fills in: everything, or only what a list of records shows (time, site, what
    // was done with its choices, outcome and message), which is several times quicker to read.
    enum class Detail { full, listing };
    // The reads below give `error` (where asked for) when they could not be made: the journal is
    // not open, it was held elsewhere past PATIENCE_MS (held_text()), or the statement failed.
    // Newest first; with `after`, only the records that follow that one in this order; with
    // `limit` > 0, at most that many (a page of a list).
    [[nodiscard]] std::vector<JournalRecord> records(const JournalFilter &filter = {}, Detail detail = Detail::full,
                                                     QString *error = nullptr, const JournalRecord *after = nullptr,
                                                     int limit = 0) const;
    // Every record the filter lets through, newest first, a page at a time, to `each`, which
    // returns false to stop; memory does not grow with the journal. False with `error` when a
    // page could not be read (the records before it were handed over).
    bool each_record(const JournalFilter &filter, Detail detail,
                     const std::function<bool(const JournalRecord &)> &each, QString *error = nullptr) const;
    // How many records the filter lets through; -1 when that could not be read.
    [[nodiscard]] int count(const JournalFilter &filter, QString *error = nullptr) const;
    [[nodiscard]] std::optional<JournalRecord> record(qint64 id, QString *error = nullptr) const;
    [[nodiscard]] QStringList sites(QString *error = nullptr) const;
    [[nodiscard]] std::optional<QDate> first_day(QString *error = nullptr) const;

    // The site stored with every record appended after it, by this process or another.
    [[nodiscard]] QString site(QString *error = nullptr) const;
    QString set_site(const QString &site); // empty text or a warning

    // This computer's settings by key: "installer" (stored with every record appended after it,
    // like the site) and "server" (the company's server, as its address without a password).
    [[nodiscard]] QString setting(const QString &key, QString *error = nullptr) const;
    Stored store_setting(const QString &key, const QString &value, QString *error = nullptr);

    // The records the company's server does not have yet, oldest first, in full; marking them
    // sent once the server has them; how many there are (-1: unknown).
    [[nodiscard]] std::vector<JournalRecord> unsent(int limit, QString *error = nullptr) const;
    bool mark_sent(const std::vector<qint64> &ids, QString *error = nullptr);
    [[nodiscard]] int unsent_count(QString *error = nullptr) const;

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] bool ready() const { return m_ready; }
    // The file was found damaged while another process had it open: records go to the side file.
    [[nodiscard]] bool side_only() const { return m_side_only; }
    // Not open because another process held it for all of PATIENCE_MS; the next statement tries
    // to open it again.
    [[nodiscard]] bool held_elsewhere() const { return m_held; }
    [[nodiscard]] static int schema_version();

private:
    explicit Journal(QString path, int busy_ms);
    bool connect_db(QString *error);
    bool prepare(QString *error, bool *corrupt, bool *busy);
    bool move_aside(QString *moved_to);
    // Tries while another process holds the file, until `patience` has expired.
    QString open_or_repair(const QDeadlineTimer &patience);
    bool ensure_ready(QString *error, bool *busy = nullptr);
    // Runs `attempt` (the statement's error; none: done) again while another process holds the
    // journal, until `patience` expires or the caller gives up; the last error, none when done.
    QSqlError patiently(const std::function<QSqlError()> &attempt, const QDeadlineTimer &patience) const;
    // A read: `attempt` runs patiently on the open journal; its failure goes to `error` in words.
    template <typename T>
    T read(const std::function<T(QSqlError *)> &attempt, T nothing, QString *error) const;
    QString append_to(JournalRecord &record, Kept *kept);
    // The warning for a record that neither the journal nor the side file took.
    [[nodiscard]] QString lost_text(const QString &error, const QString &aside_error) const;
    [[nodiscard]] QString not_open_notice() const;

    QString m_path; // empty: in memory
    QString m_conn;
    int m_busy_ms;
    bool m_ready = false;
    bool m_side_only = false;
    bool m_held = false; // not open: held elsewhere past PATIENCE_MS
    QString m_reason;    // why the file could not be opened
    GiveUp m_give_up;
    std::unique_ptr<JournalHold> m_hold;
};

} // namespace tavimor
