#include "cli_journal.h"

#include "cli_print.h"
#include "journal.h"
#include "journal_server.h"
#ifdef TAVIMOR_CLI_REPORT
#include "journal_report.h"
#endif

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>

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

// Owned by both the object and the thread's lambda, so a thread left running still has a valid
// mutex and flags. `lock` guards the flags and the error text.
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
        const auto stopped = [shared] {
            std::lock_guard<std::mutex> hold(shared->lock);
            return shared->stop;
        };
        const auto journal = Journal::open(path, &notice, BUSY_MS, stopped);
        // A journal held by another program is waited for below; finish() says it once if the
        // wait ran out.
        if (!notice.isEmpty() && !journal->held_elsewhere())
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
    // Deleting a QThread that is still running is fatal, so one that outlasted finish() stays
    // allocated.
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
    m_written = written;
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

struct ServerUpload::Shared {
    std::mutex lock;
    bool stop = false;
    struct Progress {
        enum class Phase { opening, connecting, sending } phase = Phase::opening;
        int waiting = -1;             // unknown until the journal is read
        int sent = 0;
        std::optional<Upload> upload; // once the sending has ended; a failure to connect is `refused`
    } progress;
    Progress now()
    {
        std::lock_guard<std::mutex> hold(lock);
        return progress;
    }
};

ServerUpload::ServerUpload(QString address, QString journal_path)
    : m_shared(std::make_shared<Shared>()), m_deadline(SERVER_WAIT_MS)
{
    m_thread = QThread::create([address, journal_path, shared = m_shared] {
        const auto journal = Journal::open(journal_path, nullptr, BUSY_MS, [shared] {
            std::lock_guard<std::mutex> hold(shared->lock);
            return shared->stop;
        });
        Upload up;
        up.waiting = journal->unsent_count();
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->progress.waiting = up.waiting;
            shared->progress.phase = Shared::Progress::Phase::connecting;
        }
        // Nothing waits, or nothing can be read: nothing to connect for.
        std::unique_ptr<JournalServer> server;
        if (up.waiting < 0)
            up.end = Upload::End::unreadable;
        else if (up.waiting > 0)
            server = JournalServer::connect(address, &up.error);
        if (server) {
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->progress.phase = Shared::Progress::Phase::sending;
            }
            up = send_unsent(*journal, *server, JournalServer::BATCH, [&shared](const Upload &so_far) {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->progress.waiting = so_far.waiting;
                shared->progress.sent = so_far.sent;
                return !shared->stop;
            });
        } else if (up.waiting > 0) {
            up.end = Upload::End::refused;
        }
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->progress.waiting = up.waiting;
        shared->progress.sent = up.sent;
        shared->progress.upload = up;
    });
    m_thread->start();
}

ServerUpload::~ServerUpload()
{
    if (!m_finished)
        (void)finish(true, false);
    if (m_thread->isFinished())
        delete m_thread;
}

