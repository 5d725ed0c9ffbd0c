#pragma once

#include "journal_record.h"
#include "site_file.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace tavimor::cli {

// How long the command line waits for the journal after it has printed its result.
inline constexpr int RECORD_WAIT_MS = 5000;

// The record of one run, written on a thread of its own so that the wait for the journal has an
// end the command line chooses: wait for thread() as long as you will, then finish().
class RecordKeeping {
public:
    // `say` prints a line on standard error; it is called from the writing thread as well.
    RecordKeeping(JournalRecord record, QString path, void (*say)(const QString &));
    ~RecordKeeping();
    RecordKeeping(const RecordKeeping &) = delete;
    RecordKeeping &operator=(const RecordKeeping &) = delete;

    [[nodiscard]] QThread &thread() { return *m_thread; }
    // Stops the writing. A record not written by now goes to the journal's side file, with one
    // line that says so. False when the thread is still in the middle of a statement: the
    // program should then end without waiting for it (see leave_at_once()).
    bool finish();
    // After finish(): the record reached the journal file (not only its side file).
    [[nodiscard]] bool written() const { return m_written; }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    bool m_written = false;
    JournalRecord m_record;
    QString m_path_for_aside;
    void (*m_say)(const QString &);
    bool m_finished = false;
    QThread *m_thread; // left to end on its own when finish() could not wait for it
};

// How long the command line waits for the company's server once the run's records are kept, from
// the start of the sending to the line that says how it went.
inline constexpr int SERVER_WAIT_MS = 3000;

// After a run, sends what waits in the journal to the company's server (the journal's own
// sending: oldest first, each record stored once), on a thread of its own, so that the wait has
// an end the command line chooses: wait for thread() as long as you will, then finish().
class ServerUpload {
public:
    ServerUpload(QString address, QString journal_path);
    ~ServerUpload();
    ServerUpload(const ServerUpload &) = delete;
    ServerUpload &operator=(const ServerUpload &) = delete;

    [[nodiscard]] QThread &thread() { return *m_thread; }
    // What is left of SERVER_WAIT_MS since the sending started.
    [[nodiscard]] int remaining_ms() const { return static_cast<int>(std::max<qint64>(0, m_deadline.remainingTime())); }
    // Stops the sending and gives the line for standard error: the records reached the server,
    // or how many wait on this computer and why. `kept`: the run's records are in the journal
    // file (not in its side file); `interrupted`: the wait was ended with Ctrl-C. A thread still
    // waiting for the server is left to end with the program (see leave_at_once()).
    [[nodiscard]] QString finish(bool kept, bool interrupted);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QDeadlineTimer m_deadline;
    QThread *m_thread;
    bool m_finished = false;
};

// How `journal` prints records: one line each, CSV, or one JSON array.
enum class ListForm { lines, csv, json };
// Prints records on standard output as they come, so that memory stays flat however many there
// are: begin(), add() for each, end().
class RecordPrinter {
public:
    explicit RecordPrinter(ListForm form) : m_form(form) {}
    void begin();
    void add(const JournalRecord &r);
    void end();

private:
    ListForm m_form;
    bool m_first = true;
};
// `journal` on this computer's journal: what `filter` lets through, newest first, printed as it
// is read. Returns the exit status; a journal that cannot be read (held elsewhere past the wait,
// not openable) is said on standard error, and the list stops there.
int list_local(const QString &journal_path, const JournalFilter &filter, ListForm form);

// Set when a journal thread was left running: main() ends the process at once after run().
[[nodiscard]] bool leave_at_once();

// `journal --report FILE.pdf`: the printed report of `records`, for the days asked for. Returns
// the exit status; says on standard output or error what became of the file.
// `plans`: site files whose groups are tallied, expected against confirmed.
int write_report(const QString &file, const std::vector<JournalRecord> &records, const JournalFilter &filter,
                 void (*say)(const QString &), void (*complain)(const QString &), const std::vector<SiteFile> &plans = {});
// The printed report needs the platform's fonts: main() then starts a GUI application (without
// a window) instead of a console one.
[[nodiscard]] bool wants_report(int argc, char **argv);

} // namespace tavimor::cli
