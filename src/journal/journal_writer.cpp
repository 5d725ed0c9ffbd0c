#include "journal_writer.h"

#include "journal_server.h"
#include "runner.h"
#include "side_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavimor {

namespace {

// One statement waits this long for another process's write lock; the writer then looks for the
// end of the window before it tries again, so the last wait at close stays short.
constexpr int WRITER_BUSY_MS = 100;
constexpr int RETRY_MS = 250;
// What finish() keeps for stopping the thread and writing the side file.
constexpr int STOP_MS = 300;

// Each writer's two works have names of their own on a runner that others use too.
std::atomic<int> s_writers{0};

// The server is tried again after a failure this long later, twice as long each time up to the
// longest; with everything sent, it is looked at again now and then for records that the command
// line wrote meanwhile.
constexpr int SERVER_RETRY_FIRST_MS = 1000;
constexpr int SERVER_RETRY_LONGEST_MS = 30000;
constexpr int SERVER_IDLE_MS = 60000;

const QString SITE_KEY = QStringLiteral("site");
const QString INSTALLER_KEY = QStringLiteral("installer");
const QString SERVER_KEY = QStringLiteral("server");

// A record, or a setting to store (the site, the installer, the server).
struct Item {
    std::optional<JournalRecord> record;
    QString key;
    QString value;
};

using SteadyClock = std::chrono::steady_clock;

// The environment's address, when it is one Tavimor takes; one with a password is not taken (nor
// shown anywhere), and the state says why.
QString env_server(ServerState *refused)
{
    const QString text = qEnvironmentVariable(SERVER_ENV).trimmed();
    ServerAddress parsed;
    const QString error = text.isEmpty() ? QString() : parse_server_address(text, &parsed);
    if (error.isEmpty())
        return text;
    *refused = ServerState{ServerState::Kind::failed, 0, QStringLiteral("環境變數 %1：%2").arg(QLatin1String(SERVER_ENV), error)};
    return {};
}

} // namespace

struct WriterState {
    std::mutex lock;
    std::condition_variable changed; // the writing's: a record to write, the end
    std::condition_variable to_send; // the sending's: a record written, a new address, the end
    std::deque<Item> queue;
    bool stop = false;
    bool ended = false;
    bool send_now = false; // a record has reached the journal: the sending goes now
    QString site;
    bool site_set = false; // set here, not only read from the journal
    QString installer;
    bool installer_set = false;
    QString server;              // the address in use; empty: none
    bool server_set = false;
    bool server_changed = false; // the sender is to start again with the new address
    bool server_read = false;    // the journal has been opened and its address read
    ServerState server_state;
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

// Sends this computer's records to the company's server, on a thread of its own with its own
// connection to the journal: a record reaches the journal file first, in the time of a local
// write whatever the server does, and the server after.
class ServerSender {
public:
    explicit ServerSender(std::shared_ptr<WriterState> state) : m_state(std::move(state)) {}

    // A server was set at the last run(): the next is due at next_try().
    [[nodiscard]] bool active() const { return !m_address.isEmpty(); }
    [[nodiscard]] SteadyClock::time_point next_try() const { return m_next; }

