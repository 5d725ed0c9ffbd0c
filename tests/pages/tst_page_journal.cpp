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
#include <QLabel>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlDatabase>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimeZone>
#include <QtTest>

Q_DECLARE_METATYPE(tavimor::JournalRecord)

using namespace tavimor;

namespace {

class JournalServices : public testing::FakeServices {
public:
    std::shared_ptr<Journal> store = Journal::open_in_memory();
    std::shared_ptr<JournalWriter> writer = std::make_shared<JournalWriter>(store);
    JournalWriter *journal_writer() const override { return writer.get(); }
};

// Builds a record on the full hour in the system time zone. Only a read gets parameters here, the
// defaults with an RSSI of -52; a write keeps the params of a fresh record, and a test that needs
// more, such as a scenario or an arrival time, sets it on the returned copy.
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

// The list asked for has come (it is read later, as the window never waits for the journal).
bool listed(const PageJournal &page)
{
    return QTest::qWaitFor([&page] { return !page.loading(); }, 10000);
}

// The explanation of the record clicked last, once it has come.
QString explained(const PageJournal &page)
{
    auto *detail = page.findChild<QTextBrowser *>(QStringLiteral("detail"));
    (void)QTest::qWaitFor([detail] { return !detail->toPlainText().isEmpty(); }, 10000);
    return detail->toPlainText();
}

// An export from its start to its end: whether it wrote its file; none when it did not start or
// did not end.
std::optional<bool> exported(PageJournal &page, bool pdf, const QString &path)
{
    QSignalSpy ended(&page, &PageJournal::export_ended);
    if (!(pdf ? page.export_pdf(path) : page.export_csv(path)))
        return std::nullopt;
    if (!QTest::qWaitFor([&ended] { return !ended.isEmpty(); }, 60000))
        return std::nullopt;
    return ended.at(0).at(0).toBool();
}

// Takes the display text of one column from top to bottom, so that a single comparison checks the
// order, the content and the number of rows together.
QStringList column(const JournalModel *m, int col)
{
    QStringList out;
    for (int row = 0; row < m->rowCount(); ++row)
        out << m->data(m->index(row, col)).toString();
    return out;
}

// A journal file, with its writer, as the window has it: the page reads it on a thread of its own.
class FileServices : public testing::FakeServices {
public:
    explicit FileServices(const QString &path) : writer(std::make_shared<JournalWriter>(path)) {}
    std::shared_ptr<JournalWriter> writer;
    JournalWriter *journal_writer() const override { return writer.get(); }
};

// A journal file at `path` with `n` records of a read, one a second, the newest now; fast, as a
// large journal is made only to be read here.
bool fill_file(const QString &path, int n)
{
    {
        auto j = Journal::open(path);
        JournalRecord r;
        r.operation = Operation::read;
        r.outcome = Outcome::read;
        r.site = QStringLiteral("南港");
        r.port = QStringLiteral("COM3");
        r.message = QStringLiteral("record 0");
        if (!j->append(r).isEmpty())
            return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        QStringList names, values;
        if (db.open() && q.exec(QStringLiteral("PRAGMA table_info(record)"))) {
            while (q.next()) {
                const QString name = q.value(1).toString();
                if (name == QLatin1String("id"))
                    continue;
                names << name;
                values << (name == QLatin1String("uid")       ? QStringLiteral("lower(hex(randomblob(16)))")
                           : name == QLatin1String("at_ms")   ? QStringLiteral("at_ms - c.n * 1000")
                           : name == QLatin1String("message") ? QStringLiteral("'record ' || c.n")
                                                              : name);
            }
            ok = q.exec(QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                                       "INSERT INTO record (%2) SELECT %3 FROM record, c")
                            .arg(n - 1)
                            .arg(names.join(QLatin1Char(',')), values.join(QLatin1Char(','))));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok && Journal::open(path)->count({}) == n;
}

} // namespace

class TestPageJournal : public QObject {
    Q_OBJECT

    QDate today = QDate::currentDate();

    // Appends from oldest to newest, the reverse of the order the page shows. A page that merely
    // kept the order of insertion would therefore fail the tests that use this.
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
        QVERIFY(listed(page));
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
        QVERIFY(listed(page));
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
        QVERIFY(listed(page));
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

        // Both end days count: since two days ago and until yesterday keeps the conflict and the
        // read, while the records of three days ago and of today drop out.
        QTest::newRow("days") << 2 << 1 << "" << "" << QStringList{"讀取設定", "一對一 B 台"};
        QTest::newRow("site") << -1 << -1 << "北區水廠" << "" << QStringList{"一對一 B 台", "一對一 A 台"};
        QTest::newRow("outcome") << -1 << -1 << "" << "⚠ 角色衝突" << QStringList{"一對一 B 台"};
        // The filters must both match. Each value occurs in the data, but the confirmed write
        // belongs to the other site, so the result is an empty list.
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
        QVERIFY(listed(page));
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
        QVERIFY(listed(page));
        QCOMPARE(column(page.model(), JournalModel::col_role), roles);
    }

