#include "runner.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <algorithm>
#include <mutex>

namespace tavimor {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> s_left{0};

} // namespace

// What the runner and the threads it started share: the lock over every task's end, the wake-up
// of whoever waits for an end, and the runner while it is there (cleared by its destructor).
// The posted functions wait here, in order, for the runner's thread.
struct Outbox::Line {
    std::mutex lock;
    std::condition_variable ended;
    Runner *owner = nullptr;
    std::deque<std::function<void()>> posted;

    // Under the lock. The runner's event loop is woken once for what waits: whoever delivers
    // takes it all.
    void push(std::function<void()> f)
    {
        const bool wake = posted.empty();
        posted.push_back(std::move(f));
        if (wake)
            QMetaObject::invokeMethod(owner, "deliver", Qt::QueuedConnection);
    }
};

void Outbox::post(std::function<void()> f) const
{
    // Under the lock, so that the runner cannot go away between the look and the post.
    std::unique_lock<std::mutex> hold(m_line->lock);
    if (!m_line->owner) {
        hold.unlock(); // `f` is dropped outside the lock
        return;
    }
    m_line->push(std::move(f));
}

struct Runner::Task {
    Work work;
    QThread *thread = nullptr;
    // Under the line's lock: `run` has returned; the thread was left to end on its own.
    bool done = false;
    bool left = false;
};

Runner::Runner(QObject *parent) : QObject(parent), m_line(std::make_shared<Outbox::Line>())
{
    m_line->owner = this;
}

Runner::~Runner()
{
    close(0, 0);
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> hold(m_line->lock);
    m_line->owner = nullptr;
    dropped.swap(m_line->posted);
}

Started Runner::start(Work work)
{
    Q_ASSERT(!work.name.isEmpty());
    reap();
    if (m_closing)
        return {Refusal::closing};
    if (running(work.name))
        return {Refusal::taken};
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    const std::shared_ptr<Outbox::Line> line = m_line;
    task->thread = QThread::create([task, line] {
        try {
            task->work.run(Outbox(line));
        } catch (const std::exception &e) {
            qCritical("background work \"%s\" let out an exception: %s", qUtf8Printable(task->work.name), e.what());
        } catch (...) {
            qCritical("background work \"%s\" let out an exception", qUtf8Printable(task->work.name));
        }
        std::lock_guard<std::mutex> hold(line->lock);
        task->done = true;
        if (task->left)
            s_left.fetch_sub(1);
        line->ended.notify_all();
        // After everything the work posted.
        if (Runner *owner = line->owner)
            line->push([owner, name = task->work.name] { owner->work_ended(name); });
    });
    task->thread->setObjectName(task->work.name);
    m_tasks.push_back(task);
    task->thread->start();
    return {};
}

bool Runner::running(const QString &name) const
{
    std::lock_guard<std::mutex> hold(m_line->lock);
    for (const std::shared_ptr<Task> &t : m_tasks)
        if (!t->done && t->work.name == name)
            return true;
    return false;
}

QStringList Runner::running_names() const
{
    QStringList names;
    std::lock_guard<std::mutex> hold(m_line->lock);
    for (const std::shared_ptr<Task> &t : m_tasks)
        if (!t->done)
            names << t->work.name;
    return names;
}

void Runner::stop(const QString &name)
{
    for (const std::shared_ptr<Task> &t : m_tasks) {
        bool runs = false;
        {
            std::lock_guard<std::mutex> hold(m_line->lock);
            runs = !t->done;
        }
        if (runs && t->work.name == name && t->work.stop)
            t->work.stop();
    }
}

bool Runner::wait(const QStringList &names, int ms)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(m_line->lock);
        ended = m_line->ended.wait_until(hold, until, [&] {
            for (const std::shared_ptr<Task> &t : m_tasks)
                if (!t->done && names.contains(t->work.name))
                    return false;
            return true;
        });
    }
    reap();
    return ended;
}

void Runner::deliver()
{
    std::deque<std::function<void()>> now;
    {
        std::lock_guard<std::mutex> hold(m_line->lock);
        now.swap(m_line->posted);
    }
    for (std::function<void()> &f : now)
        f();
}

bool Runner::close(int records_ms, int others_ms)
{
    m_closing = true;
    const Clock::time_point from = Clock::now();
    std::vector<std::shared_ptr<Task>> asked;
    {
        std::lock_guard<std::mutex> hold(m_line->lock);
        for (const std::shared_ptr<Task> &t : m_tasks)
            if (!t->done && t->work.stop)
                asked.push_back(t);
    }
    // Outside the lock: a stop may wait on the work's own lock, which the work holds while it ends.
    for (const std::shared_ptr<Task> &t : asked)
        t->work.stop();

    {
        std::unique_lock<std::mutex> hold(m_line->lock);
        const auto ended = [this](bool records) {
            for (const std::shared_ptr<Task> &t : m_tasks)
                if (!t->done && t->work.records == records)
                    return false;
            return true;
        };
        m_line->ended.wait_until(hold, from + std::chrono::milliseconds(std::max(0, records_ms)),
                                 [&] { return ended(true); });
        m_line->ended.wait_until(hold, from + std::chrono::milliseconds(std::max(0, others_ms)),
                                 [&] { return ended(false); });
    }
    reap();

    // What still runs is left: its thread is never destroyed while it runs, and deletes itself
    // once it has ended when this thread still has an event loop then.
    std::vector<std::shared_ptr<Task>> left;
    {
        std::lock_guard<std::mutex> hold(m_line->lock);
        for (const std::shared_ptr<Task> &t : m_tasks) {
            if (t->done)
                continue;
            t->left = true;
            s_left.fetch_add(1);
            left.push_back(t);
        }
    }
    for (const std::shared_ptr<Task> &t : left) {
        QThread *thread = t->thread;
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            thread->deleteLater();
    }
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [](const std::shared_ptr<Task> &t) { return t->left; }),
                  m_tasks.end());
    reap(); // those that ended in the meantime
    return left.empty();
}

void Runner::work_ended(const QString &name)
{
    reap();
    emit ended(name);
}

void Runner::reap()
{
    std::vector<std::shared_ptr<Task>> ended;
    {
        std::lock_guard<std::mutex> hold(m_line->lock);
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if ((*it)->done) {
                ended.push_back(*it);
                it = m_tasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Its run has returned: the thread is on its last instructions.
    for (const std::shared_ptr<Task> &t : ended) {
        t->thread->wait();
        delete t->thread;
    }
}

int Runner::left_running()
{
    return s_left.load();
}

} // namespace tavimor
