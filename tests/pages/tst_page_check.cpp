// The check and rescue page against a fake window, with the module simulator behind the serial
// factory. The confirmation box is the real one, answered from the test.

#include "box_answerer.h"
#include "lora_link.h"
#include "page_check.h"
#include "page_fixture.h"
#include "password.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using namespace tavimor;
using namespace tavimor::testing;

// Lets ModuleParams travel through a QTest data column and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(tavimor::ModuleParams)

namespace {

// Holds the text without the cross mark; the test that uses it puts the mark in front, as the
// banner does.
const QString NO_PORT = QStringLiteral(
    "沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");

} // namespace

class TestPageCheck : public QObject, private PageFixture<PageCheck> {
    Q_OBJECT

    // The blocks of the browser as plain text; explanation lines are separated by U+2028.
    QStringList blocks() const
    {
        // A text document has at least one block, so an empty browser gives a list with one empty
        // string, not an empty list.
        QStringList out;
        for (QTextBlock b = m_page->txt->document()->begin(); b.isValid(); b = b.next())
            out << b.text();
        return out;
    }

    QStringList explanation() const
    {
        const QStringList all = blocks();
        // The explanation is the single block right after its heading, with line breaks inside it
        // instead of further blocks. If the heading is missing, or is the last block, the result
        // is empty and the contains() checks of the callers fail cleanly.
        const int at = all.indexOf(QStringLiteral("白話說明"));
        if (at < 0 || at + 1 >= all.size())
            return {};
        return all[at + 1].split(QChar::LineSeparator);
    }

    // The raw line and its colour: the block right under the heading 原始參數.
    std::pair<QString, QString> raw() const
    {
        QTextBlock b = m_page->txt->document()->begin();
        // Stops at the heading or runs off the end. Either a missing heading or nothing beneath it
        // yields an empty pair instead of reading an invalid block.
        while (b.isValid() && b.text() != QStringLiteral("原始參數"))
            b = b.next();
        if (!b.isValid() || !b.next().isValid())
            return {};
        b = b.next();
        // The colour comes from the first piece of text in the block, as a name like #666666.
        // Later pieces of the same line are not looked at.
        return {b.text(), b.begin().fragment().charFormat().foreground().color().name()};
    }

    // Presses the restore button with an answerer already waiting, so the box has been answered by
    // the time click() returns. The answerer belongs to the test object and stays readable through
    // seen until cleanup() deletes it.
    void restore(Answer answer, BoxAnswerer **seen = nullptr)
    {
        auto *box = new BoxAnswerer(answer);
        box->setParent(this);
        m_page->btn_factory->click();
        if (seen)
            *seen = box;
    }

private slots:
    void init() { set_up_page(); }

    void cleanup()
    {
        // An answerer that met no box is still polling. Left alive, it could answer the box of the
        // next data row with the wrong button.
        qDeleteAll(findChildren<BoxAnswerer *>());
        tear_down_page();
    }

