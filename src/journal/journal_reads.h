#pragma once

#include "journal.h"
#include "runner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace tavimor {

// Reads the installation journal for a window that must never wait: each question is answered on
// a thread of its own (a work of `runner`) with its own connection to the journal file, one after
// the other in the order asked, and the answer is handed back on the runner's thread. A journal
// already open (the demo's, in memory) is asked where it stands instead; its answers come back the
// same way, from the event loop. A question asked under a key replaces one of the same key that
// has not been taken up yet (a list asked for again before the first was read).
class JournalReads {
public:
    JournalReads(Runner &runner, QString path);
    explicit JournalReads(Journal *here);
    // The reading is asked to end; a question being answered is finished, the rest dropped.
    ~JournalReads();
    JournalReads(const JournalReads &) = delete;
    JournalReads &operator=(const JournalReads &) = delete;

    // `query` runs on the reading's thread with its journal; `answer` later on the runner's thread
    // with what it gave, unless `context` is gone by then.
    template <typename T>
    void ask(QObject *context, std::function<T(Journal &)> query, std::function<void(T)> answer,
             const QString &key = {})
    {
        put(context, key, [query = std::move(query), answer = std::move(answer)](Journal &j) -> std::function<void()> {
            auto got = std::make_shared<T>(query(j));
            return [answer, got] { answer(std::move(*got)); };
        });
    }

    // Whether the answers come from a thread of its own (a journal file).
    [[nodiscard]] bool apart() const { return !m_here; }

private:
    using Job = std::function<std::function<void()>(Journal &)>;
    void put(QObject *context, const QString &key, Job job);
    struct Line;
    std::shared_ptr<Line> m_line;
    Journal *m_here = nullptr;
    QPointer<Runner> m_runner; // gone first when the window goes: its work then stopped with it
    QString m_name;
};

} // namespace tavimor
