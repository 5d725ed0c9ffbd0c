// The baud-rate page against a fake window, with the module simulator behind the serial factory.

#include "lora_link.h"
#include "page_baud.h"
#include "page_fixture.h"
#include "page_id.h"
#include "password.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Stops at the first entry that begins with AT+WRIT= and gives false for an empty list. write()
// relies on it to tell a flow that changed the module from one that found nothing to change, since
// both end with a green banner.
bool has_write(const QStringList &commands)
{
    for (const QString &c : commands)
        if (c.startsWith(QStringLiteral("AT+WRIT=")))
            return true;
    return false;
}

} // namespace

class TestPageBaud : public QObject, private PageFixture<PageBaud> {
    Q_OBJECT

private slots:
    void init() { set_up_page(); }

    void cleanup() { tear_down_page(); }

    // The entry's position is the module's rate code and its data the rate handed to the flow.
    void selector_lists_the_rates()
    {
        const QStringList texts = {"1200 bps",  "2400 bps",  "4800 bps",  "9600 bps（預設）",
                                   "19200 bps", "38400 bps", "57600 bps", "115200 bps"};
        // Position equals the module's rate code, so the order matters as much as the values: code
        // 3 is 9600 and code 7 is 115200. The data tables further down count on the same
        // positions.
        const QList<int> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        QComboBox *cmb = m_page->cmb_baud;
        QStringList shown;
        QList<int> data;
        // Both lists are copied off the widget in order, so the two comparisons below cover the
        // count, the order and the content at once. A missing or extra entry fails on list size.
        for (int i = 0; i < cmb->count(); ++i) {
            shown << cmb->itemText(i);
            data << cmb->itemData(i).toInt();
        }
        QCOMPARE(shown, texts);
        QCOMPARE(data, rates);
        QCOMPARE(cmb->currentData().toInt(), 9600);
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("－"));
    }

    void read_from_module()
    {
        // The code and the line rate have to agree: 7 is the list position of 115200, and the
        // module is attached at 115200. Format code 2 is what the label shows as 8N1.
        attach(with_serial(DEFAULTS(), 7, 2), 115200);
        m_page->btn_read->click();

        QCOMPARE(m_fake->calls.size(), 1);
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("目前：115200 bps / 8N1"));
        QVERIFY2(m_page->lbl_now_stamp->text().endsWith(QStringLiteral(" 從 SIM1 讀出")),
                 qPrintable(m_page->lbl_now_stamp->text()));
        QCOMPARE(m_page->cmb_baud->currentData().toInt(), 115200);
        QCOMPARE(banner()->text(), QStringLiteral("✅ 讀取完成"));
        QVERIFY(banner_green());
    }

    // The value shown holds for the module on the port it came from: another port clears it, the
    // same one keeps it.
    void port_change_clears_the_value_data()
    {
        QTest::addColumn<bool>("written"); // shown after a rate change rather than a read
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("kept");
        QTest::newRow("read, same port") << false << "SIM1" << true;
        QTest::newRow("read, another port") << false << "SIM2" << false;
        QTest::newRow("written, another port") << true << "SIM2" << false;
        QTest::newRow("written, same port") << true << "SIM1" << true;
    }
    void port_change_clears_the_value()
    {
        QFETCH(bool, written);
        QFETCH(QString, port);
        QFETCH(bool, kept);
        attach(with_serial(DEFAULTS(), 6, 2), 57600);
        if (written) {
            m_page->cmb_baud->setCurrentIndex(m_page->cmb_baud->findData(19200));
            m_page->btn_set->click();
            QVERIFY2(m_page->lbl_now_stamp->text().startsWith(QStringLiteral("寫入後讀回 ")),
                     qPrintable(m_page->lbl_now_stamp->text()));
        } else {
            m_page->btn_read->click();
        }
        const QString shown = m_page->lbl_now->text();
        const QString stamp = m_page->lbl_now_stamp->text();
        QVERIFY(stamp.contains(QStringLiteral("從 SIM1")));

        const QString told = banner()->text();
        const int chosen = m_page->cmb_baud->currentData().toInt();
        m_page->port_changed(port);
        QCOMPARE(m_page->lbl_now->text(), kept ? shown : QStringLiteral("－"));
        QCOMPARE(m_page->lbl_now_stamp->text(), kept ? stamp : QString());
        // The banner told of that module, and the selector's choice came from it.
        QCOMPARE(banner()->text(), kept ? told : QString());
        QCOMPARE(m_page->cmb_baud->currentData().toInt(), kept ? chosen : 9600);
    }

    // SIM1 is read at 57600 bps, then one thing happens; what the page shows holds for the module
    // in front of it.
    void shows_only_the_module_in_front_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("stamp_start"); // empty: no stamp
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("banner");
        QTest::newRow("another port") << "port SIM2" << "－" << "" << 9600 << "";
        QTest::newRow("no module found") << "fail" << "目前：57600 bps / 8N1"
                                         << "上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）　" << 57600
                                         << "❌ 找不到模組（各種鮑率都沒回應）。";
        QTest::newRow("another module read") << "succeed" << "目前：19200 bps / 8N1" << "" << 19200 << "✅ 讀取完成";
    }
    void shows_only_the_module_in_front()
    {
        QFETCH(QString, event);
        QFETCH(QString, now);
        QFETCH(QString, stamp_start);
        QFETCH(int, selected);
        QFETCH(QString, banner);
        attach(with_serial(DEFAULTS(), 6, 2), 57600);
        m_page->btn_read->click();
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("目前：57600 bps / 8N1"));

        happen(event, m_page->btn_read, [&] {
            attach(with_serial(DEFAULTS(), 4, 2), 19200);
        });

        QCOMPARE(m_page->lbl_now->text(), now);
        const QString stamp = m_page->lbl_now_stamp->text();
        if (now == QStringLiteral("－"))
            QCOMPARE(stamp, QString());
        else
            QVERIFY2(stamp.startsWith(stamp_start) && fresh_stamp(stamp.mid(stamp_start.size()), QStringLiteral("SIM1")),
                     qPrintable(stamp));
        QCOMPARE(m_page->cmb_baud->currentData().toInt(), selected);
        QCOMPARE(this->banner()->text(), banner);
    }

    void shows_readout_data()
    {
        QTest::addColumn<int>("buad");
        QTest::addColumn<int>("uamf");
        QTest::addColumn<int>("selected_before");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("selected_after");
        // In the rows with a valid code the selection before differs from the one after, so a
        // selector that failed to move would be caught. Here it starts at 3 and must follow code 7
        // to 115200.
        QTest::newRow("115200 8N1") << 7 << 2 << 3 << "目前：115200 bps / 8N1" << 7;
        QTest::newRow("lowest code") << 0 << 2 << 3 << "目前：1200 bps / 8N1" << 0;
        QTest::newRow("format code 3") << 3 << 3 << 7 << "目前：9600 bps / 格式碼 3" << 3;
        QTest::newRow("format code 0") << 5 << 0 << 3 << "目前：38400 bps / 格式碼 0" << 5;
        QTest::newRow("format absent") << 4 << ABSENT << 3 << "目前：19200 bps / 格式不明" << 4;
        // Code 8 is one past the last position, 7. This row and the two after it have no rate to
        // show, so the label says unreadable and the selector stays where the user left it.
        QTest::newRow("code 8") << 8 << 2 << 1 << "目前：讀不到" << 1;
        QTest::newRow("negative code") << -1 << 2 << 6 << "目前：讀不到" << 6;
        QTest::newRow("code absent") << ABSENT << 2 << 2 << "目前：讀不到" << 2;
    }

    void shows_readout()
    {
        QFETCH(int, buad);
        QFETCH(int, uamf);
        QFETCH(int, selected_before);
        QFETCH(QString, label);
        QFETCH(int, selected_after);
        m_page->cmb_baud->setCurrentIndex(selected_before);
        // Holding the flow keeps it pending after the click. The running banner can then be
        // checked, and the result is handed in by hand, which allows codes such as 8 or -1 without
        // a module that reports them.
        m_fake->hold = true;
        m_page->btn_read->click();
        QCOMPARE(banner()->text(), QStringLiteral("讀取中…"));
        QVERIFY(banner_running());
        QVERIFY(m_fake->pending);

        FlowResult r;
        r.readout = ModuleParams{};
        r.readout->buad = opt(buad);
        r.readout->uamf = opt(uamf);
        m_fake->pending->on_ok(r);

        QCOMPARE(m_page->lbl_now->text(), label);
        QCOMPARE(m_page->cmb_baud->currentIndex(), selected_after);
        QCOMPARE(banner()->text(), QStringLiteral("✅ 讀取完成"));
    }

    void write_data()
    {
        QTest::addColumn<int>("buad");
        QTest::addColumn<int>("uamf");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("written");
        // The one row where nothing is written: rate and format both match already. The row with
        // format code 0 keeps the rate at 9600 but still expects a write, because the format has
        // to become 8N1 as well.
        QTest::newRow("same rate, 8N1")
            << 3 << 2 << 9600 << "ℹ 這台本來就是 9600 bps，沒有變動。" << false;
        QTest::newRow("to 115200")
            << 3 << 2 << 115200 << "✅ 已改成 115200 bps（已用新速度重新連線確認）。記得你的設備也要設成 115200。" << true;
        QTest::newRow("same rate, other format")
            << 3 << 0 << 9600 << "✅ 已改成 9600 bps（已用新速度重新連線確認）。記得你的設備也要設成 9600。" << true;
        QTest::newRow("down to 1200")
            << 3 << 2 << 1200 << "✅ 已改成 1200 bps（已用新速度重新連線確認）。記得你的設備也要設成 1200。" << true;
    }

    void write()
    {
        QFETCH(int, buad);
        QFETCH(int, uamf);
        QFETCH(int, chosen);
        QFETCH(QString, message);
        QFETCH(bool, written);
        // Each row has rate code 3, so attaching at 9600 matches the module's setting before the
        // write.
        attach(with_serial(DEFAULTS(), buad, uamf), 9600);
        // An outdated text is planted so that the label check below proves a refresh even in the
        // row where the module needs no change.
        m_page->lbl_now->setText(QStringLiteral("目前：讀不到"));
        m_page->cmb_baud->setCurrentIndex(m_page->cmb_baud->findData(chosen));
        m_page->btn_set->click();

        QCOMPARE(m_fake->calls.size(), 1);
        QCOMPARE(m_fake->calls[0].baud, std::optional<int>(chosen));
        QCOMPARE(banner()->text(), message);
        QVERIFY(banner_green());
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("目前：%1 bps / 8N1").arg(chosen));
        // The command log separates the two successes. The module's line rate and format code 2
        // are then checked in each row, so format code 0 must have turned into 2 along the way.
        QCOMPARE(has_write(m_mod->commands()), written);
        QCOMPARE(m_mod->serial_baud(), chosen);
        QCOMPARE(m_mod->params().uamf, std::optional<int>(2));
    }

    // After a rate change, the next read of any page finds the module at the new rate first.
    void next_read_starts_at_new_rate()
    {
        m_page->cmb_baud->setCurrentIndex(m_page->cmb_baud->findData(115200));
        m_page->btn_set->click();
        QVERIFY2(banner()->text().startsWith(QStringLiteral("✅ 已改成 115200 bps")), qPrintable(banner()->text()));
        QCOMPARE(m_fake->ports().of(m_fake->port)->preferred_baud(), std::optional<int>(115200));

        PageID other(m_fake.get());
        m_fake->progress.clear();
        m_mod->clear_commands();
        other.btn_read->click();
        QVERIFY(!m_fake->progress.isEmpty());
        QCOMPARE(m_fake->progress.first(), QStringLiteral("嘗試連線 SIM1 @ 115200…"));
        QVERIFY(m_fake->progress.contains(QStringLiteral("已連上模組（115200 bps）")));
        QCOMPARE(other.banner->text(), QStringLiteral("✅ 讀取完成（加密勾選已跟著這台目前狀態）"));
    }

    void failure_keeps_label_and_selector_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    void failure_keeps_label_and_selector()
    {
        QFETCH(bool, write);
        m_page->show_now(with_serial(DEFAULTS(), 5, 2));
        // Index 1 is 2400 while the label shows 38400, index 5. The two differ on purpose, so a
        // failure that set the selector back to the shown value would be noticed.
        m_page->cmb_baud->setCurrentIndex(1);
        m_fake->hold = true;
        (write ? m_page->btn_set : m_page->btn_read)->click();
        m_fake->fail_pending(FlowAborted());

        QCOMPARE(banner()->text(), QStringLiteral("❌ 已中斷"));
        QVERIFY(banner_red());
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("目前：38400 bps / 8N1"));
        QCOMPARE(m_page->cmb_baud->currentIndex(), 1);
    }

    void rejected_write_reported()
    {
        m_mod->behaviour().reject_writes = true;
        m_page->show_now(DEFAULTS(), QStringLiteral("SIM1"));
        m_page->cmb_baud->setCurrentIndex(m_page->cmb_baud->findData(19200));
        m_page->btn_set->click();

        QVERIFY2(banner()->text().startsWith(QStringLiteral("❌ ")), qPrintable(banner()->text()));
        QVERIFY(banner_red());
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("目前：9600 bps / 8N1"));
        QCOMPARE(m_page->cmb_baud->currentData().toInt(), 19200);
        QCOMPARE(m_mod->serial_baud(), 9600);
    }

    void no_port_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    void no_port()
    {
        QFETCH(bool, write);
        // An empty name stands for no port. Both buttons must then refuse before a flow starts,
        // which the empty call list proves, and the label keeps its initial dash.
        m_fake->port.clear();
        (write ? m_page->btn_set : m_page->btn_read)->click();
        QCOMPARE(banner()->text(),
                 QStringLiteral("❌ 沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。"));
        QVERIFY(banner_red());
        QVERIFY(m_fake->calls.isEmpty());
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("－"));
    }
};

// The moc output is included after this line because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestPageBaud)
#include "tst_page_baud.moc"
