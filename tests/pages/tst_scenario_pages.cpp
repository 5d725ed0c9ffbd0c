// The three deployment pages as built, their option inputs, the detail table and the relay page's
// rebuild, and step 1 folding when a write starts. Nothing here runs a flow (a write is held
// unanswered); writing is in tst_scenario_writes.

#include "scenario_fixture.h"
#include "scenario_parts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// Checks deployment pages through their public widgets, building each one with make_page() on a
// shared fake service. The helpers here turn widgets into plain strings, so that captions and
// table contents compare in one step. Tests change options either directly or through
// change_option(), then look at the rows, the diagram, the detail table and the banner, which
// should all reflect the same choice. On the relay page an option change replaces the row widgets,
// so rows are looked up again by key afterwards. The last test starts a write that the fake holds
// open, to see the page while it is under way.
QString caption(int number, const QString &name, const QString &desc)
{
    // Picks the circled digit by position: number 2 takes the character at index 1, "②". The range
    // is 1 to 9; a larger number gives an empty string.
    const QString digits = QStringLiteral("①②③④⑤⑥⑦⑧⑨");
    return QStringLiteral("<span style='color:#2f6fdf;font-size:17px'>%1</span> <b>%2</b>\u3000"
                          "<span style='color:#666'>%3</span>")
        .arg(digits.mid(number - 1, 1), name, desc);
}

QString caption_of(NodeRow *row)
{
    for (QLabel *l : row->findChildren<QLabel *>())
        if (l != status_label(row))
            return l->text();
    return {};
}

QStringList table_rows(const QTableWidget *t)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QStringLiteral("<none>"));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

class TstScenarioPages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slot with the _data suffix first and then calls the test once for each row,
    // so the two names must stay matched.
    void built_page_data();
    void built_page();
    void air_label_follows_distance_data();
    void air_label_follows_distance();
    void detail_table_follows_options_data();
    void detail_table_follows_options();
    void detail_table_shown_only_when_ticked();
    void detail_table_fits_its_rows_data();
    void detail_table_fits_its_rows();
    void status_never_moves_the_button();
    void relay_count_rebuilds_rows();
    void relay_option_change_recreates_rows_data();
    void relay_option_change_recreates_rows();
    void pairing_code_limits_data();
    void pairing_code_limits();
    void station_warning_between_options_and_rows();
    void wheel_needs_focus_data();
    void wheel_needs_focus();
    void options_fold_once_a_write_starts_data();
    void options_fold_once_a_write_starts();

private:
    // Qt Test runs all slots on one object, so every test shares this fake. A test that changes it
    // has to put it back, or the next ones start from a different state.
    FakeServices fake;
};

// Keys and captions are parallel lists: entry i of both describes the row at position i, and the
// caption's number is that position plus one.
void TstScenarioPages::built_page_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("captions");

    QTest::newRow("one-to-one") << "p2p" << "一對一（兩台互傳）" << QStringList{"A", "B"}
                                << QStringList{caption(1, "A 台", "接甲地設備"), caption(2, "B 台", "接乙地設備")};
    QTest::newRow("one-to-many") << "p2mp" << "一對多（一台主機對多台）" << QStringList{"M", "S"}
                                 << QStringList{caption(1, "主機（發送台）", "接主控設備，1 台"),
                                                caption(2, "接收台", "同設定可多台（設備站號需錯開）")};
    QTest::newRow("relay") << "relay" << "中繼延伸（距離不夠加中繼）" << QStringList{"A", "R1", "B"}
                           << QStringList{caption(1, "A 台（甲地）", "接甲地設備"),
                                          caption(2, "中繼台", "放在中間，只接電源"),
                                          caption(3, "B 台（乙地）", "接乙地設備")};
}

