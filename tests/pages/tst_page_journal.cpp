// The record page: newest first, the filters, the read-out of a clicked record, setting the site
// for later records, and both exports.

#include "fake_services.h"
#include "journal.h"
#include "journal_writer.h"
#include "page_journal.h"
#include "shown_text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimeZone>
#include <QtTest>

using namespace tavimor;

namespace {

class JournalServices : public testing::FakeServices {
public:
    std::shared_ptr<Journal> store = Journal::open_in_memory();
    std::shared_ptr<JournalWriter> writer = std::make_shared<JournalWriter>(store);
    Journal *journal() const override { return store.get(); }
    JournalWriter *journal_writer() const override { return writer.get(); }
};

JournalRecord rec(const QDate &day, int hour, const char *site, Operation op, Outcome outcome, const char *node = "")
{
    JournalRecord r;
    r.at = QDateTime(day, QTime(hour, 0), QTimeZone::systemTimeZone());
    r.site = QString::fromUtf8(site);
    r.operation = op;
    r.outcome = outcome;
    r.node = QString::fromUtf8(node);
    r.port = QStringLiteral("COM3");
    if (op == Operation::read) {
        r.params_from = ParamsFrom::read;
        r.params = DEFAULTS();
        r.params.rssi = -52;
    }
    return r;
}

QStringList column(const JournalModel *m, int col)
{
    QStringList out;
    for (int row = 0; row < m->rowCount(); ++row)
        out << m->data(m->index(row, col)).toString();
    return out;
}

} // namespace

class TestPageJournal : public QObject {
    Q_OBJECT

    QDate today = QDate::currentDate();

    void fill(Journal &j)
    {
        j.append(rec(today.addDays(-3), 9, "北區水廠", Operation::write, Outcome::verified, "A 台"));
        j.append(rec(today.addDays(-2), 10, "北區水廠", Operation::write, Outcome::conflict, "B 台"));
        j.append(rec(today.addDays(-1), 11, "南港", Operation::read, Outcome::read));
        j.append(rec(today, 8, "南港", Operation::write, Outcome::failed, "主機"));
    }

private slots:
    void newest_first_over_the_whole_range()
    {
        JournalServices s;
        fill(*s.store);
        PageJournal page(&s);
        page.show();
        QCOMPARE(column(page.model(), JournalModel::col_site), QStringList({"南港", "南港", "北區水廠", "北區水廠"}));
        QCOMPARE(column(page.model(), JournalModel::col_outcome).first(), QStringLiteral("❌ 失敗"));
        QCOMPARE(page.findChild<QDateEdit *>(QStringLiteral("since"))->date(), today.addDays(-3));
        QCOMPARE(page.findChild<QDateEdit *>(QStringLiteral("until"))->date(), today);
    }

    // The port of each record has its column; coming back to the page shows the newest record
    // at the top of the table, however far the list was scrolled before.
    void port_column_and_newest_in_view()
    {
        JournalServices s;
        QStringList ports;
        for (int i = 0; i < 40; ++i) {
            JournalRecord r = rec(today.addDays(-1), 8, "南港", Operation::write, Outcome::verified, "A 台");
            r.at = r.at.addSecs(60 * i);
            r.port = i % 3 == 0 ? QStringLiteral("/dev/pts/5") : QStringLiteral("COM%1").arg(i % 7 + 1);
            ports.prepend(r.port);
            s.store->append(r);
        }
        PageJournal page(&s);
        page.resize(880, 500);
        page.show();
        QCOMPARE(page.model()->headerData(JournalModel::col_port, Qt::Horizontal).toString(), QStringLiteral("連接埠"));
        QCOMPARE(column(page.model(), JournalModel::col_port), ports);

        QTableView *table = page.table();
        QApplication::processEvents(); // laid out: the list is longer than the table
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        QVERIFY(table->verticalScrollBar()->value() > 0);
        page.hide();
        JournalRecord newest = rec(today, 9, "南港", Operation::read, Outcome::read);
        newest.port = QStringLiteral("ttyUSB0");
        s.store->append(newest);
        page.show();
        QApplication::processEvents();
        QCOMPARE(column(page.model(), JournalModel::col_port).first(), QStringLiteral("ttyUSB0"));
        const QRect first = table->visualRect(page.model()->index(0, 0));
        QVERIFY2(table->viewport()->rect().contains(first),
                 qPrintable(QStringLiteral("row 0 at %1..%2").arg(first.top()).arg(first.bottom())));
    }