QString ServerUpload::finish(bool kept, bool interrupted)
{
    m_finished = true;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->stop = true;
    }
    // A batch on its way is let through, within the wait's bound; a thread still waiting for the
    // server is left behind.
    const int left = static_cast<int>(std::clamp<qint64>(m_deadline.remainingTime(), 0, STOP_MS));
    if (!m_thread->wait(left))
        s_leave = true;
    const Shared::Progress now = m_shared->now();
    const QString later = kept ? QString() : QStringLiteral("這次的紀錄在暫存檔，下次開啟時補上再上傳。");
    const Upload::End end = now.upload ? now.upload->end : Upload::End::stopped;
    if (end == Upload::End::done)
        return QStringLiteral("✅ 安裝紀錄已送到公司紀錄伺服器%1。%2")
            .arg(now.sent > 0 ? QStringLiteral("（%1 筆）").arg(now.sent) : QString(), later);
    if (end == Upload::End::unreadable)
        return QStringLiteral("⚠ 這台電腦的安裝紀錄檔讀不到，這次沒有上傳公司紀錄伺服器。") + later;
    if (end == Upload::End::refused)
        return server_state_text(ServerState{ServerState::Kind::failed, now.waiting, now.upload->error}) + later;
    if (end == Upload::End::unmarked)
        return QStringLiteral("ℹ 公司紀錄伺服器已收到紀錄，但這台電腦的紀錄檔正被另一個程式占用，還沒記下已上傳；"
                              "下次會再送一次，伺服器上不會重複。") + later;
    // Still on its way, or stopped with Ctrl-C.
    QString how;
    switch (now.phase) {
    case Shared::Progress::Phase::opening:
        how = interrupted ? QStringLiteral("已中斷，這次先不上傳")
                          : QStringLiteral("這台電腦的紀錄檔正被另一個程式占用，這次先不上傳");
        break;
    case Shared::Progress::Phase::connecting:
        how = interrupted ? QStringLiteral("已中斷，沒連上公司紀錄伺服器")
                          : QStringLiteral("公司紀錄伺服器 %1 秒內沒有回應").arg(SERVER_WAIT_MS / 1000);
        break;
    case Shared::Progress::Phase::sending:
        how = QStringLiteral("%1（這次送出 %2 筆）")
                  .arg(interrupted ? QStringLiteral("已中斷上傳") : QStringLiteral("公司紀錄伺服器還沒收完"))
                  .arg(now.sent);
        break;
    }
    const QString count = now.waiting >= 0 ? QStringLiteral("，%1 筆待上傳").arg(now.waiting) : QString();
    return QStringLiteral("⏳ %1%2，紀錄都留在這台電腦，連得上時自動補傳。").arg(how, count) + later;
}

void RecordPrinter::begin()
{
    if (m_form == ListForm::csv) {
        const QByteArray head = csv_head();
        std::fwrite(head.constData(), 1, static_cast<size_t>(head.size()), stdout);
    } else if (m_form == ListForm::json) {
        std::fputc('[', stdout);
    }
}

void RecordPrinter::add(const JournalRecord &r)
{
    QByteArray bytes;
    if (m_form == ListForm::csv) {
        bytes = csv_line(r);
    } else if (m_form == ListForm::json) {
        bytes = QJsonDocument(record_json(r)).toJson(QJsonDocument::Compact);
        if (!m_first)
            bytes.prepend(',');
    } else {
        QString line = QStringLiteral("%1　%2　%3").arg(r.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                      r.site.isEmpty() ? QStringLiteral("—") : r.site, record_role(r));
        if (r.channel)
            line += QStringLiteral("　頻道 %1").arg(*r.channel);
        if (r.code)
            line += QStringLiteral("　配對碼 %1").arg(*r.code);
        line += QStringLiteral("　") + outcome_text(r.outcome);
        if (!r.installer.isEmpty())
            line += QStringLiteral("　%1").arg(r.installer);
        bytes = line.toUtf8() + '\n';
    }
    m_first = false;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void RecordPrinter::end()
{
    if (m_form == ListForm::json)
        std::fputs("]\n", stdout);
    std::fflush(stdout);
}

int list_local(const QString &journal_path, const JournalFilter &filter, ListForm form)
{
    QString notice;
    const auto journal = Journal::open(journal_path, &notice);
    // A repair is said; a journal that could not be opened is said below, as what the list lacks.
    if (!notice.isEmpty() && journal->ready())
        err(notice);
    RecordPrinter printer(form);
    printer.begin();
    int printed = 0;
    QString error;
    const bool read = journal->each_record(filter, Journal::Detail::full, [&](const JournalRecord &r) {
        printer.add(r);
        ++printed;
        return true;
    }, &error);
    printer.end();
    if (read)
        return 0;
    if (printed == 0)
        err(QStringLiteral("❌ 安裝紀錄讀不到（%1）。").arg(error));
    else
        err(QStringLiteral("❌ 安裝紀錄沒讀完（%1）：上面只列出了前 %2 筆。").arg(error).arg(printed));
    return 1;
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
    // Accepts `--report FILE` and `--report=FILE`; a longer name such as `--reports` matches
    // neither test.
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
