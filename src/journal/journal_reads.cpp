#include "journal_reads.h"

#include "runner.h"

#include <QMetaObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavimor {

namespace {

std::atomic<int> s_reads{0};

} // namespace

// The questions waiting for the reading's thread, and its end.
struct JournalReads::Line {
    struct Question {
        QPointer<QObject> context;
        QString key;
        Job job;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Question> waiting;
    bool stop = false;
};

JournalReads::JournalReads(Runner &runner, QString path)
    : m_line(std::make_shared<Line>()), m_runner(&runner),
      m_name(QStringLiteral("journal-reads-%1").arg(s_reads.fetch_add(1)))
{
    const std::shared_ptr<Line> line = m_line;
    Work work;
    work.name = m_name;
    work.run = [line, path](const Outbox &out) {
        std::unique_ptr<Journal> journal;
        const Journal::GiveUp stopped = [line] {
            std::lock_guard<std::mutex> hold(line->lock);
            return line->stop;
        };
        for (;;) {
            Line::Question q;
            {
                std::unique_lock<std::mutex> hold(line->lock);
                line->changed.wait(hold, [&] { return line->stop || !line->waiting.empty(); });
                if (line->stop)
                    return;
                q = std::move(line->waiting.front());
                line->waiting.pop_front();
            }
            // Opened again while it is not there yet (the first start, before the writer made it).
            if (!journal || !journal->ready())
                journal = Journal::open_reader(path, stopped);
            std::function<void()> answer = q.job(*journal);
            out.post([context = q.context, answer = std::move(answer)] {
                if (context)
                    answer();
            });
        }
    };
    work.stop = [line] {
        {
            std::lock_guard<std::mutex> hold(line->lock);
            line->stop = true;
            line->waiting.clear();
        }
        line->changed.notify_all();
    };
    // A runner that is closing starts nothing: the questions are then never answered, as at close.
    (void)m_runner->start(std::move(work));
}

JournalReads::JournalReads(Journal *here) : m_line(std::make_shared<Line>()), m_here(here) {}

JournalReads::~JournalReads()
{
    if (m_runner)
        m_runner->stop(m_name);
}

void JournalReads::put(QObject *context, const QString &key, Job job)
{
    if (m_here) {
        // Asked now, answered from the event loop, as the thread's answers are.
        std::function<void()> answer = job(*m_here);
        QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_line->lock);
        if (m_line->stop)
            return;
        if (!key.isEmpty())
            for (auto it = m_line->waiting.begin(); it != m_line->waiting.end();)
                it = it->key == key ? m_line->waiting.erase(it) : it + 1;
        m_line->waiting.push_back(Line::Question{context, key, std::move(job)});
    }
    m_line->changed.notify_all();
}

} // namespace tavimor
