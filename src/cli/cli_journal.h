#pragma once

#include "journal_record.h"
#include "site_file.h"

#include <QString>
#include <QThread>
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

// How long the command line waits for the company's server once the run's records are kept.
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
    // Stops the sending and gives the line for standard error: the records reached the server,
    // or how many wait on this computer and why. `kept`: the run's records are in the journal
    // file (not in its side file); `interrupted`: the wait was ended with Ctrl-C. A thread still
    // waiting for the server is left to end with the program (see leave_at_once()).
    [[nodiscard]] QString finish(bool kept, bool interrupted);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread;
    bool m_finished = false;
};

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