    // Sends what waits, batch by batch, until all is sent, the server fails, or the writer is to
    // stop.
    void run(Journal &journal)
    {
        bool changed = false;
        QString address;
        {
            std::lock_guard<std::mutex> hold(m_state->lock);
            changed = m_state->server_changed;
            m_state->server_changed = false;
            address = m_state->server;
        }
        if (changed || address != m_address) {
            m_server.reset();
            m_address = address;
            m_retry_ms = SERVER_RETRY_FIRST_MS;
        }
        if (m_address.isEmpty())
            return; // the state was set with the address (off, or the environment's refused)
        // A journal that cannot be read is said by the sending below.
        const int waiting = std::max(0, journal.unsent_count());
        if (!m_server) {
            // The first attempt may wait for the connection timeout: the page says so meanwhile.
            if (kind() == ServerState::Kind::off && waiting + queued() > 0)
                tell(ServerState{ServerState::Kind::waiting, waiting + queued(), {}});
            QString error;
            m_server = JournalServer::connect(m_address, &error);
            if (!m_server)
                return retry_later(journal, error);
        }
        const Upload up = send_unsent(journal, *m_server, JournalServer::BATCH, [this](const Upload &so_far) {
            tell(ServerState{ServerState::Kind::waiting, so_far.waiting + queued(), {}});
            std::lock_guard<std::mutex> hold(m_state->lock);
            return !m_state->stop;
        });
        switch (up.end) {
        case Upload::End::done: {
            // Looked at and told in one step: not synced while a record is still on its way into
            // the journal file, nor for an address replaced meanwhile (the next round is due).
            bool synced = false;
            {
                std::lock_guard<std::mutex> hold(m_state->lock);
                const int on_its_way = records_in(m_state->queue);
                synced = on_its_way == 0 && !m_state->server_changed;
                if (synced)
                    tell_locked(ServerState{ServerState::Kind::synced, 0, {}});
                else if (on_its_way > 0)
                    tell_locked(ServerState{ServerState::Kind::waiting, on_its_way, {}});
            }
            if (synced) {
                m_retry_ms = SERVER_RETRY_FIRST_MS;
                m_next = SteadyClock::now() + std::chrono::milliseconds(SERVER_IDLE_MS);
            }
            return;
        }
        case Upload::End::stopped:
            return;
        case Upload::End::refused:
            m_server.reset();
            return retry_later(journal, up.error);
        case Upload::End::unreadable:
            return retry_later(journal, up.error);
        case Upload::End::unmarked:
            m_next = SteadyClock::now() + std::chrono::milliseconds(SERVER_RETRY_FIRST_MS);
            return;
        }
    }

private:
    ServerState::Kind kind() const
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        return m_state->server_state.kind;
    }

    int queued() const
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        return static_cast<int>(std::count_if(m_state->queue.begin(), m_state->queue.end(),
                                              [](const Item &i) { return i.record.has_value(); }));
    }

    void retry_later(Journal &journal, const QString &error)
    {
        const int waiting = std::max(0, journal.unsent_count()) + queued();
        tell(ServerState{ServerState::Kind::failed, waiting, error});
        m_next = SteadyClock::now() + std::chrono::milliseconds(m_retry_ms);
        m_retry_ms = std::min(m_retry_ms * 2, SERVER_RETRY_LONGEST_MS);
    }

    void tell(const ServerState &s)
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        tell_locked(s);
    }

    // With the state's lock held.
    void tell_locked(const ServerState &s)
    {
        const ServerState &was = m_state->server_state;
        if (was.kind == s.kind && was.waiting == s.waiting && was.error == s.error)
            return;
        m_state->server_state = s;
        if (m_state->sink)
            QMetaObject::invokeMethod(m_state->sink, [w = m_state->sink, s] { emit w->server_changed(s); },
                                      Qt::QueuedConnection);
    }

    std::shared_ptr<WriterState> m_state;
    QString m_address;
    std::unique_ptr<JournalServer> m_server;
    SteadyClock::time_point m_next = SteadyClock::now();
    int m_retry_ms = SERVER_RETRY_FIRST_MS;
};