// Building a page triggers no option change: grey first banner, every row idle, default options.
void TstScenarioPages::built_page()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, captions);

    auto page = make_page(kind, &fake);
    auto *title = page->findChild<QLabel *>(QStringLiteral("pagetitle"));
    QVERIFY(title);
    QTEST(title->text(), "title");

    QCOMPARE(page->banner->text(), QStringLiteral("選好設定後，接上第一台模組開始寫入。"));
    QCOMPARE(page->banner->styleSheet(), QStringLiteral("color:#555;"));
    QVERIFY(!page->banner->parent()); // the window's banner band takes it, not the page layout

    QCOMPARE(channel_input(page)->currentIndex(), 0);
    QCOMPARE(channel_input(page)->count(), 3);
    QCOMPARE(channel_input(page)->currentText(), QStringLiteral("頻道 1（920 / 923 MHz）"));
    QCOMPARE(channel_input(page)->itemData(2).toInt(), 3);
    QCOMPARE(code_input(page)->value(), 1);
    QCOMPARE(distance_input(page)->currentData().toString(), QStringLiteral("std"));
    QCOMPARE(distance_input(page)->count(), 3);
    QVERIFY(!encrypt_input(page)->isChecked());
    QVERIFY(!page->question().key());

    QCOMPARE(row_keys(*page), keys);
    for (int i = 0; i < keys.size(); ++i) {
        NodeRow *row = row_of(*page, keys[i]);
        QCOMPARE(caption_of(row), captions[i]);
        // Found by its object name "write", the name the theme's primary buttons are styled by.
        QCOMPARE(write_button(row)->text(), QStringLiteral("寫入這台"));
        QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
        QCOMPARE(status_label(row)->styleSheet(), QStringLiteral("color:#888;"));
        QCOMPARE(row->state(), NodeState::idle);
        QCOMPARE(row->multi(), keys[i] == QLatin1String("S"));
    }

    QCOMPARE(page->topo->kind(), kind);
    QStringList topo_keys;
    for (const PlanNode &n : page->topo->nodes())
        topo_keys << n.key;
    QCOMPARE(topo_keys, keys);
    QVERIFY(fake.calls.isEmpty());
}

// Worked out, the three rates are 18229.17, 5859.375 and 976.5625, shown as 18229, 5859 and 977.
void TstScenarioPages::air_label_follows_distance_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");

    // 7·4/6·500 kHz/2^7, 9·4/6·500 kHz/2^9, 12·4/6·500 kHz/2^12, rounded half to even.
    QTest::newRow("std") << 0 << "此設定：標準（速度快，一般距離），空中速率約 18229 bps";
    QTest::newRow("far") << 1 << "此設定：加強（距離較遠，速度中等），空中速率約 5859 bps";
    QTest::newRow("xfar") << 2 << "此設定：超遠（距離最遠，速度很慢），空中速率約 977 bps";
    QTest::newRow("nothing selected empties the label") << -1 << "";
}

void TstScenarioPages::air_label_follows_distance()
{
    QFETCH(int, index);
    auto page = make_page(QStringLiteral("p2p"), &fake);
    distance_input(page)->setCurrentIndex(2);
    if (index >= 0) {
        distance_input(page)->setCurrentIndex(index);
    } else {
        // No selection cannot come from the user (no plan could be built); the label alone copes.
        const QSignalBlocker block(distance_input(page));
        distance_input(page)->setCurrentIndex(-1);
        options_box(page)->update_air();
    }
    QTEST(air_line(page)->text(), "text");
}

// Each expected row is one node's cells joined by "|". A node receives on the frequency its
// neighbour sends on, and addresses and network IDs are in hexadecimal, four and two digits wide.
void TstScenarioPages::detail_table_follows_options_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("changes"); // "channel=2", "code=5", "distance=1", "encryption", "two relays"
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("one-to-one, channel 1, code 5")
        << "p2p" << QStringList{"code=5"}
        << QStringList{"A 台|920|923|0005|05|開|關|關|維持現況", "B 台|923|920|0005|05|開|關|關|維持現況"};
    // Code 10 shows up as address 000a and network 0a. Both nodes share them, and only the two
    // frequencies are swapped.
    QTest::newRow("one-to-many, channel 3, code 10, encrypted")
        << "p2mp" << QStringList{"channel=3", "code=10", "encryption"}
        << QStringList{"主機（發送台）|922|925|000a|0a|開|開|關|維持現況", "接收台|925|922|000a|0a|開|開|關|維持現況"};
    // Code 58 is 003a for the two ends, but each hop has its own network: fc on the A side and fd
    // on the B side. The relay's address, fcfd, joins the two. A and B show the same frequency
    // pair, since the single relay swaps it once between them.
    QTest::newRow("relay, one relay, code 58")
        << "relay" << QStringList{"code=58"}
        << QStringList{"A 台（甲地）|920|923|003a|fc|開|關|關|維持現況", "中繼台|923|920|fcfd|00|開|關|開|維持現況",
                       "B 台（乙地）|920|923|003a|fd|開|關|關|維持現況"};
    // Three hops use the networks 51, 52 and 53, and the relays are addressed 5152 and 5253. With
    // two relays the frequencies swap twice, so B ends up with the reverse of A's pair. The
    // distance has no column in this table, so changing it must leave the cells alone.
    QTest::newRow("relay, two relays, channel 2, far, encrypted")
        << "relay" << QStringList{"channel=2", "distance=1", "two relays", "encryption"}
        << QStringList{"A 台（甲地）|921|924|0001|51|開|開|關|維持現況", "中繼台 1|924|921|5152|00|開|開|開|維持現況",
                       "中繼台 2|921|924|5253|00|開|開|開|維持現況", "B 台（乙地）|924|921|0001|53|開|開|關|維持現況"};
}

