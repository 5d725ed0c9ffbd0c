// The main window: frame, home cards and navigation, banner band, port list, no-port refusal and
// the message log; and one read of a simulated module through the window and the check page.

#include "build_settings.h"
#include "scenario_parts.h"
#include "clock.h"
#include "lora_link.h"
#include "in_view.h"
#include "journal.h"
#include "journal_record.h"
#include "main_window.h"
#include "page_check.h"
#include "page_kit.h"
#include "scan.h"
#include "scenario_page.h"
#include "theme.h"
#include "password.h"
#include "sim_module.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextList>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace tavimor;
using tavimor::testing::out_of_view;

Q_DECLARE_METATYPE(tavimor::LogLevel)

namespace {

const QString NO_PORT = QStringLiteral(
    "沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");
const QString READY = QStringLiteral("就緒。選好 COM 埠，挑一個情境開始。");
// A build with the made-up development settings says so after its version.
const QString DEV_MARK = build::PLACEHOLDER_SETTINGS ? QStringLiteral("（開發版設定）") : QString();

// A port listing the test can change between refreshes.
struct Ports {
    std::shared_ptr<QStringList> list = std::make_shared<QStringList>();
    PortNameLister lister() const
    {
        auto l = list;
        return [l] { return *l; };
    }
};

struct LogEntry {
    QString time, message, time_colour, colour;
};

LogEntry entry(const QTextBlock &b)
{
    LogEntry e;
    const QString text = b.text();
    e.time = text.left(8);
    e.message = text.mid(9);
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QString colour = f.charFormat().foreground().color().name();
        if (f.position() - b.position() < 8)
            e.time_colour = colour;
        else if (f.position() - b.position() >= 9 && e.colour.isEmpty())
            e.colour = colour;
    }
    return e;
}

LogEntry last_entry(MainWindow &w)
{
    return entry(w.message_log()->document()->lastBlock());
}

QStringList items(QComboBox *cmb)
{
    QStringList out;
    for (int i = 0; i < cmb->count(); ++i)
        out << cmb->itemText(i);
    return out;
}

QPushButton *button(QWidget *in, const QString &text)
{
    const auto all = in->findChildren<QPushButton *>();
    for (QPushButton *b : all)
        if (b->text() == text)
            return b;
    return nullptr;
}

// The window's own look for one test, the earlier one given back after it: the sheet's paddings
// and fonts decide the heights that the layout tests measure.
struct OwnLook {
    QString sheet = qApp->styleSheet();
    QPalette palette = QApplication::palette();
    OwnLook() { apply_light_theme(*qApp); }
    ~OwnLook()
    {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
    }
    OwnLook(const OwnLook &) = delete;
    OwnLook &operator=(const OwnLook &) = delete;
};

