// The printed installation report: its text, as a PDF reader extracts it, holds each site's page
// with the site, the range, the version, every module line and the summary.

#include "journal_report.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace tavimor;

namespace {

JournalRecord write(const QString &site, const QDateTime &at, const QString &node, int channel, int code,
                    const QString &dist, Outcome outcome)
{
    JournalRecord r;
    r.at = at;
    r.site = site;
    r.operation = Operation::write;
    r.scenario = QStringLiteral("p2p");
    r.node = node;
    r.channel = channel;
    r.code = code;
    r.distance = dist;
    r.outcome = outcome;
    return r;
}

// Text of each page of a PDF, by pdftotext (pages are separated by form feeds).
QStringList pdf_pages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // The CJK font draws some ideographs and their Kangxi radicals with one glyph, and the PDF
    // names the radical (水 comes out as U+2F54): compatibility folding gives the ideograph back.
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput())
                            .normalized(QString::NormalizationForm_KC)
                            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// The same folding on the text looked for (full-width colons become plain ones, too).
bool has(const QString &page, const QString &text)
{
    return page.contains(text.normalized(QString::NormalizationForm_KC));
}

} // namespace

class TestJournalReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QFAIL("pdftotext is needed (Debian package poppler-utils)");
    }

    void one_page_per_site()
    {
        const QTimeZone tw(8 * 3600);
        const QDate d1(2026, 9, 1), d2(2026, 9, 2);
        std::vector<JournalRecord> records = {
            write(QStringLiteral("北區水廠"), QDateTime(d1, QTime(9, 5), tw), QStringLiteral("A 台"), 1, 5,
                  QStringLiteral("std"), Outcome::verified),
            write(QStringLiteral("北區水廠"), QDateTime(d2, QTime(10, 40), tw), QStringLiteral("B 台"), 1, 5,
                  QStringLiteral("std"), Outcome::maybe_written),
            write(QStringLiteral("南港 B 棟"), QDateTime(d2, QTime(14, 15), tw), QStringLiteral("主機"), 3, 42,
                  QStringLiteral("xfar"), Outcome::verified),
        };
        JournalRecord read; // reads are no module lines
        read.at = QDateTime(d2, QTime(11, 0), tw);
        read.site = QStringLiteral("北區水廠");
        read.operation = Operation::read;
        read.outcome = Outcome::read;
        records.push_back(read);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records), QString());
        const QStringList pages = pdf_pages(path);
        QCOMPARE(pages.size(), 2);

        // Sites in name order: 北 (U+5317) before 南 (U+5357).
        const QString north = pages[0];
        const QString south = pages[1];
        QVERIFY2(has(north, QStringLiteral("案場：北區水廠")), qPrintable(north));
        QVERIFY(has(north, QStringLiteral("2026-09-01 至 2026-09-02")));
        QVERIFY(has(north, QStringLiteral("Tavimor v1.1.1")));
        QVERIFY(has(north, QStringLiteral("2026-09-01 09:05")));
        QVERIFY(has(north, QStringLiteral("一對一 A 台")));
        QVERIFY(has(north, QStringLiteral("2026-09-02 10:40")));
        QVERIFY(has(north, QStringLiteral("一對一 B 台")));
        QVERIFY(has(north, QStringLiteral("✓")));
        QVERIFY(has(north, QStringLiteral("未確認")));
        QVERIFY(has(north, QStringLiteral("標準")));
        QVERIFY(!has(north, QStringLiteral("11:00")));
        QVERIFY(has(north, QStringLiteral("共 2 台次，已回讀確認 1 台次，未確認 1 台次")));
        QVERIFY(!has(north, QStringLiteral("南港")));

        QVERIFY(has(south, QStringLiteral("案場：南港 B 棟")));
        QVERIFY(has(south, QStringLiteral("2026-09-02 14:15")));
        QVERIFY(has(south, QStringLiteral("42")));
        QVERIFY(has(south, QStringLiteral("共 1 台次，已回讀確認 1 台次，未確認 0 台次")));
    }

    // A site with more modules than a page holds goes on over further pages; no line is lost.
    void long_site_runs_over()
    {
        const QTimeZone tw(8 * 3600);
        std::vector<JournalRecord> records;
        for (int i = 0; i < 90; ++i)
            records.push_back(write(QStringLiteral("大樓"), QDateTime(QDate(2026, 9, 3), QTime(8, 0).addSecs(60 * i), tw),
                                    QStringLiteral("接收台"), 2, 1 + i % 80, QStringLiteral("far"), Outcome::verified));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(write_report_pdf(path, records, QDate(2026, 9, 1), QDate(2026, 9, 30)), QString());
        const QStringList pages = pdf_pages(path);
        QVERIFY(pages.size() >= 2);
        const QString all = pages.join(QLatin1Char('\n'));
        for (int i = 0; i < 90; ++i)
            QVERIFY2(has(all, QTime(8, 0).addSecs(60 * i).toString(QStringLiteral("HH:mm"))), qPrintable(QString::number(i)));
        for (const QString &page : pages)
            QVERIFY(has(page, QStringLiteral("案場：大樓")));
        QVERIFY(has(pages[0], QStringLiteral("2026-09-01 至 2026-09-30")));
        QVERIFY(has(pages.last(), QStringLiteral("共 90 台次")));
    }
};

QTEST_MAIN(TestJournalReport)
#include "tst_journal_report.moc"