// The table is refreshed on every option change even while its box is unticked and it is hidden.
void TstScenarioPages::detail_table_follows_options()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, changes);

    auto page = make_page(kind, &fake);
    for (const QString &c : changes) {
        const QString name = c.section(QLatin1Char('='), 0, 0);
        const int value = c.section(QLatin1Char('='), 1, 1).toInt();
        if (name == QLatin1String("channel"))
            channel_input(page)->setCurrentIndex(value - 1);
        else if (name == QLatin1String("code"))
            code_input(page)->setValue(value);
        else if (name == QLatin1String("distance"))
            distance_input(page)->setCurrentIndex(value);
        else
            change_option(*page, name);
    }
    QVERIFY(detail_table(page)->isHidden());

    QStringList headers;
    for (int c = 0; c < detail_table(page)->columnCount(); ++c)
        headers << detail_table(page)->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"節點", "發送頻率", "接收頻率", "位址", "網路 ID", "位址過濾", "加密", "中繼", "鮑率"}));
    QTEST(table_rows(detail_table(page)), "rows");

    for (int r = 0; r < detail_table(page)->rowCount(); ++r)
        for (int c = 0; c < detail_table(page)->columnCount(); ++c)
            QCOMPARE(detail_table(page)->item(r, c)->textAlignment(), int(Qt::AlignCenter));
    // The node's name as wide as it needs ("主機（發送台）" whole); the values share the rest.
    QCOMPARE(detail_table(page)->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    for (int c = 1; c < detail_table(page)->columnCount(); ++c)
        QCOMPARE(detail_table(page)->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
    QCOMPARE(detail_table(page)->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TstScenarioPages::detail_table_shown_only_when_ticked()
{
    auto page = make_page(QStringLiteral("p2p"), &fake);
    QVERIFY(detail_box(page)->isCheckable());
    QVERIFY(!detail_box(page)->isChecked());
    QVERIFY(detail_table(page)->isHidden());

    detail_box(page)->setChecked(true);
    QVERIFY(!detail_table(page)->isHidden());
    detail_box(page)->setChecked(false);
    QVERIFY(detail_table(page)->isHidden());
    // Ticking the box is no option change.
    QCOMPARE(page->banner->text(), QStringLiteral("選好設定後，接上第一台模組開始寫入。"));
}

void TstScenarioPages::detail_table_fits_its_rows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("two_relays");
    QTest::newRow("one-to-one, two rows") << "p2p" << false;
    QTest::newRow("relay, four rows") << "relay" << true;
}

// Ticked open, the table shows every row and no blank space under them, without row numbers
// (the node column names each row). Unticked, the box folds to its title line.
void TstScenarioPages::detail_table_fits_its_rows()
{
    QFETCH(QString, kind);
    QFETCH(bool, two_relays);
    auto page = make_page(kind, &fake);
    if (two_relays)
        two_relays_input(page)->setChecked(true);
    page->resize(880, 1400);
    page->show();
    QVERIFY(detail_box(page)->property("folded").toBool());
    const int folded_h = detail_box(page)->height();

    detail_box(page)->setChecked(true);
    QApplication::processEvents();
    QVERIFY(!detail_box(page)->property("folded").toBool());
    QTableWidget *tbl = detail_table(page);
    QVERIFY(!tbl->verticalHeader()->isVisible());
    int rows_h = 0;
    for (int r = 0; r < tbl->rowCount(); ++r)
        rows_h += tbl->rowHeight(r);
    QCOMPARE(tbl->rowCount(), two_relays ? 4 : 2);
    // One line of text per row, however the table was measured before it was first shown.
    for (int r = 0; r < tbl->rowCount(); ++r)
        QVERIFY2(tbl->rowHeight(r) < 2 * tbl->fontMetrics().height(), qPrintable(QString::number(tbl->rowHeight(r))));
    QVERIFY2(tbl->viewport()->height() >= rows_h, qPrintable(QString::number(tbl->viewport()->height())));
    QVERIFY2(tbl->viewport()->height() < rows_h + tbl->rowHeight(0) / 2,
             qPrintable(QStringLiteral("%1 for rows of %2").arg(tbl->viewport()->height()).arg(rows_h)));
    QVERIFY(detail_box(page)->height() > folded_h);

    detail_box(page)->setChecked(false);
    QApplication::processEvents();
    QVERIFY(detail_box(page)->property("folded").toBool());
    QCOMPARE(detail_box(page)->height(), folded_h);
}

// Whatever a row's status says, its write button stays where it was, the receiver row's
// count growing included.
void TstScenarioPages::status_never_moves_the_button()
{
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    page->resize(880, 1000);
    page->show();
    QApplication::processEvents();
    NodeRow *row = row_of(*page, QStringLiteral("S"));
    QVERIFY(row);
    const QRect start = write_button(row)->geometry();

    using S = NodeState;
    const NodeState steps[] = {S::run, S::ok, S::fail, S::ok, S::ok, S::ok, S::ok, S::ok,
                               S::ok,  S::ok, S::ok,   S::ok, S::ok, S::unsure, S::idle};
    for (NodeState step : steps) {
        row->set_state(step);
        QApplication::processEvents();
        QCOMPARE(write_button(row)->geometry(), start);
        // The status is shown whole: it fits the label's width.
        QFont f = status_label(row)->font();
        f.setBold(status_label(row)->styleSheet().contains(QStringLiteral("bold")));
        QVERIFY2(QFontMetrics(f).horizontalAdvance(status_label(row)->text()) <= status_label(row)->contentsRect().width(),
                 qPrintable(status_label(row)->text()));
    }
    QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
}

void TstScenarioPages::relay_count_rebuilds_rows()
{
    auto page = make_page(QStringLiteral("relay"), &fake);
    auto *relay = static_cast<PageRelay *>(page.get());
    QCOMPARE(relay->current_levels(), 1);

    change_option(*page, QStringLiteral("two relays"));
    QCOMPARE(relay->current_levels(), 2);
    QCOMPARE(row_keys(*page), (QStringList{"A", "R1", "R2", "B"}));
    QCOMPARE(caption_of(row_of(*page, "R2")), caption(3, "中繼台 2", "靠乙地那台，只接電源"));
    QCOMPARE(page->topo->nodes().size(), size_t(4));
    QCOMPARE(page->banner->text(), QStringLiteral("選好設定後，接上第一台模組開始寫入。")); // nothing written yet
    for (const auto &[key, row] : *page->rows)
        QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
    // The layout holds exactly the new rows; the old ones are gone once deferred deletes run.
    QCOMPARE(nodes_layout(page)->count(), 4);

    change_option(*page, QStringLiteral("one relay"));
    QCOMPARE(row_keys(*page), (QStringList{"A", "R1", "B"}));
    QCOMPARE(caption_of(row_of(*page, "R1")), caption(2, "中繼台", "放在中間，只接電源"));
    QCOMPARE(nodes_layout(page)->count(), 3);
    QCOMPARE(page->topo->nodes().size(), size_t(3));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(page->nodes_box()->findChildren<NodeRow *>().size(), 3);
}

// The names are the ones change_option() understands. None of them alters the number of relays, so
// the keys stay equal while the widgets change.
void TstScenarioPages::relay_option_change_recreates_rows_data()
{
    QTest::addColumn<QString>("option");
    for (const char *o : {"channel", "code", "distance", "encryption"})
        QTest::newRow(o) << QString::fromLatin1(o);
}

void TstScenarioPages::relay_option_change_recreates_rows()
{
    QFETCH(QString, option);
    auto page = make_page(QStringLiteral("relay"), &fake);
    // A QPointer turns null when its object is destroyed, which a plain pointer would not show.
    // The test also fixes a rule for callers: a row pointer of the relay page must not be kept
    // across an option change.
    QPointer<NodeRow> old = row_of(*page, "R1");
    change_option(*page, option);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(old.isNull());
    QCOMPARE(row_keys(*page), (QStringList{"A", "R1", "B"}));
    QVERIFY(row_of(*page, "R1"));
}

// The relay page stops at 58 because it needs several network IDs for each code. In the relay rows
// of the detail table test, code 1 starts at 0x51 (81) and code 58 at 0xfc (252), a step of 3 per
// code. On that pattern code 59 would start at 255, and its next ID no longer fits in two
// hexadecimal digits.
void TstScenarioPages::pairing_code_limits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("spin_tip");

    const QString general = "同一組的模組配對碼要相同；不同組用不同配對碼";
    QTest::newRow("one-to-one") << "p2p" << 80 << general;
    QTest::newRow("one-to-many") << "p2mp" << 80 << general;
    QTest::newRow("relay") << "relay" << 58 << "同一組的模組配對碼要相同；中繼情境配對碼上限 58";
}

void TstScenarioPages::pairing_code_limits()
{
    QFETCH(QString, kind);
    QFETCH(int, max);

    auto page = make_page(kind, &fake);
    QCOMPARE(code_input(page)->minimum(), 1);
    code_input(page)->setValue(99);
    QCOMPARE(code_input(page)->value(), max);
    code_input(page)->setValue(0);
    QCOMPARE(code_input(page)->value(), 1);
    QTEST(code_input(page)->toolTip(), "spin_tip");
    // The field's label and the spin box's container keep the general tooltip.
    QCOMPARE(code_input(page)->parentWidget()->toolTip(), QStringLiteral("同一組的模組配對碼要相同；不同組用不同配對碼"));
}

void TstScenarioPages::station_warning_between_options_and_rows()
{
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    auto *p2mp = static_cast<PageP2MP *>(page.get());
    QCOMPARE(p2mp->station_box->title(), QStringLiteral("⚠ 接多台一定要注意：設備「站號」要各不相同"));
    QCOMPARE(p2mp->station_box->styleSheet(), QStringLiteral("QGroupBox{border-color:#e0b070;background:#fffaf0;}"));

    QStringList order;
    for (int i = 0; i < page->body->count(); ++i)
        if (auto *box = qobject_cast<QGroupBox *>(page->body->itemAt(i)->widget()))
            order << box->title().left(5);
    QCOMPARE(order, (QStringList{"第 1 步", "⚠ 接多台", "第 2 步", "多個轉接器", "📡 測試", "進階明細（"}));
}

void TstScenarioPages::wheel_needs_focus_data()
{
    QTest::addColumn<QString>("input");
    for (const char *i : {"channel", "code", "distance"})
        QTest::newRow(i) << QString::fromLatin1(i);
}

// An unfocused option input ignores the wheel, so scrolling the page never changes the group.
void TstScenarioPages::wheel_needs_focus()
{
    QFETCH(QString, input);
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    QWidget *w = input == QLatin1String("channel") ? static_cast<QWidget *>(channel_input(page))
                 : input == QLatin1String("code")  ? static_cast<QWidget *>(code_input(page))
                                                   : static_cast<QWidget *>(distance_input(page));
    auto value = [&] { return QStringList{channel_input(page)->currentText(), code_input(page)->text(), distance_input(page)->currentText()}; };
    const QStringList before = value();

    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &down);
    QCOMPARE(value(), before);
    QCOMPARE(page->banner->text(), QStringLiteral("選好設定後，接上第一台模組開始寫入。"));
    QCOMPARE(w->focusPolicy(), Qt::StrongFocus);
}

