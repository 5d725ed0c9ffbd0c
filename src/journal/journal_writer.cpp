#include "journal_writer.h"

#include <QFileInfo>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavimor {

namespace {

// One statement waits this long for another process's write lock; the writer then looks for the
// end of the window before it tries again, so the last wait at close stays short.
constexpr int WRITER_BUSY_MS = 100;
constexpr int RETRY_MS = 250;
// What finish() keeps for stopping the thread and writing the side file.
constexpr int STOP_MS = 300;

// A record, or a change of site.
struct Item {
    std::optional<JournalRecord> record;
    QString site;
};

} // namespace

struct WriterState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Item> queue;
    bool stop = false;
    bool ended = false;
    QString site;
    bool site_set = false; // set here, not only read from the journal
    JournalWriter *sink = nullptr; // cleared before the writer goes away

    // Posts to the writer's own thread, while it is there.
    template <typename F>
    void post(F f)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (sink)
            QMetaObject::invokeMethod(sink, [s = sink, f] { f(s); }, Qt::QueuedConnection);
    }
};

namespace {

void write_until_stopped(const QString &path, const std::shared_ptr<WriterState> &state)
{
    QString notice;
    const auto journal = Journal::open(path, &notice, WRITER_BUSY_MS);
    // A journal that could not be opened is said once, with the first record that waits for it.
    if (!notice.isEmpty() && (journal->ready() || journal->side_only()))
        state->post([notice](JournalWriter *w) { emit w->notice(notice); });
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->site_set)
            state->site = journal->site();
    }
    bool waiting = false; // the log was told that records wait
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> hold(state->lock);
            state->changed.wait(hold, [&] { return state->stop || !state->queue.empty(); });
            if (state->stop)
                break;
            item = state->queue.front();
        }
        QString error;
        bool done = false;
        if (item.record) {
            done = journal->store(*item.record, &error) == Journal::Stored::done;
        } else {
            error = journal->set_site(item.site);
            done = error.isEmpty();
        }
        if (done) {
            {
                std::lock_guard<std::mutex> hold(state->lock);
                if (!state->stop && !state->queue.empty())
                    state->queue.pop_front();
            }
            state->changed.notify_all();
            journal->merge_side_file();
            if (item.record)
                state->post([](JournalWriter *w) { emit w->written(); });
            if (waiting)
                state->post([](JournalWriter *w) { emit w->notice(QStringLiteral("✅ 等待中的安裝紀錄已補寫進去。")); });
            waiting = false;
            continue;
        }
        if (!waiting) {
            const QString line =
                QStringLiteral("⚠ 安裝紀錄暫時寫不進去（%1）；紀錄先留著，稍後自動補寫，不會遺失。").arg(error);
            state->post([line](JournalWriter *w) { emit w->notice(line); });
            waiting = true;
        }
        std::unique_lock<std::mutex> hold(state->lock);
        if (state->changed.wait_for(hold, std::chrono::milliseconds(RETRY_MS), [&] { return state->stop; }))
            break;
    }
}

void run_writer(const QString &path, const std::shared_ptr<WriterState> &state)
{
    // The connection is gone before the end is told: the program may end right after it.
    write_until_stopped(path, state);
    std::lock_guard<std::mutex> hold(state->lock);
    state->ended = true;
    state->changed.notify_all();
}

} // namespace

JournalWriter::JournalWriter(const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_state(std::make_shared<WriterState>())
{
    m_state->sink = this;
    std::thread([path, state = m_state] { run_writer(path, state); }).detach();
}

JournalWriter::JournalWriter(std::shared_ptr<Journal> journal, QObject *parent)
    : QObject(parent), m_here(std::move(journal)), m_state(std::make_shared<WriterState>())
{
    m_state->site = m_here->site();
    m_state->ended = true;
}

JournalWriter::~JournalWriter()
{
    finish();
}

void JournalWriter::add(JournalRecord record)
{
    if (m_here) {
        const QString warning = m_here->append(std::move(record));
        if (warning.isEmpty())
            emit written();
        else
            emit notice(warning);
        return;
    }
    // Its time and identity now: the time the flow ended, and one identity wherever it is kept.
    Journal::identify(record);
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (record.site.isEmpty())
            record.site = m_state->site;
        if (!m_finished) {
            m_state->queue.push_back(Item{std::move(record), {}});
            m_state->changed.notify_all();
            return;
        }
    }
    Journal::set_aside(m_path, {record});
}

void JournalWriter::set_site(const QString &site)
{
    if (m_here) {
        const QString warning = m_here->set_site(site);
        if (!warning.isEmpty())
            emit notice(warning);
        m_state->site = m_here->site();
        return;
    }
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->site = site.trimmed();
    m_state->site_set = true;
    if (m_finished) {
        Journal::set_aside(m_path, {}, site);
        return;
    }
    m_state->queue.push_back(Item{std::nullopt, site});
    m_state->changed.notify_all();
}

QString JournalWriter::site() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->site;
}

int JournalWriter::pending() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return static_cast<int>(m_state->queue.size());
}

bool JournalWriter::finish(int ms)
{
    if (m_finished)
        return true;
    m_finished = true;
    if (m_here)
        return true;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<JournalRecord> rest;
    std::optional<QString> site;
    {
        std::unique_lock<std::mutex> hold(m_state->lock);
        m_state->changed.wait_until(hold, end - std::chrono::milliseconds(std::min(ms, STOP_MS)),
                                    [&] { return m_state->queue.empty(); });
        m_state->stop = true;
        m_state->sink = nullptr;
        for (Item &item : m_state->queue) {
            // The records carry the site they were made under; the journal's own is the last set.
            if (item.record)
                rest.push_back(std::move(*item.record));
            else
                site = item.site;
        }
        m_state->queue.clear();
    }
    m_state->changed.notify_all();
    // A record being written at this moment may reach the journal as well: its identity keeps
    // the merge from storing it again.
    const bool left = !rest.empty() || site;
    if (left)
        Journal::set_aside(m_path, rest, site);
    std::unique_lock<std::mutex> hold(m_state->lock);
    m_state->changed.wait_until(hold, std::max(end, Clock::now() + std::chrono::milliseconds(50)),
                                [&] { return m_state->ended; });
    return !left;
}

Journal *JournalWriter::reader()
{
    if (m_here)
        return m_here.get();
    if (!m_reader || !m_reader->ready())
        m_reader = Journal::open_reader(m_path);
    return m_reader->ready() ? m_reader.get() : nullptr;
}

} // namespace tavimor