    void filters_data()
    {
        QTest::addColumn<int>("since_days_ago"); // -1: leave
        QTest::addColumn<int>("until_days_ago");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("roles");

        QTest::newRow("days") << 2 << 1 << "" << "" << QStringList{"讀取設定", "一對一 B 台"};
        QTest::newRow("site") << -1 << -1 << "北區水廠" << "" << QStringList{"一對一 B 台", "一對一 A 台"};
        QTest::newRow("outcome") << -1 << -1 << "" << "⚠ 角色衝突" << QStringList{"一對一 B 台"};
        QTest::newRow("site and outcome") << -1 << -1 << "南港" << "✅ 已回讀確認" << QStringList{};
    }

    void filters()
    {
        QFETCH(int, since_days_ago);
        QFETCH(int, until_days_ago);
        QFETCH(QString, site);
        QFETCH(QString, outcome);
        QFETCH(QStringList, roles);

        JournalServices s;
        for (JournalRecord r : {rec(today.addDays(-3), 9, "北區水廠", Operation::write, Outcome::verified, "A 台"),
                                rec(today.addDays(-2), 10, "北區水廠", Operation::write, Outcome::conflict, "B 台"),
                                rec(today.addDays(-1), 11, "南港", Operation::read, Outcome::read),
                                rec(today, 8, "南港", Operation::write, Outcome::failed, "主機")}) {
            if (r.operation == Operation::write)
                r.scenario = QStringLiteral("p2p");
            s.store->append(r);
        }
        PageJournal page(&s);
        page.show();
        if (since_days_ago >= 0)
            page.findChild<QDateEdit *>(QStringLiteral("since"))->setDate(today.addDays(-since_days_ago));
        if (until_days_ago >= 0)
            page.findChild<QDateEdit *>(QStringLiteral("until"))->setDate(today.addDays(-until_days_ago));
        if (!site.isEmpty()) {
            auto *cmb = page.findChild<QComboBox *>(QStringLiteral("site_filter"));
            cmb->setCurrentIndex(cmb->findText(site));
        }
        if (!outcome.isEmpty()) {
            auto *cmb = page.findChild<QComboBox *>(QStringLiteral("outcome_filter"));
            cmb->setCurrentIndex(cmb->findText(outcome));
        }
        page.reload();
        QCOMPARE(column(page.model(), JournalModel::col_role), roles);
    }

    // A click explains the record in plain words, read-out included.
    void click_shows_the_readout()
    {
        JournalServices s;
        fill(*s.store);
        PageJournal page(&s);
        page.show();
        QTableView *table = page.table();
        const QRect cell = table->visualRect(page.model()->index(1, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        const QString text = page.findChild<QTextBrowser *>(QStringLiteral("detail"))->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("動作：讀取設定")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("頻率：920 / 920 MHz（預設值，尚未設定過）")));
        QVERIFY(text.contains(QStringLiteral("訊號強度 RSSI：-52 dBm（越接近 0 越強）")));
        QVERIFY(text.contains(QStringLiteral("連接埠：COM3")));
    }

