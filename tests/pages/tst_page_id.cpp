// The pairing-code page against a fake window, with the module simulator behind the serial factory.

#include "lora_link.h"
#include "membership.h"
#include "page_fixture.h"
#include "page_id.h"
#include "password.h"
#include "plans.h"
#include "readout.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextDocument>
#include <QtTest>
#include <memory>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Null and empty are kept apart: QString() becomes no value, while "" would become a value that is
// empty. The data tables use QString() to say that a field must not be passed to the flow.
std::optional<QString> opt_text(const QString &v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v);
}

// Gives the text as a user would see it: tags are gone, entities are decoded and <br> becomes a
// newline. Comparing this form shows whether markup was rendered or displayed literally.
QString plain_text(const QString &rich)
{
    QTextDocument doc;
    doc.setHtml(rich);
    return doc.toPlainText();
}

} // namespace

class TestPageID : public QObject, private PageFixture<PageID> {
    Q_OBJECT

    // Opens the advanced box and types into its address and network id fields.
    void fill_advanced(const QString &addr, const QString &ntid)
    {
        // The box is opened first because its fields are hidden while it is collapsed, so the
        // input goes in the way a user would have to enter it.
        m_page->box_adv->setChecked(true);
        m_page->ed_addr->setText(addr);
        m_page->ed_ntid->setText(ntid);
    }

private slots:
    // The read button stays where it was however many lines the read-out has.
    void read_button_stays_put()
    {
        // The page gets a fixed size and is really shown, since a layout hands out meaningful
        // positions once its window is up. The pending events are processed before the reference
        // position is taken.
        m_page->resize(880, 700);
        m_page->show();
        QApplication::processEvents();
        const QRect before = m_page->btn_read->geometry();
        m_page->read_done(node_a(1));
        // Several rounds, because a label that grows posts a layout request and handling that can
        // post another. One round might compare positions before the layout has settled.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        // Makes sure the read-out really takes up many lines, at more than twice the button's
        // height. Without that growth the equal position below would prove nothing.
        QVERIFY2(m_page->lbl_now->height() > 2 * before.height(), qPrintable(QString::number(m_page->lbl_now->height())));
        QCOMPARE(m_page->btn_read->geometry(), before);
    }

    void init() { set_up_page(); }

    void cleanup() { tear_down_page(); }

