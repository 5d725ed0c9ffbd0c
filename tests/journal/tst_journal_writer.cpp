// The writer that keeps a window's records: while another program holds the journal's write lock
// for ten seconds, records wait in memory in their order and arrive once the lock is gone; a
// window closed meanwhile leaves them in the side file, which the next opening merges. In both
// cases every record is stored once.

#include "journal.h"
#include "journal_writer.h"
#include "process_end.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>

using namespace tavimor;

namespace {

constexpr int HOLD_MS = 10000;

// Holds the journal's write lock for `ms`, as another wizard, a command line or a backup would.
int child_hold_lock(const QString &path, int ms)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(path);
    if (!db.open())
        return 1;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))
        || !q.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')")))
        return 2;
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
        QTest::newRow("the lock goes first") << false;
        QTest::newRow("the window closes while it is held") << true;
    }

    void held_lock_loses_nothing()
    {
        QFETCH(bool, close_while_held);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        (void)Journal::open(path); // made by an earlier start

        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path, QString::number(HOLD_MS)});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        constexpr int N = 20;
        auto writer = std::make_unique<JournalWriter>(path);
        QSignalSpy notices(writer.get(), &JournalWriter::notice);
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
            QTRY_VERIFY(notices.last().at(0).toString().startsWith(QStringLiteral("✅")));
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