    void texts_before_any_action()
    {
        QCOMPARE(m_page->btn_read->text(), QStringLiteral("讀出檢查（白話說明）"));
        QCOMPARE(m_page->btn_factory->text(), QStringLiteral("恢復預設值（台灣 920 MHz）"));
        QCOMPARE(m_page->txt->placeholderText(), QStringLiteral("接上模組後按上面的按鈕"));
        QVERIFY(m_page->txt->toPlainText().isEmpty());
        QVERIFY(banner()->text().isEmpty());
        // The note has no member on the page, so it is searched for among all labels by its full
        // text, line breaks included.
        const auto labels = m_page->findChildren<QLabel *>();
        const QString note = QStringLiteral("把這台清乾淨並設回預設值：台灣 920 MHz、鮑率 9600/8N1。\n"
                                            "電腦完全連不上模組時：長按模組上的 Reset 鍵（SYS 燈亮→閃→熄滅後鬆手），\n"
                                            "再接回來按上面這顆即可。");
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == note; }));
    }

    void read_explains_module_data()
    {
        QTest::addColumn<ModuleParams>("params");
        QTest::addColumn<int>("bps");
        QTest::addColumn<bool>("hz");
        QTest::addColumn<QString>("raw_line");
        QTest::addColumn<QString>("a_line");

        // Rate code 4 goes with 19200, so the bps column of this row has to be 19200 for the
        // module to be attached at its own rate.
        ModuleParams at19200 = node_a();
        at19200.buad = 4;
        at19200.uamf = 0;
        QTest::newRow("one-to-one module A")
            << node_a() << 9600 << false
            << "TFRQ=920、RFRQ=923、BUAD=3、UAMF=2、RAPW=20、BAND=9、SPFT=7、CDRT=2、USAD=1、USPW=0、ADDR=0005、NTID=05、RELY=0"
            << "頻道：頻道 1（920 / 923 MHz），去程（A 台／主機側）";
        // The simulator reports Hz here, yet the expected lines are the same as in the row before:
        // whatever the unit on the wire, the page must show 920 and 923 MHz.
        QTest::newRow("frequencies reported in Hz")
            << node_a() << 9600 << true
            << "TFRQ=920、RFRQ=923、BUAD=3、UAMF=2、RAPW=20、BAND=9、SPFT=7、CDRT=2、USAD=1、USPW=0、ADDR=0005、NTID=05、RELY=0"
            << "頻道：頻道 1（920 / 923 MHz），去程（A 台／主機側）";
        QTest::newRow("19200 bps, format code 0")
            << at19200 << 19200 << false
            << "TFRQ=920、RFRQ=923、BUAD=4、UAMF=0、RAPW=20、BAND=9、SPFT=7、CDRT=2、USAD=1、USPW=0、ADDR=0005、NTID=05、RELY=0"
            << "鮑率：19200 bps / 格式碼 0（非預設 9600，接的設備要設一樣）";
    }

    void read_explains_module()
    {
        QFETCH(ModuleParams, params);
        QFETCH(int, bps);
        QFETCH(bool, hz);
        QFETCH(QString, raw_line);
        QFETCH(QString, a_line);
        attach(params, bps);
        m_mod->behaviour().freq_in_hz = hz;

        m_page->btn_read->click();

        QCOMPARE(m_fake->calls.size(), 1);
        QCOMPARE(banner()->text(), QStringLiteral("✅ 讀取完成"));
        QVERIFY(banner_green());
        const QStringList lines = explanation();
        QVERIFY2(lines.contains(a_line), qPrintable(lines.join('\n')));
        // The signal strength comes from the simulator's behaviour and not from the parameters of
        // the row, so the same line is expected each time.
        QVERIFY(lines.contains(QStringLiteral("訊號強度 RSSI：-40 dBm（越接近 0 越強）")));
        QCOMPARE(raw().first, raw_line);
        QCOMPARE(raw().second, QStringLiteral("#666666"));
        // When and where it was read, then the explanation, then the raw values.
        const QStringList all = blocks();
        QVERIFY2(fresh_stamp(all.first(), QStringLiteral("SIM1")), qPrintable(all.first()));
        QVERIFY(all.indexOf(QStringLiteral("白話說明")) < all.indexOf(QStringLiteral("原始參數")));
    }

    // A module value that looks like markup is shown as text.
    void read_shows_odd_values_as_text()
    {
        ModuleParams p = node_a();
        p.addr = QStringLiteral("<b>1");
        // Handing the read-out straight to the page skips the flow. If the value were rendered as
        // markup, the tag would vanish and the line would read ADDR=1 instead of ADDR=<b>1.
        m_page->read_done(p);
        QVERIFY2(raw().first.contains(QStringLiteral("ADDR=<b>1、")), qPrintable(raw().first));
    }

    void restore_after_yes_data()
    {
        QTest::addColumn<bool>("rssi_in_record");
        QTest::newRow("read record with signal strength") << true;
        QTest::newRow("read record without signal strength") << false;
    }

    void restore_after_yes()
    {
        QFETCH(bool, rssi_in_record);
        ModuleParams odd = node_a();
        odd.tfrq = 921;
        odd.rfrq = 924;
        odd.buad = 5;
        attach(odd, 38400);
        m_mod->behaviour().read_with_rssi = rssi_in_record;

        BoxAnswerer *box = nullptr;
        restore(Answer::Yes, &box);

        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("確認"));
        QCOMPARE(box->text,
                 QStringLiteral("確定把接在 SIM1 的這台恢復預設值？\n所有設定會清掉並設成：台灣 920 MHz、鮑率 9600/8N1。"));
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);

        QCOMPARE(m_fake->calls.size(), 1);
        QCOMPARE(m_mod->params(), DEFAULTS());
        QCOMPARE(m_mod->serial_baud(), 9600);
        QCOMPARE(banner()->text(), QStringLiteral("✅ 已恢復預設值（台灣 920 MHz）"));
        QVERIFY(banner_green());
        QVERIFY2(raw().first.startsWith(QStringLiteral("TFRQ=920、RFRQ=920、BUAD=3、UAMF=2、")), qPrintable(raw().first));
        QVERIFY2(QRegularExpression(QStringLiteral("^寫入後讀回 \\d\\d:\\d\\d:\\d\\d 從 SIM1$")).match(blocks().first()).hasMatch(),
                 qPrintable(blocks().first()));
        const QStringList lines = explanation();
        QCOMPARE(lines.value(0), QStringLiteral("這台是：出廠設定（還沒寫進任何一組）"));
        QVERIFY(lines.contains(QStringLiteral("頻率：920 / 920 MHz（預設值，尚未設定過）")));
        QVERIFY(lines.contains(QStringLiteral("位址／網路 ID：0102 / 00（出廠值，還沒設過配對碼）")));
        const bool has_signal = std::any_of(lines.begin(), lines.end(),
                                            [](const QString &l) { return l.startsWith(QStringLiteral("訊號強度")); });
        QCOMPARE(has_signal, rssi_in_record);
    }

    void restore_not_confirmed_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(Answer::No);
        QTest::newRow("Escape") << int(Answer::Escape);
        QTest::newRow("box closed") << int(Answer::Close);
    }

    // Whatever is not Yes starts nothing and leaves banner and browser as they were.
    void restore_not_confirmed()
    {
        QFETCH(int, answer);
        attach(node_a(), 9600);
        m_page->btn_read->click();
        // Taken as HTML, so a change of colour or weight would show up as well as a change of
        // text.
        const QString html = m_page->txt->toHtml();
        const QString banner_text = banner()->text();
        const QString banner_style = banner()->styleSheet();
        // Drops the commands of the read above. Anything in the log afterwards was sent by the
        // refused restore.
        m_mod->clear_commands();

        BoxAnswerer *box = nullptr;
        restore(Answer(answer), &box);

        QVERIFY(box->seen);
        QCOMPARE(m_fake->calls.size(), 1); // the read only
        QVERIFY(m_mod->commands().isEmpty());
        QCOMPARE(m_mod->params(), node_a());
        QCOMPARE(m_page->txt->toHtml(), html);
        QCOMPARE(banner()->text(), banner_text);
        QCOMPARE(banner()->styleSheet(), banner_style);
    }

    void no_port_starts_nothing_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("read") << false;
        QTest::newRow("restore") << true;
    }

    void no_port_starts_nothing()
    {
        QFETCH(bool, restore);
        m_fake->port.clear();
        // It answers Yes, so a box opened by mistake would be recorded and closed again instead of
        // leaving the test stuck in it.
        BoxAnswerer box(Answer::Yes);

        (restore ? m_page->btn_factory : m_page->btn_read)->click();
        QTest::qWait(50); // time for a box to show if one was asked

        QVERIFY(!box.seen);
        QVERIFY(m_fake->calls.isEmpty());
        QCOMPARE(m_fake->no_port_refusals, 1);
        QCOMPARE(banner()->text(), QStringLiteral("❌ ") + NO_PORT);
        QVERIFY(banner_red());
        QVERIFY(m_mod->commands().isEmpty());
    }

    // What the page shows holds for the module in front of it. SIM1 is read, then one thing
    // happens: another port is selected, the same one again, a read finds no module, or another
    // module is read.
    void shows_only_the_module_in_front_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("first");  // the browser's first block; empty: nothing shown
        QTest::addColumn<QString>("identity"); // the explanation's first line
        QTest::addColumn<QString>("banner");
        const QString a = QStringLiteral("這台是：一對一「A 台」／一對多「主機（發送台）」（頻道 1，配對碼 5；兩頁寫的設定一樣）");
        const QString lost = QStringLiteral("找不到模組（各種鮑率都沒回應）。");
        QTest::newRow("another port") << "port SIM2" << "" << "" << "";
        QTest::newRow("the same port") << "port SIM1" << "stamp" << a << "✅ 讀取完成";
        QTest::newRow("no module found") << "fail" << "上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）" << a
                                         << QStringLiteral("❌ ") + lost;
        QTest::newRow("another module read") << "succeed" << "stamp"
                                             << "這台是：出廠設定（還沒寫進任何一組）" << "✅ 讀取完成";
    }
    void shows_only_the_module_in_front()
    {
        QFETCH(QString, event);
        QFETCH(QString, first);
        QFETCH(QString, identity);
        QFETCH(QString, banner);
        attach(node_a(), 9600);
        m_page->btn_read->click();
        QCOMPARE(explanation().value(0),
                 QStringLiteral("這台是：一對一「A 台」／一對多「主機（發送台）」（頻道 1，配對碼 5；兩頁寫的設定一樣）"));

        happen(event, m_page->btn_read, [&] {
            attach(DEFAULTS(), 19200);
        });

        QCOMPARE(this->banner()->text(), banner);
        if (first.isEmpty()) {
            QVERIFY2(m_page->txt->toPlainText().isEmpty(), qPrintable(m_page->txt->toPlainText()));
            return;
        }
        const QStringList all = blocks();
        if (first == QLatin1String("stamp"))
            QVERIFY2(fresh_stamp(all.first(), QStringLiteral("SIM1")), qPrintable(all.first()));
        else
            QCOMPARE(all.first(), first);
        QCOMPARE(explanation().value(0), identity);
    }

    // A failure keeps the last read-out, marked: as an earlier module's when this try did not
    // reach one, as read before the write when the module may already hold the defaults; until
    // the next read.
    void failure_keeps_previous_explanation_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<int>("ended");    // 0: nothing answers the port, 1: aborted, 2: the flow failed
        QTest::addColumn<int>("changed");  // Changed, for 1 and 2
        QTest::addColumn<QString>("shown"); // the banner's text after "❌ "
        QTest::addColumn<QString>("mark");
        const QString reset = QStringLiteral("模組可能已清除設定、回到預設值，請拔插模組電源後用「檢查這台」確認。");
        const QString earlier = QStringLiteral("上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）");
        const QString before = QStringLiteral("寫入前的讀值（要看寫入後的設定請再讀一次）");
        const int nothing = int(Changed::nothing), defaults = int(Changed::defaults);
        QTest::newRow("read, no module") << false << 0 << nothing << "" << earlier;
        QTest::newRow("restore, no module") << true << 0 << nothing << "" << earlier;
        QTest::newRow("read aborted") << false << 1 << nothing << "已中斷" << earlier;
        QTest::newRow("restore aborted before the reset") << true << 1 << nothing << "已中斷" << earlier;
        QTest::newRow("restore aborted after the reset") << true << 1 << defaults << QStringLiteral("已中斷。") + reset
                                                         << before;
        QTest::newRow("restore, module lost after the reset")
            << true << 2 << defaults << QStringLiteral("找不到模組（各種鮑率都沒回應）。") + reset << before;
    }

    void failure_keeps_previous_explanation()
    {
        QFETCH(bool, restore);
        QFETCH(int, ended);
        QFETCH(int, changed);
        QFETCH(QString, shown);
        QFETCH(QString, mark);
        attach(node_a(), 9600);
        m_page->btn_read->click();
        const QString html = m_page->txt->toHtml();
        const QStringList shown_before = blocks();
        QVERIFY(html.contains(QStringLiteral("ADDR=0005")));

        if (ended != 0)
            m_fake->hold = true;
        else
            m_fake->port = QStringLiteral("SIM2"); // nothing answers there
        if (restore)
            this->restore(Answer::Yes);
        else
            m_page->btn_read->click();
        if (ended != 0) {
            QCOMPARE(banner()->text(), restore ? QStringLiteral("⏳ 讀取中…（先記下這台原本的設定，還沒清除）")
                                               : QStringLiteral("讀取中…"));
            QVERIFY(banner_running());
            if (restore) {
                m_fake->phase_pending(FlowPhase::writing);
                QCOMPARE(banner()->text(), QStringLiteral("⏳ 恢復預設值中…請不要拔線"));
            }
            if (ended == 1)
                m_fake->fail_pending(FlowAborted(Changed(changed)));
            else
                m_fake->fail_pending(FlowError(QStringLiteral("找不到模組（各種鮑率都沒回應）。"), Changed(changed)));
        }

        QCOMPARE(m_fake->calls.size(), 2);
        if (ended != 0)
            QCOMPARE(banner()->text(), QStringLiteral("❌ ") + shown);
        else
            QVERIFY2(banner()->text().startsWith(QStringLiteral("❌ ")) && banner()->text().size() > 2,
                     qPrintable(banner()->text()));
        QVERIFY(banner_red());
        QCOMPARE(blocks(), QStringList{mark} + shown_before);

        // The next read shows the module as it is now, unmarked.
        m_fake->hold = false;
        m_fake->port = QStringLiteral("SIM1");
        m_page->btn_read->click();
        QCOMPARE(m_fake->calls.size(), 3);
        QCOMPARE(blocks().mid(1), shown_before.mid(1)); // all but the time stamp
        QVERIFY2(fresh_stamp(blocks().first(), QStringLiteral("SIM1")), qPrintable(blocks().first()));
    }
};

// The application object created here is the one whose top-level windows BoxAnswerer searches.
QTEST_MAIN(TestPageCheck)
#include "tst_page_check.moc"