void TstScenarioPages::options_fold_once_a_write_starts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("port"); // empty: none selected
    QTest::addColumn<QStringList>("summary"); // what the folded line says, besides the choice lists
    QTest::newRow("one-to-one") << "p2p" << "SIM1" << QStringList{"配對碼 7", "加密"};
    QTest::newRow("one-to-many") << "p2mp" << "SIM1" << QStringList{"配對碼 7", "加密"};
    QTest::newRow("relay, two relays") << "relay" << "SIM1" << QStringList{"配對碼 7", "加密", "2 台中繼"};
    QTest::newRow("no port: nothing starts") << "p2p" << "" << QStringList();
    // The press only asked a question, or failed before anything was sent: nothing to keep.
    QTest::newRow("a question only") << "p2p" << "SIM1 ^" << QStringList();
    QTest::newRow("failed, nothing sent") << "p2mp" << "SIM1 !" << QStringList();
    QTest::newRow("failed after the write went out") << "p2p" << "SIM1 ?" << QStringList{"配對碼 7", "加密"};
}

// Once a write has gone out, step 1 is one line saying what was chosen, so that the rows and a
// long banner fit; "修改" opens it again, and changing an option there still resets every row.
// A press that only asked a question, or failed before sending anything, leaves it open.
void TstScenarioPages::options_fold_once_a_write_starts()
{
    QFETCH(QString, kind);
    QFETCH(QString, port);
    QFETCH(QStringList, summary);
    const QString ending = port.section(QLatin1Char(' '), 1); // "^" a question, "!" failed, "?" maybe written
    port = port.section(QLatin1Char(' '), 0, 0);
    fake.port = port;
    fake.hold = true;
    const auto restore = qScopeGuard([this] {
        fake.port = QStringLiteral("SIM1");
        fake.hold = false;
        fake.pending.reset();
    });
    auto page = make_page(kind, &fake);
    page->resize(880, 900);
    page->show();
    code_input(page)->setValue(7);
    distance_input(page)->setCurrentIndex(2);
    encrypt_input(page)->setChecked(true);
    if (two_relays_input(page))
        two_relays_input(page)->setChecked(true);
    QVERIFY(options_inputs(page)->isVisible());
    QVERIFY(!options_line(page)->isVisible());
    const int open_h = options_box(page)->sizeHint().height();

    press(*page, page->rows->front().first);
    if (!port.isEmpty()) {
        // Nothing is written yet while the module is being read.
        QVERIFY(fake.pending);
        QVERIFY(options_inputs(page)->isVisible());
        if (ending == QLatin1String("^"))
            fake.fail_pending(FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「B 台」了"), DEFAULTS()));
        else if (ending == QLatin1String("!"))
            fake.fail_pending(FlowError(QStringLiteral("找不到模組")));
        else if (ending == QLatin1String("?"))
            fake.fail_pending(FlowError(QStringLiteral("寫入後沒有回應"), Changed::params));
        else
            finish_ok(fake);
    }
    if (summary.isEmpty()) {
        QVERIFY(!fake.pending);
        QVERIFY(options_inputs(page)->isVisible());
        QVERIFY(!options_line(page)->isVisible());
        return;
    }
    QVERIFY(!options_inputs(page)->isVisible());
    QVERIFY(options_line(page)->isVisible());
    QVERIFY2(options_box(page)->sizeHint().height() < open_h / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(options_box(page)->sizeHint().height()).arg(open_h)));
    const QString line = summary_line(page)->text();
    QVERIFY2(line.contains(channel_input(page)->currentText()) && line.contains(distance_input(page)->currentText()), qPrintable(line));
    for (const QString &part : summary)
        QVERIFY2(line.contains(part), qPrintable(line));
    QVERIFY(!line.contains(QStringLiteral("不加密")));
    press(*page, page->rows->back().first);
    finish_ok(fake);
    QVERIFY(!options_inputs(page)->isVisible()); // stays folded for the next module

    unfold_button(page)->click();
    QVERIFY(options_inputs(page)->isVisible());
    QVERIFY(!options_line(page)->isVisible());
    code_input(page)->setValue(8);
    QCOMPARE(page->rows->front().second->state(), NodeState::idle);
}

QTEST_MAIN(TstScenarioPages)
#include "tst_scenario_pages.moc"