// Stores one setting item; the site may go to the side file like a record.
Journal::Stored store_item(Journal &journal, Item &item, QString *error)
{
    if (item.record)
        return journal.store(*item.record, error);
    if (item.key == SITE_KEY)
        return journal.store_site(item.value, error);
    return journal.store_setting(item.key, item.value, error);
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
        if (!state->installer_set)
            state->installer = journal->setting(INSTALLER_KEY);
        if (!state->server_set) {
            state->server = journal->setting(SERVER_KEY);
            // An address kept by an earlier version that this one refuses is neither used nor
            // shown; one with a password hidden in it goes from the journal's settings.
            ServerAddress parsed;
            if (const QString wrong = state->server.isEmpty() ? QString() : parse_server_address(state->server, &parsed);
                !wrong.isEmpty()) {
                if (server_address_has_password(state->server))
                    (void)journal->store_setting(SERVER_KEY, QString());
                state->server.clear();
                state->server_state =
                    ServerState{ServerState::Kind::failed, 0, QStringLiteral("存著的公司紀錄伺服器網址不能用：%1").arg(wrong)};
            } else if (state->server.isEmpty()) {
                state->server = env_server(&state->server_state);
            }
        }
        state->server_read = true;
        state->server_changed = true; // the sending starts with the journal's address
    }
    state->to_send.notify_all();
    state->post([](JournalWriter *w) { emit w->server_changed(w->server_state()); });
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
        Journal::Stored stored = store_item(*journal, item, &error);
        // A journal that cannot be written at all hands the item to its side file; a setting other
        // than the site is not kept there and is given up with a word.
        QString aside_error;
        const bool side_kind = item.record || item.key == SITE_KEY;
        const bool aside = stored == Journal::Stored::failed && side_kind
                           && (aside_error = item.record ? side.add({*item.record}) : side.add({}, item.value)).isEmpty();
        if (stored == Journal::Stored::failed && !side_kind) {
            {
                std::lock_guard<std::mutex> hold(state->lock);
                if (!state->stop && !state->queue.empty())
                    state->queue.pop_front();
            }
            const QString line = QStringLiteral("⚠ 這台電腦的設定沒有存下來（%1）；這次開著的期間照樣有效。").arg(error);
            state->post([line](JournalWriter *w) { emit w->notice(line); });
            continue;
        }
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
            if (item.record) {
                state->post([](JournalWriter *w) { emit w->written(); });
                {
                    std::lock_guard<std::mutex> hold(state->lock);
                    state->send_now = true;
                    // One more waits for the server, also while the sending itself waits for it.
                    ServerState &st = state->server_state;
                    if (!state->server.isEmpty()) {
                        if (st.kind == ServerState::Kind::synced || st.kind == ServerState::Kind::off)
                            st = ServerState{ServerState::Kind::waiting, 0, {}};
                        ++st.waiting;
                        if (state->sink)
                            QMetaObject::invokeMethod(state->sink, [w = state->sink, now = st] { emit w->server_changed(now); },
                                                      Qt::QueuedConnection);
                    }
                }
                state->to_send.notify_all();
            } else if (item.key == SERVER_KEY) {
                // The address is stored: the sending starts with it (records that waited go too).
                state->to_send.notify_all();
            }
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

// The sending, on its own thread: woken by every record written, a new address and the end, and
// by its own time for trying again. It may wait for the server (a connection that is not answered
// waits for its time limit) without holding up anything the journal file needs.
void send_until_stopped(const QString &path, const std::shared_ptr<WriterState> &state)
{
    ServerSender sender(state);
    std::unique_ptr<Journal> journal;
    const Journal::GiveUp stopped = [state] {
        std::lock_guard<std::mutex> hold(state->lock);
        return state->stop;
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(state->lock);
            const auto woken = [&] { return state->stop || state->send_now || state->server_changed; };
            // Nothing before the journal is open and its address read; no time of its own without
            // a server.
            if (!state->server_read || (!sender.active() && state->server.isEmpty()))
                state->to_send.wait(hold, [&] { return state->stop || (state->server_read && woken()); });
            else
                state->to_send.wait_until(hold, sender.next_try(), woken);
            if (state->stop)
                return;
            state->send_now = false;
        }
        if (!journal || !journal->ready())
            journal = Journal::open_reader(path, stopped);
        sender.run(*journal);
    }
}

} // namespace