// A banner shown for the first time is styled, then measured, then the window laid out again:
// a few rounds of the event loop.
void settle_layout()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void construction()
    {
        Ports ports;
        *ports.list = {QStringLiteral("COM3"), QStringLiteral("COM4")};
        MainWindow w(ports.lister());

        QCOMPARE(w.windowTitle(), QStringLiteral("Tavimor  v1.1.1") + DEV_MARK);
        // 920 × 700 where the screen has room for it with its title bar (the offscreen screen of
        // the tests may not).
        QCOMPARE(w.size(), initial_window_size(w.screen()->availableGeometry().size()));
        QCOMPARE(w.current_page(), QStringLiteral("home"));
        QCOMPARE(w.page_keys(), QStringList({"home", "p2p", "p2mp", "relay", "id", "baud", "check", "help", "journal"}));
        QCOMPARE(w.banner_band()->currentIndex(), 0);
        QCOMPARE(w.port_selector()->currentText(), QStringLiteral("COM3"));
        QCOMPARE(w.port_timer()->interval(), 2500);
        QVERIFY(w.port_timer()->isActive());

        // The ready line is the only entry.
        QCOMPARE(w.message_log()->document()->blockCount(), 1);
        const LogEntry e = last_entry(w);
        QCOMPARE(e.message, READY);
        QCOMPARE(e.colour, QStringLiteral("#333333"));

        auto *box = w.findChild<QGroupBox *>();
        QCOMPARE(box->title(), QStringLiteral("連接（只要選對 COM 埠，其餘全自動）"));
        QPushButton *abort = w.abort_button();
        QCOMPARE(abort->text(), QStringLiteral("中斷"));
        QCOMPARE(abort->objectName(), QStringLiteral("danger"));
        QCOMPARE(abort->toolTip(), QStringLiteral("卡住時按這裡，立即停止目前動作"));
        QVERIFY(!abort->isEnabled());
        QCOMPARE(w.state_label()->text(), QStringLiteral("● 待命"));
        QCOMPARE(w.state_label()->styleSheet(), QStringLiteral("color:#888;font-weight:bold;"));
        QVERIFY(w.message_log()->isReadOnly());
    }

    // The first size never exceeds the screen's free area with room left for the title bar and
    // borders: a laptop at 150 % leaves about 690 px of height, title bar included.
    void initial_size_fits_screen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("size");
        QTest::newRow("full HD at 100 %") << QSize(1920, 1040) << QSize(920, 700);
        QTest::newRow("just room") << QSize(940, 740) << QSize(920, 700);
        QTest::newRow("full HD at 150 %") << QSize(1280, 690) << QSize(920, 650);
        QTest::newRow("full HD at 175 %") << QSize(1097, 585) << QSize(920, 545);
        QTest::newRow("narrow and low") << QSize(800, 600) << QSize(780, 560);
        QTest::newRow("no screen known") << QSize() << QSize(920, 700);
    }
    void initial_size_fits_screen()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, size);
        QCOMPARE(initial_window_size(available), size);
    }

    void footer()
    {
        MainWindow w(Ports().lister());
        const auto labels = w.findChildren<QLabel *>();
        QLabel *caption = nullptr, *link = nullptr, *logo = nullptr;
        for (QLabel *l : labels) {
            if (l->text() == QStringLiteral("Tavimor\u3000v1.1.1") + DEV_MARK)
                caption = l;
            if (l->text().contains(QStringLiteral("<a ")))
                link = l;
            if (!l->pixmap().isNull())
                logo = l;
        }
        QVERIFY(caption);
        QCOMPARE(caption->styleSheet(), QStringLiteral("color:#9a9a9a;font-size:11px;"));
        QVERIFY(logo);
        QCOMPARE(logo->pixmap().height(), 24);
        QVERIFY(link);
        QVERIFY(link->openExternalLinks());
        const QString host = QString::fromLatin1(build::COMPANY_URL);
        QVERIFY(!host.contains(QStringLiteral("://")));
        QVERIFY2(link->text().contains(QStringLiteral("href=\"https://%1\"").arg(host)), qPrintable(link->text()));
        QVERIFY(link->text().contains(QStringLiteral(">%1</a>").arg(host)));
        QVERIFY(link->text().contains(QStringLiteral("color:#888")));
        QVERIFY(link->text().contains(QStringLiteral("text-decoration:none")));
    }

    void home_cards_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("key");
        QTest::newRow("1") << 0 << "🔁  一對一（兩台互傳）" << "最常用：兩台模組像一條無線延長線" << "p2p";
        QTest::newRow("2") << 1 << "📢  一對多（一台對多台）" << "一台主機發話，多台接收" << "p2mp";
        QTest::newRow("3") << 2 << "📡  中繼延伸（距離不夠）" << "中間加 1~2 台中繼台幫忙轉發" << "relay";
        QTest::newRow("4") << 3 << "🔢  快速設 ID（配對碼）" << "只改這台的編號，其他設定不動" << "id";
        QTest::newRow("5") << 4 << "\u2699  鮑率設定" << "模組與你的設備之間的傳輸速度，預設 9600" << "baud";
        QTest::newRow("6") << 5 << "🩺  檢查這台／救援" << "看這台目前是什麼設定；恢復預設值" << "check";
        QTest::newRow("7") << 6 << "📖  使用說明" << "接線、選項意思、常見問題" << "help";
        QTest::newRow("8") << 7 << "📋  安裝紀錄" << "每台做過什麼、有沒有確認；匯出報告給客戶" << "journal";
    }

    // Each card sits in its grid cell, leads to its page, and that page's back button leads home.
    void home_cards()
    {
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, description);
        QFETCH(QString, key);
        MainWindow w(Ports().lister());
        QWidget *home = w.page_area(QStringLiteral("home"))->widget();
        auto *grid = home->findChild<QGridLayout *>();
        QVERIFY(grid);
        QLayoutItem *item = grid->itemAtPosition(index / 2, index % 2);
        QVERIFY(item);
        auto *card = qobject_cast<QPushButton *>(item->widget());
        QVERIFY(card);
        QCOMPARE(card->objectName(), QStringLiteral("card"));
        QCOMPARE(card->text(), caption + QStringLiteral("\n\u3000\u3000") + description);

        card->click();
        QCOMPARE(w.current_page(), key);
        QCOMPARE(w.page_stack()->currentWidget(), w.page_area(key));

        QPushButton *back = button(w.page_area(key)->widget(), QStringLiteral("← 回首頁"));
        QVERIFY(back);
        back->click();
        QCOMPARE(w.current_page(), QStringLiteral("home"));
        QCOMPARE(w.banner_band()->currentIndex(), 0);
    }

    void home_has_no_ninth_card()
    {
        MainWindow w(Ports().lister());
        auto *grid = w.page_area(QStringLiteral("home"))->widget()->findChild<QGridLayout *>();
        QVERIFY(!grid->itemAtPosition(4, 0));
    }

    void pages_sit_in_frameless_scroll_areas()
    {
        MainWindow w(Ports().lister());
        for (const QString &key : w.page_keys()) {
            QScrollArea *area = w.page_area(key);
            QVERIFY2(area->widgetResizable(), qPrintable(key));
            QCOMPARE(area->frameShape(), QFrame::NoFrame);
            QCOMPARE(w.page_stack()->indexOf(area), w.page_keys().indexOf(key));
        }
    }

    // Only the home page, and its scroll area, are built with the window; another page is built
    // when it is first opened, and the same page is shown every time after.
    void pages_built_when_first_opened()
    {
        MainWindow w(Ports().lister());
        auto page_at = [&w](const QString &key) -> QWidget * {
            const auto *area = w.page_stack()->findChild<QScrollArea *>(key, Qt::FindDirectChildrenOnly);
            return area ? area->widget() : nullptr;
        };
        auto built = [&w] {
            QStringList keys;
            for (int i = 0; i < w.page_stack()->count(); ++i) {
                const auto *area = qobject_cast<QScrollArea *>(w.page_stack()->widget(i));
                if (area && area->widget())
                    keys << area->objectName();
            }
            return keys;
        };
        QCOMPARE(built(), QStringList({"home"}));

        w.go_to(QStringLiteral("check"));
        QCOMPARE(built(), QStringList({"home", "check"}));
        QWidget *check = page_at(QStringLiteral("check"));
        QCOMPARE(w.page_stack()->currentWidget()->findChild<WizardPage *>(), check);

        w.go_home();
        w.go_to(QStringLiteral("help"));
        w.go_to(QStringLiteral("check"));
        QCOMPARE(page_at(QStringLiteral("check")), check);
        QCOMPARE(built(), QStringList({"home", "check", "help"}));
    }

    void banner_band_follows_page_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("own_banner");
        QTest::newRow("home") << "home" << false;
        QTest::newRow("p2p") << "p2p" << true;
        QTest::newRow("p2mp") << "p2mp" << true;
        QTest::newRow("relay") << "relay" << true;
        QTest::newRow("id") << "id" << true;
        QTest::newRow("baud") << "baud" << true;
        QTest::newRow("check") << "check" << true;
        QTest::newRow("help") << "help" << false;
        QTest::newRow("journal") << "journal" << true;
    }

    void banner_band_follows_page()
    {
        QFETCH(QString, key);
        QFETCH(bool, own_banner);
        MainWindow w(Ports().lister());
        w.go_to(key);
        auto *page = qobject_cast<WizardPage *>(w.page_area(key)->widget());
        QVERIFY(page);
        QWidget *shown = w.banner_band()->currentWidget();
        if (own_banner) {
            QCOMPARE(shown, page->banner);
            // Taken out of the page: it does not scroll with it.
            QVERIFY(!page->isAncestorOf(shown));
        } else {
            QCOMPARE(w.banner_band()->currentIndex(), 0);
            QVERIFY(qobject_cast<QLabel *>(shown)->text().isEmpty());
        }
    }

    void banner_keeps_its_text_across_pages()
    {
        MainWindow w(Ports().lister());
        QLabel *check = w.banner_of(QStringLiteral("check"));
        set_banner(check, QStringLiteral("❌ 之前的失敗"), false);
        w.go_to(QStringLiteral("help"));
        w.go_to(QStringLiteral("check"));
        auto *shown = qobject_cast<QLabel *>(w.banner_band()->currentWidget());
        QCOMPARE(shown->text(), QStringLiteral("❌ 之前的失敗"));
        w.go_home();
        QVERIFY(qobject_cast<QLabel *>(w.banner_band()->currentWidget())->text().isEmpty());
    }

    // The band is as tall as the current page's banner: absent on pages without one, one line
    // for a one-line banner whatever other pages hold, taller for a banner that wraps.
    void banner_band_takes_current_banner_height()
    {
        MainWindow w(Ports().lister());
        w.resize(920, 700);
        w.show();
        settle_layout();
        QVERIFY(!w.banner_band()->isVisible());
        const int home_area = w.page_area(QStringLiteral("home"))->height();

        // A long failure waits on the check page while the one-to-one page is shown.
        set_banner(w.banner_of(QStringLiteral("check")),
                   QStringLiteral("❌ 第一行\n第二行\n第三行\n第四行\n第五行\n第六行"), false);
        w.go_to(QStringLiteral("p2p"));
        settle_layout();
        QVERIFY(w.banner_band()->isVisible());
        const int one_line = w.banner_band()->height();
        const int line = w.banner_of(QStringLiteral("p2p"))->fontMetrics().height();
        QVERIFY2(one_line < 2 * line, qPrintable(QString::number(one_line)));
        QCOMPARE(w.page_area(QStringLiteral("p2p"))->height(), home_area - one_line - w.centralWidget()->layout()->spacing());

        // Six lines take the room the page leaves under its content, and at least two lines; the
        // rest scrolls inside the band, from the first line. The page keeps all it needs.
        QString twelve = QStringLiteral("❌ 第 1 行");
        for (int i = 2; i <= 12; ++i)
            twelve += QStringLiteral("\n第 %1 行").arg(i);
        set_banner(w.banner_of(QStringLiteral("check")), twelve, false);
        w.go_to(QStringLiteral("check"));
        settle_layout();
        QScrollArea *check = w.page_area(QStringLiteral("check"));
        auto *inside = qobject_cast<QScrollArea *>(w.banner_band()->parentWidget()->parentWidget());
        QVERIFY(inside);
        QScrollBar *scroll = inside->verticalScrollBar();
        const int needed = check->widget()->heightForWidth(check->viewport()->width());
        const int band = inside->height();
        QVERIFY2(band > 2 * line, qPrintable(QString::number(band))); // the room there is
        QCOMPARE(check->height(), home_area - band - w.centralWidget()->layout()->spacing());
        QVERIFY2(check->height() >= needed, qPrintable(QStringLiteral("%1 for %2").arg(check->height()).arg(needed)));
        QCOMPARE(check->verticalScrollBar()->maximum(), 0);
        QVERIFY(scroll->isVisible());
        QCOMPARE(scroll->value(), 0);
        QVERIFY(scroll->maximum() > 0); // the other lines are there to read
        QVERIFY(w.banner_band()->width() < inside->width()); // the text leaves the bar its room
        scroll->setValue(scroll->maximum());
        set_banner(w.banner_of(QStringLiteral("check")), twelve.replace(QStringLiteral("第 1 行"), QStringLiteral("新的")), false);
        settle_layout();
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), 0);

        // In a low window the band keeps two lines and the page scrolls; in a tall one the whole
        // banner shows, without a scroll bar.
        w.resize(920, 480);
        settle_layout();
        QVERIFY2(inside->height() >= 2 * line && inside->height() < 3 * line, qPrintable(QString::number(inside->height())));
        w.resize(920, 1100);
        settle_layout();
        QVERIFY2(!scroll->isVisible() || scroll->maximum() == 0, qPrintable(QString::number(scroll->maximum())));
        QVERIFY(inside->height() >= 12 * line);
        w.resize(920, 700);
        settle_layout();

        // An empty banner still keeps its line, so that the first message does not move the page.
        w.go_to(QStringLiteral("id"));
        settle_layout();
        QVERIFY(w.banner_of(QStringLiteral("id"))->text().isEmpty());
        QCOMPARE(w.banner_band()->height(), one_line);

        w.go_to(QStringLiteral("help"));
        settle_layout();
        QVERIFY(!w.banner_band()->isVisible());
        QCOMPARE(w.page_area(QStringLiteral("help"))->height(), home_area);
    }

    // The banner's room follows the page: step 1 opened again takes room back from a long
    // banner, so that the page needs no scrolling; folded again, the banner has it back.
    void banner_room_follows_the_page()
    {
        const OwnLook look;
        Ports ports;
        *ports.list = {QStringLiteral("/nonexistent/tty-none")};
        MainWindow w(ports.lister());
        w.resize(920, 700);
        w.show();
        w.go_to(QStringLiteral("p2p"));
        auto *s = qobject_cast<ScenarioPage *>(w.page_area(QStringLiteral("p2p"))->widget());
        QVERIFY(s);
        s->fold_options(true); // as after a write
        QString long_text = QStringLiteral("❌ 第 1 行");
        for (int i = 2; i <= 20; ++i)
            long_text += QStringLiteral("\n第 %1 行").arg(i);
        set_banner(w.banner_of(QStringLiteral("p2p")), long_text, false);
        settle_layout();
        QScrollArea *area = w.page_area(QStringLiteral("p2p"));
        QWidget *band = w.banner_band()->parentWidget(); // the band's visible part
        const int folded = band->height();
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);

        unfold_button(s)->click();
        settle_layout();
        QVERIFY2(band->height() < folded, qPrintable(QStringLiteral("%1, was %2").arg(band->height()).arg(folded)));
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);

        s->fold_options(true);
        settle_layout();
        QCOMPARE(band->height(), folded);
    }

    void page_opens_at_its_top_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("write"); // a write first, which scrolls the page to its row
        QTest::newRow("home") << "home" << false;
        QTest::newRow("one-to-many, after a receiver's write") << "p2mp" << true;
        QTest::newRow("relay, after the last row's write") << "relay" << true;
        QTest::newRow("check, scrolled down") << "check" << false;
    }

    // A page opened again shows its top, the title and the way back, however it was left.
    void page_opens_at_its_top()
    {
        QFETCH(QString, key);
        QFETCH(bool, write);
        const OwnLook look;
        Ports ports;
        *ports.list = {QStringLiteral("/nonexistent/tty-none")};
        MainWindow w(ports.lister());
        w.resize(920, 420);
        w.show();
        w.go_to(key);
        settle_layout();
        QScrollBar *bar = w.page_area(key)->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        if (write) {
            auto *s = qobject_cast<ScenarioPage *>(w.page_area(key)->widget());
            write_button(s->rows->back().second)->click();
            QTRY_VERIFY(!w.busy());
            settle_layout();
            QVERIFY2(bar->value() > 0, "the written row is kept in view");
        } else {
            bar->setValue(bar->maximum());
        }
        w.go_to(key == QLatin1String("home") ? QStringLiteral("help") : QStringLiteral("home"));
        settle_layout();
        w.go_to(key);
        settle_layout();
        QCOMPARE(bar->value(), 0);
        // It stays there when the band below changes size.
        settle_layout();
        QCOMPARE(bar->value(), 0);
    }

    // At start the keyboard is on the home page's first card, not in the port selector where a
    // key would type.
    void focus_starts_on_the_first_card()
    {
        const OwnLook look;
        Ports ports;
        *ports.list = {QStringLiteral("COM3")};
        MainWindow w(ports.lister());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        QVERIFY2(focused, QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        QCOMPARE(focused->objectName(), QStringLiteral("card"));
        QVERIFY2(focused->text().startsWith(QStringLiteral("🔁")), qPrintable(focused->text()));
    }

    void tab_order_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("first_action"); // the page's first place after the port bar
        QTest::addColumn<QStringList>("header");   // what sits in the header row beside the way back
        const QStringList save{"save_site"};
        QTest::newRow("one-to-one") << "p2p" << "QComboBox" << save;
        QTest::newRow("one-to-many") << "p2mp" << "QComboBox" << save;
        QTest::newRow("relay") << "relay" << "QComboBox" << save;
        QTest::newRow("pairing code") << "id" << "讀出這台目前設定" << QStringList{};
        QTest::newRow("baud rate") << "baud" << "讀出目前鮑率" << QStringList{};
        QTest::newRow("check") << "check" << "讀出檢查（白話說明）" << QStringList{};
        QTest::newRow("records") << "journal" << "" << QStringList{};
        QTest::newRow("help") << "help" << "" << QStringList{};
    }

    // Tab goes from the page's way back and what sits beside it in the header row to the port
    // selector and its button, then through the page, and round again; each place it stops at shows a ring that was not there before.
    void tab_order()
    {
        QFETCH(QString, key);
        QFETCH(QString, first_action);
        QFETCH(QStringList, header);
        const OwnLook look;
        Ports ports;
        *ports.list = {QStringLiteral("COM3")};
        MainWindow w(ports.lister());
        w.resize(920, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.go_to(key);
        settle_layout();
        QWidget *back = w.page_area(key)->widget()->findChild<QPushButton *>(QStringLiteral("back"));
        QVERIFY(back);
        QCOMPARE(QApplication::focusWidget(), back);

        QList<QWidget *> visited{back};
        for (int i = 0; i < 80; ++i) {
            QWidget *from = QApplication::focusWidget();
            QTest::keyClick(from, Qt::Key_Tab);
            QWidget *next = QApplication::focusWidget();
            QVERIFY(next);
            if (next == back)
                break;
            if (next == from)
                continue; // a date field's own sections
            QVERIFY2(!visited.contains(next), qPrintable(QStringLiteral("%1 twice").arg(next->metaObject()->className())));
            visited << next;
        }
        QCOMPARE(QApplication::focusWidget(), back); // round again
        const int h = int(header.size());
        QVERIFY(visited.size() >= 4 + h);
        for (int i = 0; i < h; ++i)
            QCOMPARE(visited[1 + i]->objectName(), header[i]);
        QCOMPARE(visited[1 + h], static_cast<QWidget *>(w.port_selector()));
        QCOMPARE(visited[2 + h]->objectName(), QStringLiteral("refresh"));
        if (!first_action.isEmpty()) {
            auto *b = qobject_cast<QPushButton *>(visited[3 + h]);
            QCOMPARE(b ? b->text() : QString::fromLatin1(visited[3 + h]->metaObject()->className()), first_action);
        }
        // Shift+Tab goes back the same way.
        QTest::keyClick(back, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), visited.last());

        // Every stop shows where the keyboard is.
        for (QWidget *x : visited) {
            w.setFocus(Qt::OtherFocusReason); // none of the page's places
            x->clearFocus();
            settle_layout();
            const QImage before = x->grab().toImage();
            x->setFocus(Qt::TabFocusReason);
            settle_layout();
            const QImage after = x->grab().toImage();
            int changed = 0;
            if (before.size() == after.size())
                for (int y = 0; y < before.height(); ++y)
                    for (int c = 0; c < before.width(); ++c)
                        changed += before.pixel(c, y) != after.pixel(c, y);
            const int ring = before.width() + before.height(); // half a ring of one pixel
            QVERIFY2(before.size() != after.size() || changed >= ring,
                     qPrintable(QStringLiteral("%1 \"%2\": %3 pixels change, %4 wanted")
                                    .arg(QLatin1String(x->metaObject()->className()), x->property("text").toString())
                                    .arg(changed)
                                    .arg(ring)));
            QCOMPARE(after.size(), before.size()); // nothing moves
        }
    }

    // Whatever Tab moves the focus to is in view on a small screen: the page scrolls to it, also
    // from the log's button round to the page's way back, and it stays in view once there.
    void focus_in_view_after_every_tab_data()
    {
        QTest::addColumn<QString>("key");
        for (const char *key : {"home", "p2p", "p2mp", "relay", "id", "baud", "check", "help", "journal"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void focus_in_view_after_every_tab()
    {
        QFETCH(QString, key);
        const OwnLook look;
        Ports ports;
        *ports.list = {QStringLiteral("COM3")};
        MainWindow w(ports.lister());
        // A record on the record page, whose table takes the focus too.
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        FlowArgs read;
        read.port = QStringLiteral("COM3");
        FlowResult readout;
        readout.readout = DEFAULTS();
        journal->append(RunRecords(Operation::read, read, AdapterInfo{}).ended(&readout, nullptr));
        w.set_journal(journal);
        w.resize(920, 640);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.go_to(key);
        if (auto *s = qobject_cast<ScenarioPage *>(w.page_area(key)->widget()))
            detail_box(s)->setChecked(true); // the page as tall as it gets
        settle_layout();
        QScrollArea *area = w.page_area(key);
        QWidget *page = area->widget();
        QWidget *start = QApplication::focusWidget(); // the way back, or the first card
        QVERIFY(start);
        int scrolled_down = 0, stops = 0;
        for (bool backwards : {false, true}) {
            // Round the ring twice each way: the second time round starts from a page left scrolled.
            int rounds = 0;
            for (int i = 0; i < 240 && rounds < 2; ++i) {
                QWidget *from = QApplication::focusWidget();
                QVERIFY(from);
                QTest::keyClick(from, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
                settle_layout();
                QWidget *now = QApplication::focusWidget();
                QVERIFY(now);
                ++stops;
                scrolled_down = std::max(scrolled_down, area->verticalScrollBar()->value());
                rounds += now == start ? 1 : 0;
                if (!page->isAncestorOf(now))
                    continue;
                const QRect r(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
                QVERIFY2(area->viewport()->rect().contains(r),
                         qPrintable(QStringLiteral("%1 \"%2\" at %3..%4, view %5 px high, after %6 stops, scrolled %7 of %8 %9")
                                        .arg(QLatin1String(now->metaObject()->className()), now->property("text").toString())
                                        .arg(r.top())
                                        .arg(r.bottom())
                                        .arg(area->viewport()->height())
                                        .arg(stops)
                                        .arg(area->verticalScrollBar()->value())
                                        .arg(area->verticalScrollBar()->maximum())
                                        .arg(backwards)));
            }
            QVERIFY2(rounds == 2, qPrintable(QStringLiteral("stuck at %1").arg(QLatin1String(QApplication::focusWidget()->metaObject()->className()))));
        }
        // A page taller than the view was scrolled on the way.
        if (page->height() > area->viewport()->height() + 40)
            QVERIFY(scrolled_down > 0);
    }

    // Enter (either key) and Space on a focused card open its page, as a click does.
    void keys_open_a_card_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("the keypad's Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void keys_open_a_card()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const OwnLook look;
        Ports ports;
        MainWindow w(ports.lister());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QWidget *card = QApplication::focusWidget();
        QVERIFY(card && card->objectName() == QLatin1String("card"));
        QTest::keyClick(card, Qt::Key_Tab); // the second card: 一對多
        QWidget *second = QApplication::focusWidget();
        QVERIFY(second && second->objectName() == QLatin1String("card"));
        QTest::keyClick(second, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.current_page(), QStringLiteral("p2mp"));
        // A key other than those does nothing to a card.
        w.go_home();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
        QCOMPARE(w.current_page(), QStringLiteral("home"));
    }

    // Every page shows its header and its main action without scrolling: idle at the usual size
    // and on a small screen, and at the usual size with its longest banner after a write has
    // started. A scenario page shows its diagram together with every write button, the relay
    // page with two relays too.
    void main_action_in_view_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("two_relays");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("banner"); // empty: the page idle, as opened

        const QString not_found = QStringLiteral("❌ 寫入失敗：") + NOT_FOUND_MESSAGE + QStringLiteral("\n（write timed out）");
        const QString conflict = QStringLiteral(
            "⚠ 這台已經寫成「接收台」了（一對一「B 台」也是這組設定，可能是在一對一頁寫的）——是不是忘了換接下一台？\n"
            "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。");
        const QString cross_group = QStringLiteral(
            "⚠ 這台目前是一對一「B 台」／一對多「接收台」（頻道 1，配對碼 3；兩頁寫的設定一樣），不是這一組的——是不是接錯台了？\n"
            "若確定要把它改寫進這一組，再按一次「寫入這台」。");
        const QString replaced = QStringLiteral(
            "✅ 「A 台（甲地）」設定完成！這台原本是「B 台（乙地）」，現在已改寫；「B 台（乙地）」要另外找一台再寫入。"
            "請拔下這台，接上下一台再按對應的「寫入這台」。（這台鮑率維持 19200，不是預設 9600；接的設備要設一樣）");

        struct Page {
            const char *key;
            bool two_relays;
        };
        const Page pages[] = {{"home", false}, {"p2p", false},  {"p2mp", false},  {"relay", false}, {"relay", true},
                              {"id", false},   {"baud", false}, {"check", false}, {"journal", false}};
        for (const Page &p : pages) {
            const QString name = QLatin1String(p.key) + (p.two_relays ? QStringLiteral(", two relays") : QString());
            for (int height : {700, 640})
                QTest::addRow("%s, idle, %d", qPrintable(name), height) << p.key << p.two_relays << height << QString();
            if (QLatin1String(p.key) == QLatin1String("home"))
                continue;
            QTest::addRow("%s, module not found", qPrintable(name)) << p.key << p.two_relays << 700 << not_found;
            if (!QStringList{"p2p", "p2mp", "relay"}.contains(QLatin1String(p.key)))
                continue;
            QTest::addRow("%s, role conflict", qPrintable(name)) << p.key << p.two_relays << 700 << conflict;
            QTest::addRow("%s, other group", qPrintable(name)) << p.key << p.two_relays << 700 << cross_group;
            QTest::addRow("%s, replaced, other rate", qPrintable(name)) << p.key << p.two_relays << 700 << replaced;
        }
    }

    void main_action_in_view()
    {
        QFETCH(QString, key);
        QFETCH(bool, two_relays);
        QFETCH(int, height);
        QFETCH(QString, banner);
        const OwnLook look;
        // A port with nothing behind it: a write fails at once, as the first write of a day may.
        Ports ports;
        *ports.list = {QStringLiteral("/nonexistent/tty-none")};
        MainWindow w(ports.lister());
        w.resize(920, height);
        w.show();
        QCOMPARE(w.size(), QSize(920, height));
        w.go_to(key);
        auto *s = qobject_cast<ScenarioPage *>(w.page_area(key)->widget());
        if (two_relays) {
            QVERIFY(s && two_relays_input(s));
            two_relays_input(s)->setChecked(true);
        }
        if (!banner.isEmpty()) {
            if (s) {
                write_button((*s->rows)[0].second)->click();
                QTRY_VERIFY(!w.busy());
            }
            set_banner(w.banner_of(key), banner, !banner.startsWith(QStringLiteral("❌")));
        }
        settle_layout(); // new rows, then the page laid out again
        const QStringList out = out_of_view(w, key);
        QVERIFY2(out.isEmpty(), qPrintable(out.join(QLatin1Char('\n'))));
    }

    void refresh_ports_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("now_selected");
        QTest::addColumn<bool>("untouched");
        QTest::newRow("port plugged into an empty selector")
            << QStringList() << "" << QStringList{"COM3"} << "COM3" << false;
        QTest::newRow("selected port unplugged")
            << QStringList{"COM3", "COM4", "COM5"} << "COM4" << QStringList{"COM5", "COM3"} << "COM5" << false;
        QTest::newRow("only port unplugged") << QStringList{"COM3"} << "COM3" << QStringList() << "" << false;
        QTest::newRow("same ports, other order")
            << QStringList{"COM3", "COM4", "COM5"} << "COM4" << QStringList{"COM5", "COM4", "COM3"} << "COM4" << false;
        QTest::newRow("port plugged in while the window is open")
            << QStringList{"COM3", "COM4"} << "COM4" << QStringList{"COM3", "COM4", "COM9"} << "COM9" << false;
        QTest::newRow("unchanged list")
            << QStringList{"COM3", "COM4", "COM5"} << "COM5" << QStringList{"COM3", "COM4", "COM5"} << "COM5" << true;
    }

    void refresh_ports()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, selected);
        QFETCH(QStringList, after);
        QFETCH(QString, now_selected);
        QFETCH(bool, untouched);
        Ports ports;
        *ports.list = before;
        MainWindow w(ports.lister());
        w.show();
        QComboBox *cmb = w.port_selector();
        cmb->setCurrentText(selected);
        QCOMPARE(cmb->currentText(), selected);
        if (untouched)
            cmb->showPopup();

        QSignalSpy index_changed(cmb, &QComboBox::currentIndexChanged);
        QSignalSpy text_changed(cmb, &QComboBox::currentTextChanged);
        QSignalSpy reset(cmb->model(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(cmb->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(cmb->model(), &QAbstractItemModel::rowsInserted);
        *ports.list = after;
        w.refresh_ports();

        QCOMPARE(items(cmb), after);
        QCOMPARE(cmb->currentText(), now_selected);
        QCOMPARE(index_changed.count(), 0);
        QCOMPARE(text_changed.count(), 0);
        if (untouched) {
            QVERIFY(reset.isEmpty() && removed.isEmpty() && inserted.isEmpty());
            QVERIFY(cmb->view()->isVisible());
            cmb->hidePopup();
        }
    }

    // USB adapters come first; every entry and the selector itself tell what the system knows
    // of the port, while the entries still read as device names.
    void port_details()
    {
        PortInfo builtin{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}, {}};
        PortInfo adapter{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("USB-Serial Controller"),
                         QStringLiteral("Prolific Technology Inc."), QStringLiteral("0001"), quint16(0x067b), quint16(0x2303)};
        auto listing = std::make_shared<QList<PortInfo>>(QList<PortInfo>{builtin, adapter});
        MainWindow w(PortLister([listing] { return *listing; }));
        QComboBox *cmb = w.port_selector();
        QCOMPARE(items(cmb), QStringList({"ttyUSB0", "ttyS0"}));
        QCOMPARE(cmb->currentText(), QStringLiteral("ttyUSB0"));
        const QString adapter_tip = QStringLiteral(
            "ttyUSB0：USB 轉接線\n裝置：/dev/ttyUSB0\n說明：USB-Serial Controller\n製造商：Prolific Technology Inc.\n"
            "VID:PID：067b:2303\n序號：0001");
        const QString builtin_tip =
            QStringLiteral("ttyS0：電腦內建或虛擬的序列埠（模組通常接在 USB 轉接線上）\n裝置：/dev/ttyS0");
        QCOMPARE(cmb->itemData(0, Qt::ToolTipRole).toString(), adapter_tip);
        QCOMPARE(cmb->itemData(1, Qt::ToolTipRole).toString(), builtin_tip);
        QCOMPARE(cmb->toolTip(), adapter_tip);
        cmb->setCurrentIndex(1);
        QCOMPARE(cmb->toolTip(), builtin_tip);

        // The system names the adapter's maker a moment late: only the tooltip changes.
        cmb->setCurrentIndex(0);
        QSignalSpy removed(cmb->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy text_changed(cmb, &QComboBox::currentTextChanged);
        (*listing)[1].manufacturer = QStringLiteral("Prolific");
        w.refresh_ports();
        QVERIFY(removed.isEmpty() && text_changed.isEmpty());
        QCOMPARE(cmb->toolTip(), QString(adapter_tip).replace(QStringLiteral("Prolific Technology Inc."), QStringLiteral("Prolific")));
    }

    // The timer, not only the button, finds a newly plugged port.
    void timer_finds_new_port()
    {
        Ports ports;
        MainWindow w(ports.lister());
        QCOMPARE(w.port_selector()->count(), 0);
        *ports.list = {QStringLiteral("COM7")};
        QTRY_COMPARE_WITH_TIMEOUT(w.port_selector()->currentText(), QStringLiteral("COM7"), 4000);
    }

    // The timer enumerates the ports only after the device nodes changed; the button always does.
    void timer_waits_for_device_change()
    {
        Ports ports;
        *ports.list = {QStringLiteral("COM3")};
        MainWindow w(ports.lister());
        auto stamp = std::make_shared<QByteArray>("ttyS0");
        w.set_device_stamp([stamp] { return *stamp; });

        *ports.list = {QStringLiteral("COM3"), QStringLiteral("COM4")};
        w.on_port_timer();
        QCOMPARE(items(w.port_selector()), QStringList{"COM3"});

        *stamp = "ttyS0/ttyUSB0";
        w.on_port_timer();
        QCOMPARE(items(w.port_selector()), QStringList({"COM3", "COM4"}));

        *ports.list = {QStringLiteral("COM4")};
        w.on_port_timer();
        QCOMPARE(items(w.port_selector()), QStringList({"COM3", "COM4"}));
        button(&w, QStringLiteral("重新整理"))->click();
        QCOMPARE(items(w.port_selector()), QStringList{"COM4"});
    }

    void refresh_button_rereads_ports()
    {
        Ports ports;
        MainWindow w(ports.lister());
        *ports.list = {QStringLiteral("COM8")};
        QPushButton *refresh = button(&w, QStringLiteral("重新整理"));
        QVERIFY(refresh);
        refresh->click();
        QCOMPARE(w.port_selector()->currentText(), QStringLiteral("COM8"));
    }

    void require_port_data()
    {
        QTest::addColumn<bool>("with_banner");
        QTest::newRow("with the page's banner") << true;
        QTest::newRow("without a banner") << false;
    }

    void require_port()
    {
        QFETCH(bool, with_banner);
        Ports ports;
        MainWindow w(ports.lister());
        QLabel *banner = w.banner_of(QStringLiteral("check"));

        QVERIFY(!w.require_port(with_banner ? banner : nullptr));
        const LogEntry e = last_entry(w);
        QCOMPARE(e.message, NO_PORT);
        QCOMPARE(e.colour, QStringLiteral("#b06000"));
        if (with_banner) {
            QCOMPARE(banner->text(), QStringLiteral("❌ ") + NO_PORT);
            QVERIFY(banner->styleSheet().contains(QStringLiteral("#c01818")));
        } else {
            QVERIFY(banner->text().isEmpty());
        }

        *ports.list = {QStringLiteral("COM3")};
        w.refresh_ports();
        const int blocks = w.message_log()->document()->blockCount();
        QVERIFY(w.require_port(banner));
        QCOMPARE(w.message_log()->document()->blockCount(), blocks);
    }

    // A port the list does not show can be typed in and is used as the selected port; a blank
    // one is no port, a name that cannot be a device is refused with its own message, and a
    // listed name typed in selects that entry.
    void typed_port_data()
    {
        QTest::addColumn<QString>("typed"); // "<pty>": the path of a pseudo-terminal with a module
        QTest::addColumn<QString>("refusal"); // empty: the port is taken
        QTest::addColumn<int>("index");       // the selector's entry afterwards; -1 for a typed port
#ifndef _WIN32
        QTest::newRow("pseudo-terminal") << "<pty>" << "" << -1;
        QTest::newRow("missing device")
            << "/dev/tavimor-none" << "找不到「/dev/tavimor-none」這個埠：請從清單選一個，或輸入完整的埠名稱（例如 /dev/ttyUSB0）。" << -1;
        QTest::newRow("directory") << "/dev" << "找不到「/dev」這個埠：請從清單選一個，或輸入完整的埠名稱（例如 /dev/ttyUSB0）。" << -1;
#endif
        QTest::newRow("blank") << "   " << NO_PORT << -1;
        QTest::newRow("listed name") << " COM4 " << "" << 1;
    }
    void typed_port()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(int, index);
#ifndef _WIN32
        sim::SimModule module;
        std::unique_ptr<sim::PtyHost> host;
        if (typed == QLatin1String("<pty>")) {
            host = std::make_unique<sim::PtyHost>(module);
            typed = host->device_path();
        }
#endif
        Ports ports;
        *ports.list = {QStringLiteral("COM3"), QStringLiteral("COM4")};
        MainWindow w(ports.lister());
        w.show();
        w.go_to(QStringLiteral("check"));
        auto *page = qobject_cast<PageCheck *>(w.page_area(QStringLiteral("check"))->widget());
        QLineEdit *edit = w.port_selector()->lineEdit();
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(w.port_selector()->currentIndex(), index);
        QCOMPARE(w.selected_port(), typed.trimmed());
        if (!refusal.isEmpty()) {
            page->btn_read->click();
            QVERIFY(!w.busy());
            QVERIFY(!w.runner()->running());
            QCOMPARE(page->banner->text(), QStringLiteral("❌ ") + refusal);
            QCOMPARE(last_entry(w).message, refusal);
            QCOMPARE(last_entry(w).colour, QStringLiteral("#b06000"));
            return;
        }

        // The two-second refresh leaves the choice alone, a changed list included.
        *ports.list = {QStringLiteral("COM4"), QStringLiteral("COM3")};
        w.refresh_ports();
        QCOMPARE(w.selected_port(), typed.trimmed());

        page->btn_read->click();
        QVERIFY(w.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
        if (index >= 0) { // nothing behind COM4: the point is the port it was started on
            QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("嘗試連線 COM4 @ 9600…")));
            return;
        }
        QCOMPARE(page->banner->text(), QStringLiteral("✅ 讀取完成"));
        QVERIFY(w.message_log()->toPlainText().contains(QStringLiteral("嘗試連線 %1 @ 9600…").arg(typed)));

        // A newly plugged adapter takes over from the typed port, as on an empty selector.
        QTRY_VERIFY(!w.runner()->running());
        *ports.list = {QStringLiteral("COM4"), QStringLiteral("COM3"), QStringLiteral("COM9")};
        w.refresh_ports();
        QCOMPARE(w.selected_port(), QStringLiteral("COM9"));
    }

    void log_levels_data()
    {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<QString>("colour");
        QTest::newRow("info") << LogLevel::info << "#333333";
        QTest::newRow("ok") << LogLevel::ok << "#0a8f08";
        QTest::newRow("warn") << LogLevel::warn << "#b06000";
        QTest::newRow("err") << LogLevel::err << "#c01818";
    }

    void log_levels()
    {
        QFETCH(LogLevel, level);
        QFETCH(QString, colour);
        MainWindow w(Ports().lister());
        w.log(QStringLiteral("訊息"), level);
        const LogEntry e = last_entry(w);
        QVERIFY2(QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$")).match(e.time).hasMatch(),
                 qPrintable(e.time));
        QCOMPARE(e.time_colour, QStringLiteral("#999999"));
        QCOMPARE(e.message, QStringLiteral("訊息"));
        QCOMPARE(e.colour, colour);
    }

    // A reply line of the module is outside input: shown as typed, one paragraph per message.
    void log_shows_text_as_text_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << "回覆：<b>ERROR</b> & <br>more" << "回覆：<b>ERROR</b> & <br>more";
        QTest::newRow("entity") << "a &lt; b" << "a &lt; b";
        QTest::newRow("line breaks") << "連不上模組。\n1. 檢查接線\n2. 換 COM 埠" << "連不上模組。 1. 檢查接線 2. 換 COM 埠";
    }

    void log_shows_text_as_text()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        MainWindow w(Ports().lister());
        w.log(message, LogLevel::err);
        QCOMPARE(w.message_log()->document()->blockCount(), 2);
        const LogEntry e = last_entry(w);
        QCOMPARE(e.message, shown);
        QCOMPARE(e.colour, QStringLiteral("#c01818"));
    }

    void log_keeps_newest_thousand()
    {
        MainWindow w(Ports().lister());
        w.show();
        for (int i = 0; i < 1005; ++i)
            w.log(QStringLiteral("第 %1 則").arg(i));
        QTextDocument *doc = w.message_log()->document();
        QCOMPARE(doc->blockCount(), 1000);
        QCOMPARE(entry(doc->firstBlock()).message, QStringLiteral("第 5 則"));
        QCOMPARE(entry(doc->lastBlock()).message, QStringLiteral("第 1004 則"));
        QScrollBar *bar = w.message_log()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Folded (as at start), the log takes one line and shows the newest entry, whole lines
    // only; opened it is 96 px high and shows the lines before it; folded again, one line.
    void log_folds_to_newest_line()
    {
        MainWindow w(Ports().lister());
        w.resize(920, 700);
        w.show();
        QPlainTextEdit *log = w.message_log();
        QPushButton *toggle = w.log_toggle();
        QCOMPARE(toggle->text(), QStringLiteral("展開紀錄"));
        // The entries whose first line is wholly in view.
        auto shown = [log] {
            QStringList lines;
            for (QTextBlock b = log->document()->firstBlock(); b.isValid(); b = b.next()) {
                const QRect r = log->cursorRect(QTextCursor(b));
                if (r.top() >= 0 && r.bottom() <= log->viewport()->height())
                    lines << entry(b).message;
            }
            return lines;
        };
        for (int i = 0; i < 30; ++i)
            w.log(QStringLiteral("第 %1 則").arg(i));
        // The log's font, set by its style sheet, is known once the window has been polished.
        const int line = QFontMetrics(log->font()).lineSpacing();
        QVERIFY2(log->height() < 2 * line + 2 * log->frameWidth() + 8, qPrintable(QString::number(log->height())));
        // Folded, a line wider than the log is not wrapped: its start stays in view.
        const QString longest = QStringLiteral("很長的一行").repeated(40);
        w.log(longest);
        QApplication::processEvents();
        QCOMPARE(shown(), QStringList{longest});
        w.log(QStringLiteral("前一則"));
        w.log(QStringLiteral("最新的一則"));
        QApplication::processEvents();
        QCOMPARE(shown(), QStringList{QStringLiteral("最新的一則")});

        toggle->click();
        QApplication::processEvents();
        QCOMPARE(toggle->text(), QStringLiteral("收起紀錄"));
        QCOMPARE(log->height(), 96);
        const QStringList open = shown();
        QVERIFY2(open.size() >= 2 && open.last() == QStringLiteral("最新的一則") && open.contains(QStringLiteral("前一則")),
                 qPrintable(open.join('|')));

        toggle->click();
        QApplication::processEvents();
        QCOMPARE(shown(), QStringList{QStringLiteral("最新的一則")});
        w.log(QStringLiteral("再來一則"));
        QApplication::processEvents();
        QCOMPARE(shown(), QStringList{QStringLiteral("再來一則")});
    }

    // Headings quoted exactly and in order; the first section numbered, the next five bulleted,
    // the last a grey paragraph with one line break.
    void help_page_sections()
    {
        MainWindow w(Ports().lister());
        auto *browser = w.page_area(QStringLiteral("help"))->widget()->findChild<QTextBrowser *>();
        QVERIFY(browser);
        QStringList h2, h3;
        QMap<QString, QSet<int>> list_styles;
        QString section, last_text;
        QString last_colour;
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
            const int level = b.blockFormat().headingLevel();
            if (level == 2)
                h2 << b.text();
            if (level == 3) {
                h3 << b.text();
                section = b.text();
                continue;
            }
            if (b.textList())
                list_styles[section].insert(int(b.textList()->format().style()));
            else if (!b.text().isEmpty() && level == 0) {
                last_text = b.text();
                last_colour = b.begin().fragment().charFormat().foreground().color().name();
            }
        }
        // The page title says "使用說明" once; the text does not say it again.
        QVERIFY2(h2.isEmpty(), qPrintable(h2.join('|')));
        const QStringList sections = {"接線與準備",   "怎麼選情境", "選項的意思", "加密（預設關閉，需要再開）",
                                      "配對碼 vs 站號（很多人搞混）", "常見問題", "安裝紀錄與報告", "頻段"};
        QCOMPARE(h3, sections);
        QCOMPARE(list_styles.value(sections[0]), QSet<int>{int(QTextListFormat::ListDecimal)});
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(list_styles.value(sections[i]), QSet<int>{int(QTextListFormat::ListDisc)});
        QVERIFY(!list_styles.contains(sections[7]));
        QCOMPARE(last_colour, QStringLiteral("#666666"));
        QCOMPARE(last_text.count(QChar::LineSeparator), 1);
    }

    // The whole road once: a card, the check page's button, the flow on the worker thread
    // against a simulated module, the queued progress lines, "完成" and the page's display.
    void check_page_reads_through_the_window()
    {
        VirtualClock clock;
        ModuleParams p = DEFAULTS();
        p.addr = QStringLiteral("0005");
        p.ntid = QStringLiteral("05");
        p.usad = 1;
        sim::SimModule module(p, 19200);
        {
            sim::SimPorts sims({{QStringLiteral("SIM1"), &module}}, clock);
            Ports ports;
            *ports.list = {QStringLiteral("SIM1")};
            MainWindow w(ports.lister(), sims.access());
            w.show();
            button(w.page_area(QStringLiteral("home"))->widget(), QStringLiteral("🩺  檢查這台／救援\n\u3000\u3000看這台目前是什麼設定；恢復預設值"))
                ->click();
            auto *page = qobject_cast<PageCheck *>(w.page_area(QStringLiteral("check"))->widget());
            QVERIFY(page);
            page->btn_read->click();
            QVERIFY(w.busy());
            QCOMPARE(page->banner->text(), QStringLiteral("讀取中…"));
            QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
            QTRY_VERIFY(!w.runner()->running());

            QCOMPARE(page->banner->text(), QStringLiteral("✅ 讀取完成"));
            QVERIFY(page->txt->toPlainText().contains(QStringLiteral("BUAD=4、UAMF=2")));
            QTextDocument *doc = w.message_log()->document();
            QCOMPARE(entry(doc->lastBlock()).message, QStringLiteral("完成"));
            QCOMPARE(entry(doc->lastBlock()).colour, QStringLiteral("#0a8f08"));
            QVERIFY2(doc->blockCount() > 3, "progress lines between the ready line and 完成");
            QCOMPARE(entry(doc->firstBlock()).message, READY);
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
