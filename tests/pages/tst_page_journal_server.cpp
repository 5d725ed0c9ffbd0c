// The record page with the company's server, against a PostgreSQL server of the test's own: the
// installer's name and the server are set on the page, an address with a password is refused and
// not left on the screen, the server's state shows in one place, and the company's records are
// read without the page waiting for them, explained with who made them, and printed in the
// site's report with every installer's modules.

#include "fake_services.h"
#include "journal.h"
#include "journal_writer.h"
#include "page_journal.h"
#include "plans.h"
#include "scenario_record.h"
#include "throwaway_server.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

using namespace tavimor;
using tavimor::testing::ThrowawayServer;

namespace {

constexpr int WAIT_MS = 60000;

class WriterServices : public testing::FakeServices {
public:
    explicit WriterServices(const QString &path) : writer(std::make_shared<JournalWriter>(path)) {}
    std::shared_ptr<JournalWriter> writer;
    JournalWriter *journal_writer() const override { return writer.get(); }
};

JournalRecord written(const char *key, const char *serial)
{
    const Plan plan = plan_p2p(1, 5, QStringLiteral("std"));
    return testing::scenario_write(QStringLiteral("p2p"), QByteArray(key) == "A" ? plan[0] : plan[1], QStringLiteral("std"),
                                   DEFAULTS(), QString::fromLatin1(serial));
}

void enter(PageJournal &page, const char *field, const QString &text)
{
    auto *edit = page.findChild<QLineEdit *>(QString::fromLatin1(field));
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

class TestPageJournalServer : public QObject {
    Q_OBJECT

    ThrowawayServer m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.create(), qPrintable(m_server.error())); }
    void cleanupTestCase() { QVERIFY2(m_server.stop(), qPrintable(m_server.error())); }

    void settings_on_the_page()
    {
        QTemporaryDir dir;
        WriterServices s(dir.filePath(QStringLiteral("journal.sqlite")));
        PageJournal page(&s);
        page.show();
        QCOMPARE(page.server_text(), QStringLiteral("未設定：紀錄只存在這台電腦"));
        page.show_company(true);
        QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("source"))->currentIndex(), 1);
        QCOMPARE(page.model()->rowCount(), 0);

        enter(page, "server", QStringLiteral("postgresql://wang:hunter2@db.example.com/tavimor"));
        QCOMPARE(s.writer->server(), QString());
        QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("server"))->text(), QString());
        QVERIFY(page.banner->text().startsWith(QStringLiteral("❌")));
        QVERIFY(page.banner->text().contains(QStringLiteral("密碼")));
        QVERIFY(!page.banner->text().contains(QStringLiteral("hunter2")));

        enter(page, "installer", QStringLiteral("  王小明 "));
        QCOMPARE(s.writer->installer(), QStringLiteral("王小明"));
        QVERIFY(page.banner->text().contains(QStringLiteral("王小明")));
    }

    void company_records_and_report()
    {
        QVERIFY2(m_server.sql(QStringLiteral("CREATE DATABASE office")), qPrintable(m_server.error()));
        QTemporaryDir dir;
        WriterServices s(dir.filePath(QStringLiteral("wang/journal.sqlite")));
        PageJournal page(&s);
        page.show();
        enter(page, "installer", QStringLiteral("王小明"));
        enter(page, "server", m_server.uri(QStringLiteral("office")));
        QVERIFY2(page.banner->text().startsWith(QStringLiteral("✅")), qPrintable(page.banner->text()));
        s.writer->add(written("A", "A1"));
        // Another installer, on a computer of his own.
        JournalWriter lee(dir.filePath(QStringLiteral("lee/journal.sqlite")));
        lee.set_installer(QStringLiteral("李大華"));
        QCOMPARE(lee.set_server(m_server.uri(QStringLiteral("office"))), QString());
        lee.add(written("B", "B7"));
        QTRY_COMPARE_WITH_TIMEOUT(page.server_text(), QStringLiteral("✅ 已同步"), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(lee.server_state().kind, ServerState::Kind::synced, WAIT_MS);

        // Asked for, the company's records come later: the page does not wait for them.
        page.show_company(true);
        QCOMPARE(page.model()->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(page.model()->rowCount(), 2, WAIT_MS);
        QStringList who;
        for (int row = 0; row < 2; ++row) {
            page.show_record(row);
            who << page.findChild<QTextBrowser *>(QStringLiteral("detail"))->toPlainText();
        }
        QVERIFY(who.join(QLatin1Char('\n')).contains(QStringLiteral("安裝人員：王小明")));
        QVERIFY(who.join(QLatin1Char('\n')).contains(QStringLiteral("安裝人員：李大華")));

        // The site's report from the company's records: both installers' modules.
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        QSignalSpy exported(&page, &PageJournal::export_ended);
        QVERIFY(page.export_pdf(pdf));
        QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, WAIT_MS);
        QCOMPARE(exported.at(0).at(0).toBool(), true);
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString report = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(report.contains(QStringLiteral("已確認 2 台")), qPrintable(report));

        // Back to this computer's: only its own.
        page.show_company(false);
        QTRY_VERIFY(!page.loading());
        QCOMPARE(page.model()->rowCount(), 1);
        QVERIFY(lee.finish());
    }

    // A server that cannot be read is said on the banner; nothing is listed as if it were read.
    void company_unreadable()
    {
        QTemporaryDir dir;
        WriterServices s(dir.filePath(QStringLiteral("journal.sqlite")));
        PageJournal page(&s);
        page.show();
        enter(page, "server", m_server.uri(QStringLiteral("no_such_database")));
        page.show_company(true);
        QTRY_VERIFY_WITH_TIMEOUT(page.banner->text().startsWith(QStringLiteral("❌")), WAIT_MS);
        QVERIFY(page.banner->text().contains(QStringLiteral("no_such_database")));
        QCOMPARE(page.model()->rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(page.server_text().startsWith(QStringLiteral("⚠")), WAIT_MS);
    }
};

QTEST_MAIN(TestPageJournalServer)
#include "tst_page_journal_server.moc"