    void listed_rows_show_the_whole_record_data()
    {
        QTest::addColumn<JournalRecord>("record");
        JournalRecord link = rec(today, 9, "北區水廠", Operation::link, Outcome::link_failed, "A 台");
        link.scenario = QStringLiteral("p2p");
        link.channel = 1;
        link.code = 5;
        link.distance = QStringLiteral("std");
        link.peer_port = QStringLiteral("COM4");
        link.peer_node = QStringLiteral("B 台");
        link.message = QStringLiteral("❌ COM4「B 台」 收不到 COM3「A 台」（0/20）");
        link.params_from = ParamsFrom::read;
        link.params = DEFAULTS();
        link.peer = DEFAULTS();
        link.link_frames = 20;
        link.link_sent_out = link.link_sent_back = 20;
        link.link_got_out = 0;
        link.link_got_back = 20;
        QTest::newRow("link test") << link;
        JournalRecord write = rec(today, 10, "南港", Operation::write, Outcome::verified, "接收台");
        write.scenario = QStringLiteral("p2mp");
        write.channel = 2;
        write.code = 12;
        write.distance = QStringLiteral("far");
        write.message = QStringLiteral("寫入後回讀一致");
        QTest::newRow("scenario write") << write;
        JournalRecord id = rec(today, 11, "", Operation::id, Outcome::maybe_written);
        id.code = 7;
        id.encrypt = true;
        QTest::newRow("pairing code") << id;
        QTest::newRow("read") << rec(today, 12, "南港", Operation::read, Outcome::read);
    }

    // The list reads only some columns of each record: every cell and tooltip of its row is the
    // one the whole record gives.
    void listed_rows_show_the_whole_record()
    {
        QFETCH(JournalRecord, record);
        auto j = Journal::open_in_memory();
        QCOMPARE(j->append(record), QString());
        JournalModel listed, whole;
        listed.set_records(j->records({}, Journal::Detail::listing));
        whole.set_records(j->records({}, Journal::Detail::full));
        QCOMPARE(listed.rowCount(), 1);
        for (int col = 0; col < JournalModel::col_count; ++col)
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                QCOMPARE(listed.data(listed.index(0, col), role), whole.data(whole.index(0, col), role));
    }

    // A click explains the record in plain words, read-out included.
    void click_shows_the_readout()
    {
        JournalServices s;
        fill(*s.store);
        PageJournal page(&s);
        page.show();
        QVERIFY(listed(page));
        QTableView *table = page.table();
        const QRect cell = table->visualRect(page.model()->index(1, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        const QString text = explained(page);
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
        QVERIFY(listed(page));
        QCOMPARE(column(page.model(), JournalModel::col_outcome), QStringList{"✅ 原本就是，未重寫"});
        auto *outcomes = page.findChild<QComboBox *>(QStringLiteral("outcome_filter"));
        QVERIFY(outcomes->findText(QStringLiteral("✅ 原本就是，未重寫")) > 0);
        page.show_record(0);
        const QString text = explained(page);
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
        QVERIFY(listed(page));
        QCOMPARE(column(page.model(), JournalModel::col_site).value(0), QStringLiteral("台中港 3 號倉"));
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
        QVERIFY(listed(page));
        page.show_record(0);
        const QString text = explained(page);
        QVERIFY2(text.contains(QStringLiteral("案場：%1").arg(name)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("模組回應：%1 第二行").arg(name)), qPrintable(text));
    }

    void exports_write_files()
    {
        JournalServices s;
        fill(*s.store);
        PageJournal page(&s);
        page.show();
        QVERIFY(listed(page));
        QTemporaryDir dir;
        QCOMPARE(exported(page, false, dir.filePath(QStringLiteral("a.csv"))), std::optional<bool>(true));
        QFile csv(dir.filePath(QStringLiteral("a.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains(QStringLiteral("北區水廠").toUtf8()));

        QCOMPARE(exported(page, true, dir.filePath(QStringLiteral("r.pdf"))), std::optional<bool>(true));
        QFile pdf(dir.filePath(QStringLiteral("r.pdf")));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.readAll().startsWith("%PDF"));

        QCOMPARE(exported(page, false, dir.filePath(QStringLiteral("missing/dir/a.csv"))), std::optional<bool>(false));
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
        const std::optional<bool> written = exported(page, false, other.filePath(QStringLiteral("a.csv")));
        const QString after = page.export_path(true);
        qputenv("HOME", old_home);
        qputenv("XDG_CONFIG_HOME", old_config);

        QCOMPARE(none_yet, home.filePath(QStringLiteral("安裝紀錄-%1.pdf").arg(day)));
        QCOMPARE(documents, home.filePath(QStringLiteral("Documents/安裝紀錄-%1.csv").arg(day)));
        QCOMPARE(written, std::optional<bool>(true));
        QCOMPARE(after, other.filePath(QStringLiteral("安裝紀錄-%1.pdf").arg(day)));
    }

    // A journal of many records is listed a page at a time: the first with the whole count, the
    // next each time the list is scrolled to its end, until every record is there, each once and
    // newest first; a record added later heads the next list.
    void list_comes_a_page_at_a_time()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        constexpr int N = 657;
        QVERIFY(fill_file(path, N));
        FileServices s(path);
        PageJournal page(&s);
        page.resize(880, 500);
        page.show();
        QVERIFY(listed(page));
        const int first_page = page.model()->rowCount();
        QVERIFY2(first_page > 0 && first_page < N, qPrintable(QString::number(first_page)));
        QCOMPARE(page.model()->total(), N);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("count"))->text(), QStringLiteral("共 %1 筆").arg(N));
        QTest::qWait(100);
        QCOMPARE(page.model()->rowCount(), first_page); // not scrolled: no more read

        QTableView *table = page.table();
        QVERIFY(QTest::qWaitFor(
            [&] {
                table->scrollToBottom();
                return page.model()->rowCount() == N;
            },
            20000));
        std::vector<qint64> expected;
        for (const JournalRecord &r : Journal::open(path)->records({}, Journal::Detail::listing))
            expected.push_back(r.id);
        std::vector<qint64> listed_ids;
        for (const JournalRecord &r : page.model()->records())
            listed_ids.push_back(r.id);
        QCOMPARE(listed_ids, expected);

        JournalRecord newest = rec(today, 23, "南港", Operation::write, Outcome::verified, "A 台");
        newest.at = QDateTime::currentDateTime().addSecs(60);
        s.writer->add(newest);
        QTRY_COMPARE(Journal::open(path)->count({}), N + 1);
        page.reload();
        QVERIFY(listed(page));
        QCOMPARE(page.model()->total(), N + 1);
        QCOMPARE(column(page.model(), JournalModel::col_role).value(0), record_role(newest));
    }

    void export_shows_its_progress_and_stops_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("stop");
        QTest::newRow("CSV to the end") << false << false;
        QTest::newRow("CSV stopped") << false << true;
        QTest::newRow("report stopped") << true << true;
    }

