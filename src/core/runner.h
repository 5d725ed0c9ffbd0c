#pragma once

// One owner for the program's background work: flows and their lanes, the journal's writing, the
// sending to the company's server, the reading of the company's records. Each piece of work runs
// once on a QThread of its own, so that the Qt objects it makes (a QSerialPort, a QSqlDatabase)
// have the event dispatcher they need. The runner
//   - says whether a start was taken: a refusal is a value with its reason, and the caller then
//     changes nothing it shows;
//   - owns every thread it started until that thread has ended, and deletes it then, on its own
//     thread (the one that made the runner), with or without an event loop there;
//   - hands what a work's thread posts to the runner's thread, in order, and drops it once the
//     runner is gone, so that a thread left running never reaches a destroyed window;
//   - closes in a bounded time: every work is asked to stop, work that keeps records is waited for
//     up to its own bound, the rest up to theirs; what still runs then is left to end on its own,
//     never destroyed under it, and left_running() tells main() to end the process at once
//     instead of tearing Qt and its drivers down under it.
// The runner itself is used on the thread that made it; post() and Outbox from any thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor {

// Why a piece of work was not started.
enum class Refusal {
    taken,   // work of the same name still runs
    closing, // the runner is closing: nothing new starts
};

// What start() gives back: started, or refused and why.
struct Started {
    std::optional<Refusal> refused;
    explicit operator bool() const { return !refused; }
};

// Hands functions from a work's thread to the runner's thread, queued, in the order posted; they
// are dropped once the runner is gone. Copied freely; any thread.
class Outbox {
public:
    struct Line;
    explicit Outbox(std::shared_ptr<Line> line) : m_line(std::move(line)) {}
    void post(std::function<void()> f) const;

private:
    std::shared_ptr<Line> m_line;
};

// A piece of work as the runner takes it.
struct Work {
    // At most one work of a name runs at a time. Not empty.
    QString name;
    // The work, on its own thread. Whatever it posts to `out` runs on the runner's thread. It
    // should let no exception out: one that leaves is logged and dropped.
    std::function<void(const Outbox &out)> run;
    // Asks `run` to end soon (sets its abort flag, or its "write what waits and end"); called on
    // the runner's thread, at close or by stop(). Empty: the work ends by itself.
    std::function<void()> stop;
    // The work keeps records (the journal's writing): at close it has a bound of its own.
    bool records = false;
};

class Runner : public QObject {
    Q_OBJECT
public:
    explicit Runner(QObject *parent = nullptr);
    // close(0, 0): whatever still runs is asked to stop and left to end on its own.
    ~Runner() override;
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Starts `work` on a thread of its own, or says why not (a work of that name runs, the runner
    // is closing); nothing of the work runs then.
    [[nodiscard]] Started start(Work work);
    // A work of that name has started and its `run` has not returned yet.
    [[nodiscard]] bool running(const QString &name) const;
    // The names of every work running now, in the order they were started.
    [[nodiscard]] QStringList running_names() const;
    // Asks the work of that name to stop, if it runs and can be asked.
    void stop(const QString &name);

    // Waits at most `ms` for every work of these names that runs now to end; true once none
    // runs. Needs no event loop; what the works posted meanwhile waits for deliver() or the
    // event loop.
    bool wait(const QStringList &names, int ms);
    bool wait(const QString &name, int ms) { return wait(QStringList{name}, ms); }
    // Runs now what the works have posted so far, as the event loop would (a blocking wait at
    // close holds the event loop up, and what the works said on their way out must still be
    // heard; a command line without an event loop hears them so).
    Q_INVOKABLE void deliver();

    // Nothing starts from now on. Every running work is asked to stop; work that keeps records is
    // waited for up to `records_ms`, the rest up to `others_ms`, both from now. True when every
    // thread has ended; otherwise the rest is left to end on its own (see left_running()).
    bool close(int records_ms, int others_ms);
    [[nodiscard]] bool closing() const { return m_closing; }

    // Threads that a runner had to leave running at its close and that still run, in the whole
    // process: main() then ends the process without destroying Qt under them (the records they
    // kept are in the journal or its side file by then).
    [[nodiscard]] static int left_running();

signals:
    // The work of that name has ended (posted after its run returned), on the runner's thread.
    void ended(const QString &name);

private:
    struct Task;
    void work_ended(const QString &name);
    void reap();
    std::shared_ptr<Outbox::Line> m_line;
    std::vector<std::shared_ptr<Task>> m_tasks; // started, not yet deleted, in start order
    bool m_closing = false;
};

} // namespace tavimor
