// The writer that keeps a window's records: while another program holds the journal's write lock
// for ten seconds, records wait in memory in their order and arrive once the lock is gone; a
// window closed meanwhile leaves them in the side file, which the next opening merges. In both
// cases every record is stored once. Records that neither the journal nor the side file takes
// wait in memory, counted, and are left for the window to save elsewhere.

#include "journal.h"
#include "journal_hold.h"
#include "journal_writer.h"
#include "process_end.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <optional>
#include <thread>

using namespace tavimor;

namespace {

constexpr int HOLD_MS = 10000;

// Holds the journal's write lock for `ms`, as another wizard, a command line or a backup would.
int child_hold_lock(const QString &path, int ms)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(path);
    if (!db.open()) {
        std::fprintf(stderr, "not opened: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))
        || !q.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')"))) {
        std::fprintf(stderr, "not held: %s\n", qPrintable(q.lastError().text()));
        return 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(ms));
    q.exec(QStringLiteral("ROLLBACK"));
    return 0;
}

JournalRecord numbered(int i)
{
    JournalRecord r;
    r.operation = Operation::write;
    r.outcome = Outcome::verified;
    r.node = QStringLiteral("A 台");
    r.message = QStringLiteral("record %1").arg(i);
    return r;
}

} // namespace

class TestJournalWriter : public QObject {
    Q_OBJECT

private slots:
    void held_lock_loses_nothing_data()
    {
        QTest::addColumn<bool>("close_while_held");
        QTest::addColumn<int>("count");
        QTest::newRow("the lock goes first") << false << 20;
        QTest::newRow("the window closes while it is held") << true << 20;
        QTest::newRow("a change of site alone, the window closed while it is held") << true << 0;
    }

