#include "journal_writer.h"

#include "side_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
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
    int unkept = 0;        // records that neither the journal nor the side file took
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

int records_in(const std::deque<Item> &queue)
{
    return static_cast<int>(std::count_if(queue.begin(), queue.end(), [](const Item &i) { return i.record.has_value(); }));
}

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
    const SideFile side(path);
    bool waiting = false;   // the log was told that records wait for the lock
    bool told_aside = false; // the log was told that records go to the side file
    bool stuck = false;     // the log was told that records stay in memory
    const auto set_unkept = [&state](int count) {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->unkept == count)
            return;
        state->unkept = count;
        if (state->sink)
            QMetaObject::invokeMethod(state->sink, [s = state->sink, count] { emit s->unkept_changed(count); },
                                      Qt::QueuedConnection);
    };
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
        Journal::Stored stored = item.record ? journal->store(*item.record, &error) : journal->store_site(item.site, &error);
        // A journal that cannot be written at all hands the item to its side file.
        QString aside_error;
        const bool aside = stored == Journal::Stored::failed
                           && (aside_error = item.record ? side.add({*item.record}) : side.add({}, item.site)).isEmpty();
        if (stored == Journal::Stored::done || aside) {
            int unkept = 0;
            {
                std::lock_guard<std::mutex> hold(state->lock);
                if (!state->stop && !state->queue.empty())
                    state->queue.pop_front();
                unkept = std::max(0, state->unkept - (item.record ? 1 : 0));
            }
            state->changed.notify_all();
            set_unkept(unkept);
            if (aside) {
                if (!told_aside) {
                    const QString line = QStringLiteral("⚠ 安裝紀錄寫不進去（%1）；紀錄先存在 %2，下次開啟時補上。")
                                             .arg(error, QDir::toNativeSeparators(side.path()));
                    state->post([line](JournalWriter *w) { emit w->notice(line); });
                }
                told_aside = true;
                continue;
            }
            // Records another program set aside meanwhile come in with it.
            journal->merge_side_file();
            if (item.record)
                state->post([](JournalWriter *w) { emit w->written(); });
            if (waiting || told_aside || stuck)
                state->post([](JournalWriter *w) { emit w->caught_up(); });
            waiting = told_aside = stuck = false;
            continue;
        }
        if (stored == Journal::Stored::busy && !waiting) {
            const QString line =
                QStringLiteral("⚠ 安裝紀錄暫時寫不進去（%1）；紀錄先留著，稍後自動補寫，不會遺失。").arg(error);
            state->post([line](JournalWriter *w) { emit w->notice(line); });
            waiting = true;
        }
        if (stored == Journal::Stored::failed) {
            // Neither takes it: it stays in memory, with every record behind it, and is tried again.
            set_unkept([&] {
                std::lock_guard<std::mutex> hold(state->lock);
                return records_in(state->queue);
            }());
            if (!stuck) {
                const QString line = QStringLiteral("⚠ 安裝紀錄存不下來：%1 裡的紀錄檔（%2）和暫存檔（%3）都寫不進去。"
                                                    "紀錄先留在記憶體裡，程式開著會一直重試。")
                                         .arg(side.folder(), error, aside_error);
                state->post([line](JournalWriter *w) { emit w->notice(line); });
            }
            stuck = true;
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
    set_aside({record}, std::nullopt);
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
        set_aside({}, site);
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

int JournalWriter::unkept() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->unkept;
}

QString JournalWriter::folder() const
{
    return m_path.isEmpty() ? QString() : SideFile(m_path).folder();
}

void JournalWriter::set_aside(std::vector<JournalRecord> records, const std::optional<QString> &site)
{
    // After finish() records of several threads may come at once: one at a time to the side file.
    const std::lock_guard<std::mutex> hold(m_aside_lock);
    if (Journal::set_aside(m_path, records, site).isEmpty())
        return;
    for (JournalRecord &r : records)
        m_left_records.push_back(std::move(r));
    if (site)
        m_left_site = site;
}

QString JournalWriter::save_left_behind(const QString &file)
{
    const QString error = SideFile::at(file).add(m_left_records, m_left_site);
    if (error.isEmpty()) {
        m_left_records.clear();
        m_left_site.reset();
    }
    return error;
}

bool JournalWriter::finish(int ms)
{
    {
        // add() may run on another thread meanwhile: from here on it sets its records aside.
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_finished)
            return true;
        m_finished = true;
    }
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
        set_aside(std::move(rest), site);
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
