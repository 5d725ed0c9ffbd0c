// Start-up work that waits for the window's first paint: it runs once, after that paint and not
// before, and not at all for a window that is gone; the journal, Qt's translation and the window
// icon, which come then.

#include "after_first_paint.h"
#include "app_start.h"
#include "journal.h"
#include "main_window.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>
#include <memory>

using namespace tavimor;

namespace {

PortNameLister one_port()
{
    return [] { return QStringList{QStringLiteral("COM3")}; };
}

// Enough rounds of the event loop for a shown window to be painted and a zero timer to fire.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
    }
}

} // namespace

class TestAppStart : public QObject {
    Q_OBJECT

private slots:
    void runs_once_after_its_window_is_painted()
    {
        QWidget window;
        new QLabel(QStringLiteral("你想做什麼？"), &window);
        QWidget other;
        int runs = 0;
        after_first_paint(&window, [&runs] { ++runs; });

        settle();
        QCOMPARE(runs, 0); // not shown, never painted
        other.show();
        settle();
        QCOMPARE(runs, 0); // another window's paint is none of its business

        window.show();
        QTRY_COMPARE(runs, 1);
        window.update();
        settle();
        QCOMPARE(runs, 1);
    }

    void nothing_runs_for_a_window_destroyed_first()
    {
        int runs = 0;
        {
            QWidget window;
            after_first_paint(&window, [&runs] { ++runs; });
        }
        QWidget other;
        other.show();
        settle();
        QCOMPARE(runs, 0);
    }

    void journal_opens_after_the_first_paint_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("new file") << false;
        QTest::newRow("file that is no database") << true;
    }

    void journal_opens_after_the_first_paint()
    {
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        if (damaged) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        MainWindow w(one_port());
        open_journal_after_first_paint(w, path);
        settle();
        QVERIFY(!w.journal());
        QCOMPARE(w.message_log()->document()->blockCount(), 1); // the ready line alone

        w.show();
        QTRY_VERIFY(w.journal());
        QVERIFY(QFile::exists(path));
        // The repair's word comes from the writer's thread once it has opened the journal.
        const auto last = [&w] { return w.message_log()->document()->lastBlock().text(); };
        if (damaged)
            QTRY_VERIFY2(last().contains(QStringLiteral("安裝紀錄檔損毀")), qPrintable(last()));
        else
            QCOMPARE(w.message_log()->document()->blockCount(), 1);
    }

    // What the first picture of the window does not show comes right after it: Qt's own texts
    // in Traditional Chinese, and the window icon. Last, since the translation stays installed.
    void qt_texts_and_icon_after_the_first_paint()
    {
        const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(dir + QStringLiteral("/qtbase_zh_TW.qm")))
            QSKIP("Qt's Traditional Chinese translation is not installed (qt6-translations-l10n)");
        auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };

        const auto window = start_wizard(*static_cast<QApplication *>(QCoreApplication::instance()), one_port());
        QCOMPARE(yes(), QStringLiteral("&Yes"));
        QVERIFY(QApplication::windowIcon().isNull());

        QTRY_COMPARE(yes(), QStringLiteral("是(&Y)"));
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(109, 109)));
    }
};

QTEST_MAIN(TestAppStart)
#include "tst_app_start.moc"
