#include "cli_journal.h"

#include "journal.h"
#ifdef TAVIMOR_CLI_REPORT
#include "journal_report.h"
#endif

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavimor::cli {

namespace {

// One statement waits this long for another process's write lock; between attempts the thread
// looks whether it is to stop.
constexpr int BUSY_MS = 100;
constexpr int RETRY_MS = 100;
// What finish() waits for the thread to see that it is to stop.
constexpr int STOP_MS = 400;

std::atomic<bool> s_leave{false};

} // namespace

struct RecordKeeping::Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    bool written = false;
    bool failed = false; // the journal could not be written at all (not only held by another program)
    QString error;
};

RecordKeeping::RecordKeeping(JournalRecord record, QString path, void (*say)(const QString &))
    : m_shared(std::make_shared<Shared>())
{
    Journal::identify(record); // one identity, in the journal or in the side file
    m_thread = QThread::create([record, path, say, shared = m_shared]() mutable {
        QString notice;
        const auto journal = Journal::open(path, &notice, BUSY_MS);
        if (!notice.isEmpty())
            say(notice);
        for (;;) {
            QString error;
            const Journal::Stored stored = journal->store(record, &error);
            std::unique_lock<std::mutex> hold(shared->lock);
            if (stored == Journal::Stored::done)
                shared->written = true;
            shared->failed = stored == Journal::Stored::failed;
            shared->error = error;
            if (stored != Journal::Stored::busy || shared->stop)
                break;
            if (shared->changed.wait_for(hold, std::chrono::milliseconds(RETRY_MS), [&] { return shared->stop; }))
                break;
        }
    });
    m_path_for_aside = std::move(path);
    m_record = std::move(record);
    m_say = say;
    m_thread->start();
}

RecordKeeping::~RecordKeeping()
{
    finish();
    if (m_thread->isFinished())
        delete m_thread;
}

bool RecordKeeping::finish()
{
    if (m_finished)
        return !s_leave;
    m_finished = true;
    bool written = false;
    bool failed = false;
    QString why;
    {
        std::unique_lock<std::mutex> hold(m_shared->lock);
        m_shared->stop = true;
        written = m_shared->written;
        failed = m_shared->failed;
        why = m_shared->error;
    }
    m_shared->changed.notify_all();
    if (!written) {
        // It may still go through in the last moment: its identity keeps it from being stored twice.
        const QString error = Journal::set_aside(m_path_for_aside, {m_record});
        const QString side = QDir::toNativeSeparators(Journal::side_path(m_path_for_aside));
        if (!error.isEmpty())
            m_say(QStringLiteral("⚠ 這次的安裝紀錄沒存下來：%1 裡的紀錄檔（%2）和暫存檔（%3）都寫不進去；動作結果不受影響。")
                      .arg(QDir::toNativeSeparators(QFileInfo(side).absolutePath()),
                           why.isEmpty() ? QStringLiteral("等不到") : why, error));
        else if (failed)
            m_say(QStringLiteral("⚠ 安裝紀錄寫不進去（%1）；這次的紀錄先存在 %2，下次開啟時補上。").arg(why, side));
        else
            m_say(QStringLiteral("ℹ 安裝紀錄正被另一個程式占用，這次的紀錄先存在 %1，下次開啟時補上。").arg(side));
    }
    if (m_thread->wait(STOP_MS))
        return true;
    s_leave = true;
    return false;
}

bool leave_at_once()
{
    return s_leave;
}

int write_report(const QString &file, const std::vector<JournalRecord> &records, const JournalFilter &filter,
                 void (*say)(const QString &), void (*complain)(const QString &), const std::vector<SiteFile> &plans)
{
#ifdef TAVIMOR_CLI_REPORT
    const QString error = write_report_pdf(file, records, filter.since, filter.until, plans);
    if (!error.isEmpty()) {
        complain(QStringLiteral("❌ ") + error);
        return 1;
    }
    say(QStringLiteral("✅ 報告已存到 %1").arg(QDir::toNativeSeparators(file)));
    return 0;
#else
    Q_UNUSED(file)
    Q_UNUSED(records)
    Q_UNUSED(filter)
    Q_UNUSED(say)
    Q_UNUSED(plans)
    complain(QStringLiteral("❌ 這個版本的命令列不能輸出 PDF 報告；請用精靈的「匯出報告（PDF）」。"));
    return 1;
#endif
}

bool wants_report(int argc, char **argv)
{
#ifdef TAVIMOR_CLI_REPORT
    if (argc < 2 || QByteArray(argv[1]) != "journal")
        return false;
    for (int i = 2; i < argc; ++i)
        if (QByteArray(argv[i]) == "--report" || QByteArray(argv[i]).startsWith("--report="))
            return true;
#else
    Q_UNUSED(argc)
    Q_UNUSED(argv)
#endif
    return false;
}

} // namespace tavimor::cli