    // An export of a large journal shows how far it has come and can be stopped: stopped, the
    // file it was to write is left as it was; left to run, it holds every record. The window
    // takes no second export meanwhile.
    void export_shows_its_progress_and_stops()
    {
        QFETCH(bool, pdf);
        QFETCH(bool, stop);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        constexpr int N = 20000;
        QVERIFY(fill_file(path, N));
        FileServices s(path);
        PageJournal page(&s);
        page.show();
        QVERIFY(listed(page));
        const QString out = dir.filePath(pdf ? QStringLiteral("r.pdf") : QStringLiteral("a.csv"));
        {
            QFile before(out);
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write("an earlier export");
        }
        auto *row = page.findChild<QWidget *>(QStringLiteral("export_row"));
        auto *bar = page.findChild<QProgressBar *>(QStringLiteral("export_progress"));
        QList<int> steps;
        connect(&page, &PageJournal::export_step, this, [&](int done, int total) {
            steps << done;
            QCOMPARE(total, N);
            QVERIFY(row->isVisible());
            if (stop && done > 0)
                QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("stop_export")), Qt::LeftButton);
        });
        QSignalSpy ended(&page, &PageJournal::export_ended);
        QVERIFY(pdf ? page.export_pdf(out) : page.export_csv(out));
        QVERIFY(page.exporting());
        QVERIFY(!(pdf ? page.export_csv(dir.filePath(QStringLiteral("b.csv"))) : page.export_pdf(dir.filePath(QStringLiteral("b.pdf")))));
        QVERIFY2(page.banner->text().contains(QStringLiteral("上一個匯出還在進行中")), qPrintable(page.banner->text()));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 120000);
        QVERIFY(!page.exporting());
        QVERIFY(!row->isVisible());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("b.csv"))) && !QFileInfo::exists(dir.filePath(QStringLiteral("b.pdf"))));
        QVERIFY2(steps.size() >= 2, qPrintable(QString::number(steps.size())));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (stop) {
            QCOMPARE(ended.at(0).at(0).toBool(), false);
            QVERIFY2(steps.last() < N, qPrintable(QString::number(steps.last())));
            QCOMPARE(bytes, QByteArray("an earlier export"));
            QVERIFY2(page.banner->text().contains(QStringLiteral("已停止匯出")), qPrintable(page.banner->text()));
            return;
        }
        QCOMPARE(ended.at(0).at(0).toBool(), true);
        QCOMPARE(bytes.count("\r\n"), N + 1);
        QCOMPARE(bar->maximum(), N);
        QVERIFY2(page.banner->text().contains(QStringLiteral("已匯出 %1 筆").arg(N)), qPrintable(page.banner->text()));
    }

    // Without a journal the page says so and shows nothing.
    void without_a_journal()
    {
        testing::FakeServices s;
        PageJournal page(&s);
        page.show();
        QVERIFY(listed(page));
        QCOMPARE(page.model()->rowCount(), 0);
    }
};

QTEST_MAIN(TestPageJournal)
#include "tst_page_journal.moc"