JournalWriter::JournalWriter(const QString &path, QObject *parent, Runner *runner, Sending sending_kind)
    : QObject(parent), m_path(path), m_state(std::make_shared<WriterState>()),
      m_runner(runner ? runner : new Runner(this))
{
    m_state->sink = this;
    m_state->server_set = sending_kind == Sending::none; // no address: nothing is sent
    const int n = s_writers.fetch_add(1);
    m_writing = QStringLiteral("journal-writing-%1").arg(n);
    m_sending = QStringLiteral("journal-sending-%1").arg(n);
    const auto stop = [state = m_state] {
        {
            std::lock_guard<std::mutex> hold(state->lock);
            state->stop = true;
        }
        state->changed.notify_all();
        state->to_send.notify_all();
    };
    Work writing{m_writing, [path, state = m_state](const Outbox &) { run_writer(path, state); }, stop, true};
    Work sending_work{m_sending, [path, state = m_state](const Outbox &) { send_until_stopped(path, state); }, stop, false};
    // A runner that is closing starts nothing: the records then go to the side file as after finish().
    if (!m_runner->start(std::move(writing))) {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->ended = true;
        m_finished = true;
        return;
    }
    if (sending_kind == Sending::to_server)
        (void)m_runner->start(std::move(sending_work));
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
        if (record.installer.isEmpty())
            record.installer = m_state->installer;
        if (!m_finished) {
            m_state->queue.push_back(Item{std::move(record), {}, {}});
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
    m_state->queue.push_back(Item{std::nullopt, SITE_KEY, site});
    m_state->changed.notify_all();
}

void JournalWriter::set_installer(const QString &name)
{
    const QString installer = name.trimmed();
    if (m_here) {
        const QString error = m_here->store_setting(INSTALLER_KEY, installer) == Journal::Stored::done
                                  ? QString()
                                  : QStringLiteral("⚠ 安裝人員沒有存下來");
        if (!error.isEmpty())
            emit notice(error);
    }
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->installer = installer;
    m_state->installer_set = true;
    if (!m_here && !m_finished) {
        m_state->queue.push_back(Item{std::nullopt, INSTALLER_KEY, installer});
        m_state->changed.notify_all();
    }
}

QString JournalWriter::installer() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->installer;
}

QString JournalWriter::set_server(const QString &address)
{
    const QString text = address.trimmed();
    if (m_here)
        return QStringLiteral("示範用的紀錄只在記憶體裡，不送公司紀錄伺服器。");
    if (!text.isEmpty()) {
        ServerAddress parsed;
        const QString error = parse_server_address(text, &parsed);
        if (!error.isEmpty())
            return error;
    }
    ServerState state;
    {
        // None set here: the environment's, as at the start.
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->server_state = ServerState{};
        m_state->server = text.isEmpty() ? env_server(&m_state->server_state) : text;
        m_state->server_set = true;
        m_state->server_changed = true;
        if (!m_finished)
            m_state->queue.push_back(Item{std::nullopt, SERVER_KEY, text});
        m_state->changed.notify_all();
        m_state->to_send.notify_all();
        state = m_state->server_state;
    }
    emit server_changed(state);
    return {};
}

QString JournalWriter::server() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->server;
}

ServerState JournalWriter::server_state() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->server_state;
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
    const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(ms);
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
            else if (item.key == SITE_KEY)
                site = item.value;
        }
        m_state->queue.clear();
    }
    m_state->changed.notify_all();
    m_state->to_send.notify_all();
    // A record being written at this moment may reach the journal as well: its identity keeps
    // the merge from storing it again.
    const bool left = !rest.empty() || site;
    if (left)
        set_aside(std::move(rest), site);
    // The writing ends at its next look; the sending may be waiting for a server that does not
    // answer, with every record already in the journal file: it is not waited for, and is left to
    // end on its own (see Runner::left_running()).
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(end - SteadyClock::now(), SteadyClock::duration(std::chrono::milliseconds(50))));
    m_runner->wait(m_writing, static_cast<int>(wait.count()));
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