    // A module of a continuous run that already held its role: the list says so, the outcome
    // filter offers it, and a click tells when it arrived and that nothing was written.
    void a_held_arrival_is_explained()
    {
        JournalServices s;
        JournalRecord r = rec(today, 9, "南港", Operation::write, Outcome::held, "接收台");
        r.params_from = ParamsFrom::read;
        r.params = DEFAULTS();
        r.before = DEFAULTS();
        r.arrived = QDateTime(today, QTime(8, 59, 41), QTimeZone::systemTimeZone());
        s.store->append(r);
        PageJournal page(&s);
        page.show();
        QCOMPARE(column(page.model(), JournalModel::col_outcome), QStringList{"✅ 原本就是，未重寫"});
        auto *outcomes = page.findChild<QComboBox *>(QStringLiteral("outcome_filter"));
        QVERIFY(outcomes->findText(QStringLiteral("✅ 原本就是，未重寫")) > 0);
        page.show_record(0);
        const QString text = page.findChild<QTextBrowser *>(QStringLiteral("detail"))->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("接上時間：%1 08:59:41").arg(today.toString(Qt::ISODate))), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("這台原本就是這個角色，沒有重寫")));
        QVERIFY(!text.contains(QStringLiteral("已重寫一次")));
    }

    // The site set here goes with the records that come after it, and the page says which it is.
    void site_for_later_records()
    {
        JournalServices s;
        PageJournal page(&s);
        page.show();
        page.findChild<QLineEdit *>(QStringLiteral("site"))->setText(QStringLiteral("台中港 3 號倉"));
        QTest::keyClick(page.findChild<QLineEdit *>(QStringLiteral("site")), Qt::Key_Return);
        QCOMPARE(s.store->site(), QStringLiteral("台中港 3 號倉"));
        QVERIFY(page.banner->text().contains(QStringLiteral("台中港 3 號倉")));
        JournalRecord later;
        later.outcome = Outcome::read;
        QCOMPARE(s.store->append(later), QString());
        page.reload();
        QCOMPARE(column(page.model(), JournalModel::col_site).first(), QStringLiteral("台中港 3 號倉"));
    }

    // Names typed by people and what records hold (a site, an installer, a module's reply in a
    // message) are shown as written, never drawn as markup: in the banner, the site line and a
    // clicked record.
    void outside_names_show_as_written_data() { testing::add_markup_rows("name"); }

    void outside_names_show_as_written()
    {
        QFETCH(QString, name);
        JournalServices s;
        PageJournal page(&s);
        page.show();
        page.findChild<QLineEdit *>(QStringLiteral("site"))->setText(name);
        QTest::keyClick(page.findChild<QLineEdit *>(QStringLiteral("site")), Qt::Key_Return);
        QCOMPARE(testing::shown_text(page.banner), QStringLiteral("✅ 之後的紀錄都記在「%1」").arg(name));
        QCOMPARE(testing::shown_text(page.findChild<QLabel *>(QStringLiteral("site_now"))), QStringLiteral("目前：%1").arg(name));
        page.findChild<QLineEdit *>(QStringLiteral("installer"))->setText(name);
        QTest::keyClick(page.findChild<QLineEdit *>(QStringLiteral("installer")), Qt::Key_Return);
        QVERIFY2(testing::shown_text(page.banner).contains(QStringLiteral("「%1」").arg(name)), qPrintable(testing::shown_text(page.banner)));

        JournalRecord r = rec(today, 9, "", Operation::write, Outcome::failed, "A 台");
        r.site = name;
        r.installer = name;
        r.message = QStringLiteral("模組回應：%1\n第二行").arg(name);
        s.store->append(r);
        page.reload();
        page.show_record(0);
        const QString text = page.findChild<QTextBrowser *>(QStringLiteral("detail"))->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("案場：%1").arg(name)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("模組回應：%1 第二行").arg(name)), qPrintable(text));
    }

    void exports_write_files()
    {
        JournalServices s;
        fill(*s.store);
        PageJournal page(&s);
        page.show();
        QTemporaryDir dir;
        QVERIFY(page.export_csv(dir.filePath(QStringLiteral("a.csv"))));
        QFile csv(dir.filePath(QStringLiteral("a.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains(QStringLiteral("北區水廠").toUtf8()));

        QVERIFY(page.export_pdf(dir.filePath(QStringLiteral("r.pdf"))));
        QFile pdf(dir.filePath(QStringLiteral("r.pdf")));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.readAll().startsWith("%PDF"));

        QVERIFY(!page.export_csv(dir.filePath(QStringLiteral("missing/dir/a.csv"))));
        QVERIFY(page.banner->text().startsWith(QStringLiteral("❌")));
    }

    // The export dialogs open in the documents folder, or the home folder without one, then in the
    // folder of the last export; never in the program's working folder.
    void export_dialog_folder()
    {
        QTemporaryDir home;
        const QByteArray old_home = qgetenv("HOME"), old_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        JournalServices s;
        PageJournal page(&s);
        const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        const QString none_yet = page.export_path(true);
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
        const QString documents = page.export_path(false);
        QTemporaryDir other;
        const bool exported = page.export_csv(other.filePath(QStringLiteral("a.csv")));
        const QString after = page.export_path(true);
        qputenv("HOME", old_home);
        qputenv("XDG_CONFIG_HOME", old_config);

        QCOMPARE(none_yet, home.filePath(QStringLiteral("安裝紀錄-%1.pdf").arg(day)));
        QCOMPARE(documents, home.filePath(QStringLiteral("Documents/安裝紀錄-%1.csv").arg(day)));
        QVERIFY(exported);
        QCOMPARE(after, other.filePath(QStringLiteral("安裝紀錄-%1.pdf").arg(day)));
    }

    // Without a journal the page says so and shows nothing.
    void without_a_journal()
    {
        testing::FakeServices s;
        PageJournal page(&s);
        page.show();
        QCOMPARE(page.model()->rowCount(), 0);
    }
};

QTEST_MAIN(TestPageJournal)
#include "tst_page_journal.moc"