    void held_lock_loses_nothing()
    {
        QFETCH(bool, close_while_held);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        (void)Journal::open(path); // made by an earlier start

        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path, QString::number(HOLD_MS)});
        QVERIFY2(holder.waitForReadyRead(20000), testing::what_became_of(holder).constData());
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        const int N = count;
        auto writer = std::make_unique<JournalWriter>(path);
        QSignalSpy notices(writer.get(), &JournalWriter::notice);
        QSignalSpy caught_up(writer.get(), &JournalWriter::caught_up);
        writer->set_site(QStringLiteral("北區水廠"));
        for (int i = 0; i < N; ++i)
            writer->add(numbered(i));
        // Told once that records wait, not once a record.
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5000);
        QVERIFY(notices.at(0).at(0).toString().contains(QStringLiteral("稍後自動補寫")));
        QVERIFY(writer->pending() > 0);

        if (close_while_held) {
            QVERIFY(!writer->finish());
            QVERIFY(QFileInfo::exists(Journal::side_path(path)));
            writer.reset();
            QVERIFY(testing::has_ended(holder, HOLD_MS + 20000));
        } else {
            QVERIFY(testing::has_ended(holder, HOLD_MS + 20000));
            QTRY_COMPARE_WITH_TIMEOUT(writer->pending(), 0, 20000);
            QTRY_COMPARE(caught_up.size(), 1);
            QCOMPARE(notices.size(), 1); // the wait over is no warning
            QVERIFY(writer->finish());
        }

        auto j = Journal::open(path);
        std::vector<JournalRecord> records = j->records();
        std::sort(records.begin(), records.end(),
                  [](const JournalRecord &a, const JournalRecord &b) { return a.id < b.id; });
        QStringList messages;
        for (const JournalRecord &r : records) {
            messages << r.message;
            QCOMPARE(r.site, QStringLiteral("北區水廠"));
        }
        QStringList expect;
        for (int i = 0; i < N; ++i)
            expect << numbered(i).message;
        QCOMPARE(messages, expect); // each once, in the order they were kept
        QCOMPARE(j->site(), QStringLiteral("北區水廠"));
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
    }

    // Records another program set aside while the window runs come in with the window's next record.
    void side_file_comes_in_with_the_next_record()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        JournalWriter writer(path);
        writer.add(numbered(1));
        QTRY_VERIFY(writer.reader() && writer.reader()->records().size() == 1);
        QCOMPARE(Journal::set_aside(path, {numbered(2)}), QString());
        writer.add(numbered(3));
        QTRY_COMPARE_WITH_TIMEOUT(writer.reader()->records().size(), size_t(3), 5000);
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
        QVERIFY(writer.finish());
    }

    // Two ports' runs hand their records over at the same moment, one of them while the window
    // closes: each record is stored once, in the journal or, once closing has begun, beside it.
    void records_from_two_threads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        constexpr int EACH = 40;
        {
            JournalWriter writer(path);
            std::thread a([&] {
                for (int i = 0; i < EACH; ++i)
                    writer.add(numbered(i));
            });
            std::thread b([&] {
                for (int i = EACH; i < 2 * EACH; ++i) {
                    writer.add(numbered(i));
                    if (i == EACH + EACH / 2)
                        QThread::msleep(20);
                }
            });
            QThread::msleep(10);
            (void)writer.finish(2000);
            a.join();
            b.join();
        }
        auto j = Journal::open(path); // merges what was set aside
        QStringList messages;
        for (const JournalRecord &r : j->records())
            messages << r.message;
        messages.sort();
        QStringList expected;
        for (int i = 0; i < 2 * EACH; ++i)
            expected << numbered(i).message;
        expected.sort();
        QCOMPARE(messages, expected);
    }

    // A site set while the writer is still opening the journal is the site: the journal's earlier
    // one, read as it opens, neither replaces it nor goes with a later record.
    void site_set_while_opening_is_kept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        QCOMPARE(Journal::open(path)->set_site(QStringLiteral("舊址")), QString());
        std::optional<JournalWriter> writer;
        {
            // A repair under way elsewhere: the writer waits for it before it opens the journal.
            JournalHold repair(path + QStringLiteral(".lock"));
            QVERIFY(repair.alone());
            writer.emplace(path);
            writer->set_site(QStringLiteral("新址"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(writer->pending(), 0, 10000);
        QCOMPARE(writer->site(), QStringLiteral("新址"));
        writer->add(numbered(1));
        QTRY_COMPARE_WITH_TIMEOUT(writer->pending(), 0, 10000);
        QVERIFY(writer->finish());
        auto j = Journal::open(path);
        QCOMPARE(j->site(), QStringLiteral("新址"));
        QCOMPARE(j->records().at(0).site, QStringLiteral("新址"));
    }

    void nothing_takes_them_data()
    {
        QTest::addColumn<bool>("recovers"); // the folder becomes writable while the writer runs
        QTest::newRow("the folder can be written again later") << true;
        QTest::newRow("the window closes first") << false;
    }

    // Neither the journal nor its side file can be written (their folder is a file): the records
    // wait in memory, counted, and are tried again; they arrive once the folder can be written, or
    // are left behind at the end for the window to save elsewhere, in a form a journal merges.
    void nothing_takes_them()
    {
        QFETCH(bool, recovers);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Tavimor"));
        const QString path = folder + QStringLiteral("/journal.sqlite");
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        JournalWriter writer(path);
        QSignalSpy unkept(&writer, &JournalWriter::unkept_changed);
        for (int i = 0; i < 3; ++i)
            writer.add(numbered(i));
        QTRY_COMPARE_WITH_TIMEOUT(writer.unkept(), 3, 5000);
        QTRY_VERIFY(!unkept.isEmpty() && unkept.last().at(0).toInt() == 3);
        QCOMPARE(writer.pending(), 3);
        QCOMPARE(writer.folder(), QDir::toNativeSeparators(folder));

        if (recovers) {
            QVERIFY(QFile::remove(folder));
            QTRY_COMPARE_WITH_TIMEOUT(writer.pending(), 0, 10000);
            QCOMPARE(writer.unkept(), 0);
            QTRY_VERIFY(unkept.last().at(0).toInt() == 0);
            QVERIFY(writer.finish());
            QCOMPARE(Journal::open(path)->records().size(), size_t(3));
            return;
        }
        QVERIFY(!writer.finish());
        QCOMPARE(writer.left_behind().size(), size_t(3));
        const QString saved = dir.filePath(QStringLiteral("saved.jsonl"));
        QCOMPARE(writer.save_left_behind(saved), QString());
        QVERIFY(writer.left_behind().empty());
        // Put beside a journal under its side file's name, they are merged, each once, in order.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::rename(saved, Journal::side_path(path)));
        std::vector<JournalRecord> back = Journal::open(path)->records();
        QCOMPARE(back.size(), size_t(3));
        std::sort(back.begin(), back.end(), [](const JournalRecord &a, const JournalRecord &b) { return a.id < b.id; });
        for (int i = 0; i < 3; ++i)
            QCOMPARE(back[size_t(i)].message, numbered(i).message);
    }

    // After finish() a late record (a flow that ended as the window closed) goes to the side file.
    void late_record_goes_aside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        JournalWriter writer(path);
        writer.add(numbered(1));
        QVERIFY(writer.finish());
        writer.add(numbered(2));
        QVERIFY(QFileInfo::exists(Journal::side_path(path)));
        const auto records = Journal::open(path)->records();
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[0].message, numbered(2).message);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--hold-lock")
        return child_hold_lock(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    TestJournalWriter t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_journal_writer.moc"
