#pragma once

#include "journal.h"

#include <QObject>
#include <memory>

namespace tavimor {

struct WriterState;

// Keeps the records of ended flows for a window that must never wait. A journal file is opened
// and written on a thread of its own with its own connection; the records not yet written wait
// in memory in their order and are tried again while another process holds the write lock. At
// the end whatever is still unwritten goes to the journal's side file, which the next opening
// merges; each record's identity keeps it from being stored twice.
class JournalWriter : public QObject {
    Q_OBJECT
public:
    // How long finish() waits by default: the window's close.
    static constexpr int CLOSE_WAIT_MS = 2000;

    // Opens the journal file at `path` on the writer's thread; returns at once.
    explicit JournalWriter(const QString &path, QObject *parent = nullptr);
    // A journal already open (the demo's memory journal), written where it stands.
    explicit JournalWriter(std::shared_ptr<Journal> journal, QObject *parent = nullptr);
    ~JournalWriter() override; // finish()

    // Never waits. A record without a site gets the site set here last.
    void add(JournalRecord record);
    void set_site(const QString &site);
    // The site set here last, or the journal's own once it has been opened.
    [[nodiscard]] QString site() const;
    // Records and changes of site not written yet.
    [[nodiscard]] int pending() const;
    // Waits at most `ms` for what is not written yet, then puts the rest in the side file. True
    // when nothing was left. Later records are set aside at once.
    bool finish(int ms = CLOSE_WAIT_MS);

    // For reading on the thread that made the writer; null while the journal file is not there yet.
    [[nodiscard]] Journal *reader();
    [[nodiscard]] QString path() const { return m_path; }

signals:
    // A line for the log: a repair, records waiting for the journal, the wait over.
    void notice(const QString &line);
    // A record has reached the journal.
    void written();

private:
    QString m_path; // empty: written where it stands
    std::shared_ptr<Journal> m_here;
    std::unique_ptr<Journal> m_reader;
    std::shared_ptr<WriterState> m_state;
    bool m_finished = false;
};

} // namespace tavimor