    void starts_collapsed_with_first_code()
    {
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("－"));
        // The pairing code runs from 1 to 80, which keeps its hexadecimal form within the two
        // digits of the network id: 80 is 50.
        QCOMPARE(m_page->sp_pair->minimum(), 1);
        QCOMPARE(m_page->sp_pair->maximum(), 80);
        QCOMPARE(m_page->sp_pair->value(), 1);
        QVERIFY(!m_page->chk_enc->isChecked());
        QVERIFY(!m_page->box_adv->isChecked());
        // The length limits match the digit counts the flow demands, four for the address and two
        // for the network id. Input that is too short is still possible and is left to the flow to
        // refuse.
        QCOMPARE(m_page->ed_addr->maxLength(), 4);
        QCOMPARE(m_page->ed_ntid->maxLength(), 2);
        QVERIFY(m_page->banner->text().isEmpty());
    }

    void read_shows_every_line_in_order()
    {
        m_mod->set_params(node_a(0));
        m_page->btn_read->click();

        QCOMPARE(m_fake->calls.size(), 1);
        QCOMPARE(m_fake->calls[0].port, QStringLiteral("SIM1"));
        ModuleParams expected = node_a(0);
        expected.rssi = m_mod->behaviour().rssi;
        QStringList lines = m_page->lbl_now->text().split(QStringLiteral("<br>"));
        // The last line says when and on which port the module was read.
        const QString stamp = plain_text(lines.takeLast());
        QVERIFY2(fresh_stamp(stamp, QStringLiteral("SIM1")), qPrintable(stamp));
        QCOMPARE(lines, explain_module(expected));
        QCOMPARE(lines.first(), QStringLiteral("這台是：一對一「A 台」／一對多「主機（發送台）」（頻道 1，配對碼 5；兩頁寫的設定一樣）"));
        QVERIFY(lines.contains(QStringLiteral("配對碼：5")));
        QCOMPARE(lines.last(), QStringLiteral("訊號強度 RSSI：-40 dBm（越接近 0 越強）"));
        QCOMPARE(banner()->text(), QStringLiteral("✅ 讀取完成（加密勾選已跟著這台目前狀態）"));
        QVERIFY(banner_green());
    }

    void read_follows_encryption_data()
    {
        QTest::addColumn<int>("uspw");
        QTest::addColumn<bool>("ticked_before");
        QTest::addColumn<bool>("ticked_after");
        // Code 1 ticks the box, and 0 or 2 unticks it. When the module did not report the value,
        // the box keeps the user's choice, which is why absence is tried from both states.
        QTest::newRow("on ticks") << 1 << false << true;
        QTest::newRow("off unticks") << 0 << true << false;
        QTest::newRow("other code unticks") << 2 << true << false;
        QTest::newRow("absent keeps ticked") << ABSENT << true << true;
        QTest::newRow("absent keeps unticked") << ABSENT << false << false;
    }

    void read_follows_encryption()
    {
        QFETCH(int, uspw);
        QFETCH(bool, ticked_before);
        QFETCH(bool, ticked_after);
        // The state is set before the click, so the change, or the lack of one, can be traced to
        // the read-out that arrives later.
        m_page->chk_enc->setChecked(ticked_before);
        m_fake->hold = true;
        m_page->btn_read->click();
        QCOMPARE(banner()->text(), QStringLiteral("讀取中…"));
        QVERIFY(banner_running());
        QVERIFY(m_fake->pending);

        FlowResult r;
        // A normal read-out with one value replaced, so the tick box cannot be reacting to
        // anything but the encryption code.
        r.readout = node_a(0);
        r.readout->uspw = opt(uspw);
        m_fake->pending->on_ok(r);

        QCOMPARE(m_page->chk_enc->isChecked(), ticked_after);
        // The banner text is the same in each row, including those where the read-out had no
        // encryption value to follow.
        QCOMPARE(banner()->text(), QStringLiteral("✅ 讀取完成（加密勾選已跟著這台目前狀態）"));
    }

    // A module's answers end up as rich text: markup in them must show as typed, not render.
    void read_shows_module_text_literally()
    {
        ModuleParams readout;
        readout.addr = QStringLiteral("<b>x");
        readout.ntid = QStringLiteral("&amp;");
        m_page->read_done(readout);
        const QString shown = plain_text(m_page->lbl_now->text());
        // If the values went in unescaped, the tag would disappear and the entity would turn into
        // a plain ampersand, leaving "x / &". The check asks for both exactly as the module sent
        // them.
        QVERIFY2(shown.contains(QStringLiteral("<b>x / &amp;")), qPrintable(shown));
    }

    void write_pair_code_without_encryption_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("module_uspw");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("ntid");
        QTest::newRow("first code") << 1 << 0 << "0001" << "01";
        // The code is written in lower-case hexadecimal, padded to four digits for the address and
        // two for the network id: 42 is 2a, so 002a and 2a. A decimal 0042 would fail here.
        QTest::newRow("hex digits") << 42 << 0 << "002a" << "2a";
        QTest::newRow("last code") << 80 << 0 << "0050" << "50";
        // Starts from a module with encryption on, to show that an unticked box actively switches
        // it off and does not merely leave it alone.
        QTest::newRow("switches encryption off") << 7 << 1 << "0007" << "07";
    }

    void write_pair_code_without_encryption()
    {
        QFETCH(int, code);
        QFETCH(int, module_uspw);
        QFETCH(QString, addr);
        QFETCH(QString, ntid);
        ModuleParams before = DEFAULTS();
        before.uspw = module_uspw;
        m_mod->set_params(before);

        m_page->sp_pair->setValue(code);
        m_page->btn_pair->click();

        QCOMPARE(m_fake->calls.size(), 1);
        const FlowArgs &a = m_fake->calls[0];
        QCOMPARE(a.addr, std::optional<QString>(addr));
        QCOMPARE(a.ntid, std::optional<QString>(ntid));
        QCOMPARE(a.encrypt, std::optional<bool>(false));
        // With encryption off no password goes along, so the module's own is not replaced.
        QVERIFY(!a.password);
        QCOMPARE(banner()->text(),
                 QStringLiteral("✅ 配對碼已改為 %1（本台加密＝關；目標組若有開加密會通不了；其他設定未動）").arg(code));
        QVERIFY(banner_green());

        const ModuleParams after = m_mod->params();
        QCOMPARE(after.addr, std::optional<QString>(addr));
        QCOMPARE(after.ntid, std::optional<QString>(ntid));
        QCOMPARE(after.uspw, std::optional<int>(0));
        QCOMPARE(after.usad, std::optional<int>(1));
        // Frequency and baud rate are compared with the values before the write, which backs up
        // the banner's claim that other settings were left alone.
        QCOMPARE(after.tfrq, before.tfrq);
        QCOMPARE(after.buad, before.buad);
    }

    void write_pair_code_with_encryption()
    {
        const QString factory_pw = m_mod->password();
        m_page->sp_pair->setValue(5);
        m_page->chk_enc->setChecked(true);
        m_fake->hold = true;
        m_page->btn_pair->click();
        // Read first: "寫入" only once the flow says its first change goes out.
        QCOMPARE(banner()->text(), QStringLiteral("⏳ 讀取中…（先讀出這台目前的設定，還沒寫入）"));
        QVERIFY(banner_running());
        m_fake->phase_pending(FlowPhase::writing);
        QCOMPARE(banner()->text(), QStringLiteral("⏳ 寫入配對碼 5 …請不要拔線"));
        QVERIFY(banner_running());
        m_page->chk_enc->setChecked(false); // the tick taken at the press counts
        m_fake->complete();

        QCOMPARE(m_fake->calls.size(), 1);
        const FlowArgs &a = m_fake->calls[0];
        QCOMPARE(a.addr, std::optional<QString>(QStringLiteral("0005")));
        QCOMPARE(a.ntid, std::optional<QString>(QStringLiteral("05")));
        QCOMPARE(a.encrypt, std::optional<bool>(true));
        QVERIFY(a.password && a.password->size() == 8);
        QVERIFY(*a.password != factory_pw);

        QVERIFY2(m_fake->progress.contains(QStringLiteral("處理無線密碼（同組要同密碼才通）…")),
                 qPrintable(m_fake->progress.join('\n')));
        QCOMPARE(m_mod->params().uspw, std::optional<int>(1));
        QCOMPARE(m_mod->password(), *a.password);
        QCOMPARE(banner()->text(), QStringLiteral("✅ 配對碼已改為 5（本台加密＝開；目標組若沒開加密會通不了；其他設定未動）"));

        // Neither password may surface anywhere the user or a log can see.
        const QString seen = m_fake->progress.join('\n') + banner()->text() + m_page->lbl_now->text();
        QVERIFY(!seen.contains(*a.password));
        QVERIFY(!seen.contains(factory_pw));
    }

    void advanced_fields_reach_flow_data()
    {
        QTest::addColumn<QString>("addr_in");
        QTest::addColumn<QString>("ntid_in");
        QTest::addColumn<QString>("addr"); // null: not passed
        QTest::addColumn<QString>("ntid");
        QTest::newRow("upper case, no network id") << "0A0B" << "" << "0a0b" << QString();
        // Blanks are trimmed and letters lowered, but nothing is padded: " AB " becomes ab, two
        // digits short of an address. Judging the length is the flow's part, shown in
        // advanced_refused_by_flow().
        QTest::newRow("blanks around both") << " AB " << " F" << "ab" << "f";
        // A field of blanks alone counts as not filled in, so it arrives as no value and not as an
        // empty address.
        QTest::newRow("blank address") << "   " << "0C" << QString() << "0c";
        QTest::newRow("both") << "beef" << "7e" << "beef" << "7e";
    }

    void advanced_fields_reach_flow()
    {
        QFETCH(QString, addr_in);
        QFETCH(QString, ntid_in);
        QFETCH(QString, addr);
        QFETCH(QString, ntid);
        fill_advanced(addr_in, ntid_in);
        m_fake->hold = true;
        m_page->btn_adv->click();

        QCOMPARE(m_fake->calls.size(), 1);
        const FlowArgs &a = m_fake->calls[0];
        QCOMPARE(a.addr, opt_text(addr));
        QCOMPARE(a.ntid, opt_text(ntid));
        QVERIFY(!a.encrypt);
        QVERIFY(!a.password);
        QCOMPARE(banner()->text(), QStringLiteral("⏳ 讀取中…（先讀出這台目前的設定，還沒寫入）"));
        m_fake->phase_pending(FlowPhase::restarting);
        QCOMPARE(banner()->text(), QStringLiteral("⏳ 寫入進階值…請不要拔線"));
        QVERIFY(banner_running());
    }

    void advanced_write_keeps_the_rest()
    {
        // This variant of the module has encryption on, so the checks below can tell whether an
        // address-only write switched it off.
        m_mod->set_params(node_a(1));
        m_page->box_adv->setChecked(true);
        m_page->ed_addr->setText(QStringLiteral("0A0B"));
        m_page->btn_adv->click();

        QCOMPARE(banner()->text(), QStringLiteral("✅ 已寫入"));
        const ModuleParams after = m_mod->params();
        QCOMPARE(after.addr, std::optional<QString>(QStringLiteral("0a0b")));
        // The network id field was left empty, so the module's 05 has to survive next to the new
        // address.
        QCOMPARE(after.ntid, std::optional<QString>(QStringLiteral("05")));
        QCOMPARE(after.uspw, std::optional<int>(1));
        QCOMPARE(after.rfrq, std::optional<int>(923));
    }

    void advanced_refused_by_flow_data()
    {
        QTest::addColumn<QString>("addr_in");
        QTest::addColumn<QString>("ntid_in");
        QTest::addColumn<QString>("message");
        QTest::newRow("three digit address") << "abc" << "" << "❌ 位址需 4 位 16 進位（0-9 a-f）";
        // Four characters long, so the length alone would pass; the letter g is what has to be
        // caught. The network id in this row is valid.
        QTest::newRow("non-hex address") << "00g1" << "01" << "❌ 位址需 4 位 16 進位（0-9 a-f）";
        // The empty address is skipped rather than reported, so the message is about the network
        // id.
        QTest::newRow("one digit network id") << "" << "1" << "❌ 網路 ID 需 2 位 16 進位（0-9 a-f）";
    }

    void advanced_refused_by_flow()
    {
        QFETCH(QString, addr_in);
        QFETCH(QString, ntid_in);
        QFETCH(QString, message);
        fill_advanced(addr_in, ntid_in);
        m_page->btn_adv->click();

        QCOMPARE(banner()->text(), message);
        QVERIFY(banner_red());
        QCOMPARE(m_sims->open_count(), 0);
        QCOMPARE(m_page->ed_addr->text(), addr_in);
        QCOMPARE(m_page->ed_ntid->text(), ntid_in);
    }

    void nothing_runs_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("addr_in");
        QTest::addColumn<QString>("ntid_in");
        QTest::addColumn<QString>("message");
        const QString no_port = QStringLiteral(
            "❌ 沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");
        QTest::newRow("both empty") << "SIM1" << "" << "" << "請至少填一項";
        QTest::newRow("white space only") << "SIM1" << "  " << " " << "請至少填一項";
        // Both reasons to refuse apply here, and the missing port has to win. This row fixes the
        // order of the two checks.
        QTest::newRow("no port before empty check") << "" << "" << "" << no_port;
        QTest::newRow("no port with values") << "" << "0a0b" << "01" << no_port;
    }

    void nothing_runs()
    {
        QFETCH(QString, port);
        QFETCH(QString, addr_in);
        QFETCH(QString, ntid_in);
        QFETCH(QString, message);
        m_fake->port = port;
        fill_advanced(addr_in, ntid_in);
        m_page->btn_adv->click();

        QCOMPARE(banner()->text(), message);
        QVERIFY(banner_red());
        // Here the page itself refuses and no flow is started. That differs from a malformed
        // value, which does reach the flow and is turned down there.
        QVERIFY(m_fake->calls.isEmpty());
    }

    void no_port_stops_every_button_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("read") << "讀出這台目前設定";
        QTest::newRow("pairing code") << "寫入配對碼";
    }

    void no_port_stops_every_button()
    {
        QFETCH(QString, button);
        m_fake->port.clear();
        // The button is looked up by its label. If the text is changed on the page, the null check
        // below fails with the row's name instead of the test clicking on nothing.
        QPushButton *target = nullptr;
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == button)
                target = b;
        QVERIFY(target);
        target->click();
        QVERIFY(banner()->text().startsWith(QStringLiteral("❌ 沒找到 COM 埠")));
        QVERIFY(m_fake->calls.isEmpty());
        // The read-out keeps its initial dash, so a refused press leaves no trace outside the
        // banner. The advanced button has its own rows for this in nothing_runs().
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("－"));
    }

    void failure_keeps_inputs()
    {
        m_page->sp_pair->setValue(12);
        m_page->chk_enc->setChecked(true);
        m_page->box_adv->setChecked(true);
        m_page->ed_addr->setText(QStringLiteral("0a0b"));
        // Held so that the failure can be injected. The inputs checked afterwards include the
        // advanced address, which the pressed button does not use.
        m_fake->hold = true;
        m_page->btn_pair->click();
        m_fake->fail_pending(FlowAborted());

        QCOMPARE(banner()->text(), QStringLiteral("❌ 已中斷"));
        QVERIFY(banner_red());
        QCOMPARE(m_page->sp_pair->value(), 12);
        QVERIFY(m_page->chk_enc->isChecked());
        QCOMPARE(m_page->ed_addr->text(), QStringLiteral("0a0b"));
        QCOMPARE(m_page->lbl_now->text(), QStringLiteral("－"));
    }

    // SIM1 (encrypted, pairing code 5) is read, then one thing happens; the read-out and the
    // encryption tick taken from it hold for the module in front of the page only.
    void shows_only_the_module_in_front_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("first"); // the first line shown; "－": nothing
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("banner");
        QTest::newRow("another port") << "port SIM2" << "－" << false << "";
        QTest::newRow("another port, the tick the installer's own") << "tick, port SIM2" << "－" << true << "";
        QTest::newRow("no module found") << "fail" << "上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）" << true
                                         << "❌ 找不到模組（各種鮑率都沒回應）。";
        QTest::newRow("another module read") << "succeed" << "這台是：配對碼 7" << false
                                             << "✅ 讀取完成（加密勾選已跟著這台目前狀態）";
    }
    void shows_only_the_module_in_front()
    {
        QFETCH(QString, event);
        QFETCH(QString, first);
        QFETCH(bool, ticked);
        QFETCH(QString, banner);
        m_mod->set_params(node_a(1));
        m_page->btn_read->click();
        QVERIFY(m_page->chk_enc->isChecked());

        if (event.startsWith(QStringLiteral("tick, "))) {
            m_page->chk_enc->click(); // the installer unticks and ticks again: the tick is theirs
            m_page->chk_enc->click();
            event = event.mid(6);
        }
        happen(event, m_page->btn_read, [&] {
            ModuleParams code7 = DEFAULTS(); // given pairing code 7 on this page, encryption off
            code7.usad = 1;
            code7.addr = QStringLiteral("0007");
            code7.ntid = QStringLiteral("07");
            m_mod->set_params(code7);
        });

        QCOMPARE(plain_text(m_page->lbl_now->text()).section('\n', 0, 0), first);
        QCOMPARE(m_page->chk_enc->isChecked(), ticked);
        QCOMPARE(this->banner()->text(), banner);
    }

    void write_marks_the_old_readout_data()
    {
        QTest::addColumn<bool>("read_first");
        QTest::addColumn<QString>("action"); // "pair", "adv" or "read"
        QTest::addColumn<int>("failure"); // 0: the flow succeeds, 1: it fails, 2: it is aborted
        QTest::addColumn<int>("changed"); // Changed, with a failure
        // "before" (unchanged), "marked" (before, said to be old), "earlier" (said to be an earlier
        // module's: this try reached none) or "readback"
        QTest::addColumn<QString>("shown");
        const int nothing = int(Changed::nothing), params = int(Changed::params);

        QTest::newRow("pairing code written") << true << "pair" << 0 << nothing << "readback";
        QTest::newRow("advanced values written") << true << "adv" << 0 << nothing << "readback";
        QTest::newRow("written with nothing read before") << false << "pair" << 0 << nothing << "readback";
        QTest::newRow("failed after the write") << true << "pair" << 1 << params << "marked";
        QTest::newRow("aborted after the write") << true << "adv" << 2 << params << "marked";
        QTest::newRow("failed after the new password") << true << "pair" << 1 << int(Changed::password) << "marked";
        QTest::newRow("failed before the write") << true << "pair" << 1 << nothing << "earlier";
        QTest::newRow("a later read fails") << true << "read" << 1 << nothing << "earlier";
        QTest::newRow("failed with nothing read yet") << false << "pair" << 1 << params << "before";
    }

    // After a write the page shows what the module read back; after a write that may or may not
    // have happened, the read-out on the page is what the module held before, and it says so.
    void write_marks_the_old_readout()
    {
        QFETCH(bool, read_first);
        QFETCH(QString, action);
        QFETCH(int, failure);
        QFETCH(int, changed);
        QFETCH(QString, shown);

        m_mod->set_params(node_a(0));
        if (read_first)
            m_page->btn_read->click();
        const QString before = plain_text(m_page->lbl_now->text());

        m_fake->hold = true;
        if (action == QLatin1String("adv")) {
            fill_advanced(QStringLiteral("0102"), QString());
            m_page->btn_adv->click();
        } else if (action == QLatin1String("read")) {
            m_page->btn_read->click();
        } else {
            m_page->btn_pair->click();
        }
        if (failure == 0)
            m_fake->complete();
        else if (failure == 1)
            m_fake->fail_pending(FlowError(QStringLiteral("找不到模組"), Changed(changed)));
        else
            m_fake->fail_pending(FlowAborted(Changed(changed)));

        const QString now = plain_text(m_page->lbl_now->text());
        if (shown == QLatin1String("readback")) {
            // The module's values after the write, not the read-out before it, stamped as such.
            QVERIFY2(now.startsWith(explain_module(m_mod->params()).join('\n') + '\n'), qPrintable(now));
            QVERIFY(now != before);
            QVERIFY2(QRegularExpression(QStringLiteral("\\n寫入後讀回 \\d\\d:\\d\\d:\\d\\d 從 %1$")
                                            .arg(QRegularExpression::escape(m_fake->port)))
                         .match(now)
                         .hasMatch(),
                     qPrintable(now));
        } else if (shown == QLatin1String("marked")) {
            QCOMPARE(now, QStringLiteral("寫入前的讀值（要看寫入後的設定請再讀一次）\n") + before);
        } else if (shown == QLatin1String("earlier")) {
            QCOMPARE(now, QStringLiteral("上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）\n") + before);
        } else {
            QCOMPARE(now, before);
        }

        // Reading again shows the module as it is now, unmarked.
        m_fake->hold = false;
        m_page->btn_read->click();
        QVERIFY2(fresh_stamp(plain_text(m_page->lbl_now->text()).section('\n', -1), m_fake->port),
                 qPrintable(m_page->lbl_now->text()));
        QVERIFY(!plain_text(m_page->lbl_now->text()).contains(QStringLiteral("寫入前的讀值")));
    }

    void module_not_found_is_reported()
    {
        // No module is attached under this name, so the flow itself fails on opening the port. The
        // test pins the start of the message, which names the port, and leaves the reason after it
        // open.
        m_fake->port = QStringLiteral("SIM9");
        m_page->btn_read->click();
        QVERIFY2(banner()->text().startsWith(QStringLiteral("❌ 無法開啟 SIM9")), qPrintable(banner()->text()));
        QVERIFY(banner_red());
    }

    void advanced_box_toggles_its_widgets()
    {
        QList<QWidget *> all = {m_page->ed_addr, m_page->ed_ntid, m_page->btn_adv};
        // The two captions have no members on the page, so they are found by text inside the box.
        // They must fold away with the fields, or they would be left standing alone.
        for (const QString &text : {QStringLiteral("位址（4 位 16 進位）"), QStringLiteral("網路 ID（2 位 16 進位）")}) {
            QLabel *label = nullptr;
            for (QLabel *l : m_page->box_adv->findChildren<QLabel *>())
                if (l->text() == text)
                    label = l;
            QVERIFY2(label, qPrintable(text));
            all << label;
        }

        // isHidden() reports the widget's own state, whereas isVisible() would also depend on each
        // parent being shown.
        for (QWidget *w : all)
            QVERIFY(w->isHidden());
        m_page->box_adv->setChecked(true);
        for (QWidget *w : all)
            QVERIFY(!w->isHidden());
        m_page->ed_addr->setText(QStringLiteral("1234"));
        m_page->ed_ntid->setText(QStringLiteral("56"));
        // Folding the box hides the widgets but must not clear them. The box itself stays, as its
        // tick is the way to open it again.
        m_page->box_adv->setChecked(false);
        for (QWidget *w : all)
            QVERIFY(w->isHidden());
        QVERIFY(!m_page->box_adv->isHidden());
        QCOMPARE(m_page->ed_addr->text(), QStringLiteral("1234"));
        QCOMPARE(m_page->ed_ntid->text(), QStringLiteral("56"));
    }
};

QTEST_MAIN(TestPageID)
#include "tst_page_id.moc"
