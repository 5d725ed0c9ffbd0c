#pragma once

#include "journal.h"
#include "journal_server.h"

#include <QObject>
#include <memory>
#include <mutex>

namespace tavimor {

class Runner;
struct WriterState;

// Keeps the records of ended flows for a window that must never wait. A journal file is opened
// and written on a thread of its own with its own connection; the records not yet written wait
// in memory in their order and are tried again while another process holds the write lock. A
// journal that cannot be written at all (a folder without write rights, a full disk) passes its
// records to its side file; records that the side file will not take either stay in memory, are
// tried again while the writer runs, and are counted (unkept()). At the end whatever is still
// unwritten goes to the side file, which the next opening merges; what even that will not take
// is left_behind() for the window to save elsewhere. Each record's identity keeps it from being
// stored twice.
//
// With a company server set (on the record page, else by the environment variable
// TAVIMOR_JOURNAL_SERVER), a second thread with a connection of its own sends what the server does
// not have yet, oldest first, in batches, and marks it sent; while the server cannot be reached,
// refuses or does not answer, the records wait in the journal file, marked unsent, and go later
// in their order. Whatever the server does, a record reaches the journal file in the time of a
// local write. The window is told where that stands (server_state()).
//
// Both threads are works of a runner (the one given, else one of the writer's own): finish()
// waits a bounded time for the writing and never for a server that does not answer.
class JournalWriter : public QObject {
    Q_OBJECT
public:
    // How long finish() waits by default: the window's close.
    static constexpr int CLOSE_WAIT_MS = 2000;

    // Whether the writer sends to the company's server: the window's does; the command line's
    // keeps to the journal and sends once after its run, on its own terms.
    enum class Sending { to_server, none };

    // Opens the journal file at `path` on the writer's thread; returns at once. `runner`: where
    // the writing and the sending run (it must outlive the writer); none: a runner of its own.
    explicit JournalWriter(const QString &path, QObject *parent = nullptr, Runner *runner = nullptr,
                           Sending sending = Sending::to_server);
    JournalWriter(const QString &path, QObject *parent, Sending sending) : JournalWriter(path, parent, nullptr, sending) {}
    // A journal already open (the demo's memory journal), written where it stands.
    explicit JournalWriter(std::shared_ptr<Journal> journal, QObject *parent = nullptr);
    ~JournalWriter() override; // finish()

    // Never waits. A record without a site gets the site set here last. Any thread may add, also
    // while finish() runs; a journal already open (the demo's) is written on the caller's thread
    // and so takes records from one thread only.
    void add(JournalRecord record);
    void set_site(const QString &site);
    // The site set here last, or the journal's own once it has been opened.
    [[nodiscard]] QString site() const;
    // The installer's name, stored with every record added after it; set once on this computer.
    void set_installer(const QString &name);
    [[nodiscard]] QString installer() const;
    // The company's server; an empty text: none (the journal stays this computer's only).
    // Returns an empty text, or why the address is refused (then nothing changes); a journal in
    // memory (the demo's) has no server.
    QString set_server(const QString &address);
    // The address in use: set here or in the journal, else the environment's; empty: none.
    [[nodiscard]] QString server() const;
    [[nodiscard]] ServerState server_state() const;
    // Records and changes of site not written yet.
    [[nodiscard]] int pending() const;
    // Records that neither the journal nor its side file would take, waiting in memory.
    [[nodiscard]] int unkept() const;
    // The folder of the journal and its side file, as messages name it.
    [[nodiscard]] QString folder() const;
    // Waits at most `ms` for what is not written yet, then puts the rest in the side file. True
    // when nothing was left. Later records are set aside at once.
    bool finish(int ms = CLOSE_WAIT_MS);

    // After finish(): the records that nothing would take, oldest first.
    [[nodiscard]] const std::vector<JournalRecord> &left_behind() const { return m_left_records; }
    // Writes them, with a change of site left behind, to `file` in the side file's form: a journal
    // merges that file when it is put beside it under its side file's name. Returns an empty
    // text, or what went wrong; nothing is left behind after success.
    QString save_left_behind(const QString &file);

    // For reading on the thread that made the writer; null while the journal file is not there yet.
    [[nodiscard]] Journal *reader();
    [[nodiscard]] QString path() const { return m_path; }
    // The journal lives in memory only (the demo's): nothing is kept once the window closes.
    [[nodiscard]] bool in_memory() const { return m_here && m_here->path().isEmpty(); }

signals:
    // A warning for the log: a repair, records waiting for the journal or set aside.
    void notice(const QString &line);
    // The records that waited (for the lock, in the side file, in memory) have been written.
    void caught_up();
    // A record has reached the journal.
    void written();
    // The number of records that neither the journal nor its side file would take has changed;
    // 0: all are kept again.
    void unkept_changed(int count);
    // Where the records stand with the company's server has changed.
    void server_changed(const tavimor::ServerState &state);

private:
    QString m_path; // empty: written where it stands
    std::shared_ptr<Journal> m_here;
    std::unique_ptr<Journal> m_reader;
    std::shared_ptr<WriterState> m_state;
    Runner *m_runner = nullptr;
    QString m_writing, m_sending; // the names of its works
    bool m_finished = false;
    std::vector<JournalRecord> m_left_records;
    std::optional<QString> m_left_site;
    // To the side file, or, when that will not take them, left behind.
    void set_aside(std::vector<JournalRecord> records, const std::optional<QString> &site);
    std::mutex m_aside_lock;
};

} // namespace tavimor
