// The topology diagram: the pure row layout and box geometry, the state texts and colours, and a
// few pixel checks that the paint event draws what the layout computed.

#include "page_kit.h"
#include "plans.h"
#include "topo_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QtTest>

using namespace tavimor;

Q_DECLARE_METATYPE(tavimor::NodeState)
Q_DECLARE_METATYPE(tavimor::Plan)

namespace {

// A plan with only the fields the diagram reads; keys decide box kinds and the stack.
Plan make_plan(const QStringList &keys)
{
    Plan plan;
    for (const QString &k : keys)
        plan.push_back(PlanNode{k, k + QStringLiteral(" 台"), QStringLiteral("說明 ") + k, {}});
    return plan;
}

// "D:甲地設備 W N1 V N2 W D:乙地設備": the segment sequence in one line (node numbers 1-based).
QString describe(const std::vector<TopoSegment> &segs)
{
    QStringList out;
    for (const auto &s : segs) {
        switch (s.kind) {
        case TopoSegment::Device:
            out << QStringLiteral("D:") + s.label;
            break;
        case TopoSegment::Wire:
            out << QStringLiteral("W");
            break;
        case TopoSegment::Wave:
            out << QStringLiteral("V");
            break;
        case TopoSegment::Node:
            out << QStringLiteral("N%1").arg(s.node_index + 1);
            break;
        case TopoSegment::Stack:
            out << QStringLiteral("S%1").arg(s.node_index + 1);
            break;
        }
    }
    return out.join(QLatin1Char(' '));
}

QImage render(TopoView &view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TstTopoView : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void empty_plan_lays_out_nothing();
    void box_geometry_data();
    void box_geometry();
    void texts_fit_their_boxes_data();
    void texts_fit_their_boxes();
    void long_texts_widen_or_wrap_data();
    void long_texts_widen_or_wrap();
    void status_texts_data();
    void status_texts();
    void state_colours_data();
    void state_colours();
    void empty_plan_paints_nothing();
    void box_fill_follows_state_data();
    void box_fill_follows_state();
    void receiver_node_has_ghosts_behind();
    void missing_state_is_drawn_idle();
    void second_set_plan_replaces_first();
};

void TstTopoView::layout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("start");

    const QStringList p2p = {"A", "B"};
    const QStringList p2mp = {"M", "S"};
    const QStringList relay1 = {"A", "R1", "B"};
    const QStringList relay2 = {"A", "R1", "R2", "B"};
    const QString seq_p2p = "D:甲地設備 W N1 V N2 W D:乙地設備";
    const QString seq_p2mp = "D:主控設備 W N1 V S2";
    const QString seq_r1 = "D:甲地設備 W N1 V N2 V N3 W D:乙地設備";
    const QString seq_r2 = "D:甲地設備 W N1 V N2 V N3 V N4 W D:乙地設備";

    QTest::newRow("one-to-one centred") << "p2p" << p2p << 1000.0 << seq_p2p << 454.0 << 273.0;
    QTest::newRow("one-to-one, odd width keeps the half") << "p2p" << p2p << 1001.0 << seq_p2p << 454.0 << 273.5;
    QTest::newRow("one-to-one just too narrow for the margin") << "p2p" << p2p << 465.0 << seq_p2p << 454.0 << 6.0;
    QTest::newRow("one-to-many ends with the stack") << "p2mp" << p2mp << 800.0 << seq_p2mp << 392.0 << 204.0;
    QTest::newRow("relay, one relay") << "relay" << relay1 << 700.0 << seq_r1 << 628.0 << 36.0;
    QTest::newRow("relay, two relays centred") << "relay" << relay2 << 1000.0 << seq_r2 << 802.0 << 99.0;
    QTest::newRow("relay, two relays at 814 starts at the margin") << "relay" << relay2 << 814.0 << seq_r2 << 802.0 << 6.0;
    QTest::newRow("relay, two relays at 813 keeps the margin") << "relay" << relay2 << 813.0 << seq_r2 << 802.0 << 6.0;
    QTest::newRow("relay, two relays narrower than the row") << "relay" << relay2 << 500.0 << seq_r2 << 802.0 << 6.0;
    QTest::newRow("relay, two relays in a zero-wide widget") << "relay" << relay2 << 0.0 << seq_r2 << 802.0 << 6.0;
    // Only the kind decides the end devices; the key "S" alone decides the stack.
    QTest::newRow("receiver key in a p2p diagram is still a stack")
        << "p2p" << QStringList{"A", "S"} << 1000.0 << "D:甲地設備 W N1 V S2 W D:乙地設備" << 468.0 << 266.0;
}

void TstTopoView::layout()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(double, width);
    QFETCH(QString, sequence);
    QFETCH(double, total);
    QFETCH(double, start);

    const auto segs = topo_layout(kind, make_plan(keys), width);
    QCOMPARE(describe(segs), sequence);
    QCOMPARE(segs.front().x, start);

    // Segments abut, and each has the width of its kind.
    const std::map<TopoSegment::Kind, double> widths = {{TopoSegment::Device, 64}, {TopoSegment::Wire, 12},
                                                        {TopoSegment::Wave, 46},   {TopoSegment::Node, 128},
                                                        {TopoSegment::Stack, 142}};
    double x = start;
    for (const auto &s : segs) {
        QCOMPARE(s.x, x);
        QCOMPARE(s.width, widths.at(s.kind));
        x += s.width;
    }
    QCOMPARE(x - start, total);
}

void TstTopoView::empty_plan_lays_out_nothing()
{
    QVERIFY(topo_layout(QStringLiteral("p2p"), Plan{}, 800).empty());
    QVERIFY(topo_layout(QStringLiteral("p2mp"), Plan{}, 800).empty());
}

void TstTopoView::box_geometry_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("box_w");
    QTest::addColumn<double>("desc_w");
    QTest::addColumn<double>("desc_h");
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<QRectF>("back_ghost");
    QTest::addColumn<QRectF>("front_ghost");
    QTest::addColumn<QRectF>("title");
    QTest::addColumn<QRectF>("status");
    QTest::addColumn<QRectF>("desc");

    QTest::addColumn<double>("centre_y");

    QTest::newRow("x 100") << 100.0 << 128.0 << 148.0 << 16.0 << QRectF(100, 10, 128, 48) << QRectF(112, 2, 128, 48)
                           << QRectF(106, 8, 128, 48) << QRectF(104, 14, 120, 20) << QRectF(104, 35, 120, 18)
                           << QRectF(90, 62, 148, 16) << 34.0;
    QTest::newRow("fractional x 276.5") << 276.5 << 128.0 << 148.0 << 16.0 << QRectF(276.5, 10, 128, 48)
                                        << QRectF(288.5, 2, 128, 48) << QRectF(282.5, 8, 128, 48)
                                        << QRectF(280.5, 14, 120, 20) << QRectF(280.5, 35, 120, 18)
                                        << QRectF(266.5, 62, 148, 16) << 34.0;
    // A widened box keeps its texts 4 inside; a wide description stays centred under it.
    QTest::newRow("wide box, two-line description")
        << 100.0 << 150.0 << 180.0 << 30.0 << QRectF(100, 10, 150, 48) << QRectF(112, 2, 150, 48)
        << QRectF(106, 8, 150, 48) << QRectF(104, 14, 142, 20) << QRectF(104, 35, 142, 18) << QRectF(85, 62, 180, 30)
        << 34.0;
    // A row without a stack sits higher: everything moves up with the centre line.
    QTest::newRow("centre line 26") << 100.0 << 128.0 << 148.0 << 16.0 << QRectF(100, 2, 128, 48)
                                    << QRectF(112, -6, 128, 48) << QRectF(106, 0, 128, 48) << QRectF(104, 6, 120, 20)
                                    << QRectF(104, 27, 120, 18) << QRectF(90, 54, 148, 16) << 26.0;
}

void TstTopoView::box_geometry()
{
    QFETCH(double, x);
    QFETCH(double, box_w);
    QFETCH(double, desc_w);
    QFETCH(double, desc_h);
    QFETCH(double, centre_y);
    const TopoBoxGeometry g = topo_box_geometry(x, box_w, desc_w, desc_h, centre_y);
    QTEST(g.box, "box");
    QTEST(g.ghosts[0], "back_ghost");
    QTEST(g.ghosts[1], "front_ghost");
    QTEST(g.title, "title");
    QTEST(g.status, "status");
    QTEST(g.desc, "desc");
}

namespace {

// Checks that every text of a drawing fits its rectangle as the painter draws it, that boxes and
// descriptions keep clear of each other, and that nothing leaves the widget or the height.
void check_fit(const TopoDrawing &d, const TopoFonts &fonts, double widget_width)
{
    const QFontMetricsF title_fm(fonts.title), status_fm(fonts.status), desc_fm(fonts.desc);
    const TopoBox *prev = nullptr;
    for (const TopoBox &b : d.boxes) {
        const TopoBoxGeometry &g = b.geometry;
        QVERIFY2(title_fm.horizontalAdvance(b.title) <= g.title.width(), qPrintable(b.title));
        QVERIFY2(status_fm.horizontalAdvance(b.status) <= g.status.width(), qPrintable(b.status));
        // Both lines as high as they are drawn, one above the other, inside the box's border.
        const QRectF title_need = title_fm.boundingRect(g.title, Qt::AlignHCenter | Qt::AlignTop, b.title);
        const QRectF status_need = status_fm.boundingRect(g.status, Qt::AlignHCenter, b.status);
        QVERIFY2(title_need.height() <= g.title.height(), qPrintable(QString::number(title_need.height())));
        QVERIFY2(status_need.height() <= g.status.height(), qPrintable(QString::number(status_need.height())));
        QVERIFY(g.title.bottom() <= g.status.top());
        const QRectF inside = g.box.adjusted(1, 1, -1, -1); // the border is 2 wide, half of it inside
        QVERIFY(inside.contains(g.title) && inside.contains(g.status));
        QVERIFY(g.box.top() >= 1);
        QCOMPARE(g.box.center().y(), d.centre_y);
        const QRectF need = desc_fm.boundingRect(g.desc, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, b.desc);
        QVERIFY2(need.width() <= g.desc.width() && need.height() <= g.desc.height(),
                 qPrintable(QStringLiteral("%1: needs %2×%3, has %4×%5")
                                .arg(b.desc)
                                .arg(need.width())
                                .arg(need.height())
                                .arg(g.desc.width())
                                .arg(g.desc.height())));
        QVERIFY(g.desc.left() >= 0);
        QVERIFY(g.desc.right() <= widget_width);
        QVERIFY(g.desc.bottom() <= d.height);
        if (b.stack)
            QVERIFY(g.ghosts[0].top() >= 1);
        if (prev) {
            QVERIFY(prev->geometry.box.right() < g.box.left());
            QVERIFY(!prev->geometry.desc.intersects(g.desc));
            if (prev->stack) // the ghosts stand out to the right of a stacked box
                QVERIFY(prev->geometry.ghosts[0].right() < g.box.left());
        }
        prev = &b;
    }
}

} // namespace

// Every plan that the pages offer, at every state and at counts of every length a receiver row
// can show, in a widget as wide as a page at the default window size.
void TstTopoView::texts_fit_their_boxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<double>("width");

    const QString std_mode = QStringLiteral("std");
    for (double width : {860.0, 1200.0}) {
        const QString at = QStringLiteral(" at %1").arg(width);
        QTest::newRow(qPrintable("one-to-one" + at)) << "p2p" << plan_p2p(1, 1, std_mode) << width;
        QTest::newRow(qPrintable("one-to-one, encrypted, far" + at))
            << "p2p" << plan_p2p(3, 80, QStringLiteral("xfar"), true) << width;
        QTest::newRow(qPrintable("one-to-many" + at)) << "p2mp" << plan_p2mp(2, 17, std_mode) << width;
        QTest::newRow(qPrintable("relay, one relay" + at)) << "relay" << plan_relay(1, 58, std_mode, 1) << width;
        QTest::newRow(qPrintable("relay, two relays" + at)) << "relay" << plan_relay(1, 1, std_mode, 2, true) << width;
    }
}

void TstTopoView::texts_fit_their_boxes()
{
    QFETCH(QString, kind);
    QFETCH(Plan, plan);
    QFETCH(double, width);
    const TopoFonts fonts = topo_fonts(QApplication::font().family());

    const int counts[] = {0, 1, 2, 9, 10, 99, 100, 999, 1000, 99999, 1000000, 2147483647};
    for (NodeState state : {NodeState::idle, NodeState::run, NodeState::ok, NodeState::fail}) {
        for (int count : counts) {
            NodeStates states;
            NodeCounts by_key;
            for (const PlanNode &n : plan) {
                states[n.key] = state;
                by_key[n.key] = count;
            }
            const TopoDrawing d = topo_drawing(kind, plan, states, by_key, width, fonts);
            QCOMPARE(d.boxes.size(), plan.size());
            check_fit(d, fonts, width);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("state %1, count %2").arg(int(state)).arg(count)));
        }
    }
}

// Made-up texts longer than any plan has today: a long name widens its box, a description a
// little too wide takes room over the gaps, a much longer one wraps onto more lines.
void TstTopoView::long_texts_widen_or_wrap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<bool>("wider_box");
    QTest::addColumn<bool>("wrapped");

    QTest::newRow("short texts") << "A 台" << "接甲地設備" << false << false;
    QTest::newRow("long name") << "非常非常非常非常長的台名" << "接甲地設備" << true << false;
    QTest::newRow("description a little too wide") << "接收台" << "同設定可多台（設備站號需錯開）" << false << false;
    QTest::newRow("long description")
        << "接收台" << "這是一段很長很長的說明文字，遠比方框寬，必須分成好幾行才放得下" << false << true;
}

void TstTopoView::long_texts_widen_or_wrap()
{
    QFETCH(QString, name);
    QFETCH(QString, desc);
    QFETCH(bool, wider_box);
    QFETCH(bool, wrapped);
    const TopoFonts fonts = topo_fonts(QApplication::font().family());
    const Plan plan = {PlanNode{QStringLiteral("M"), QStringLiteral("主機"), QStringLiteral("接主控設備"), {}},
                       PlanNode{QStringLiteral("S"), name, desc, {}}};
    const TopoDrawing d = topo_drawing(QStringLiteral("p2mp"), plan, {}, {}, 860, fonts);
    check_fit(d, fonts, 860);
    const TopoBoxGeometry &g = d.boxes[1].geometry;
    QCOMPARE(g.box.width() > TopoView::NODE_W, wider_box);
    const double line = QFontMetricsF(fonts.desc).boundingRect(QStringLiteral("接")).height();
    QCOMPARE(g.desc.height() > 1.5 * line, wrapped);
    // A stack segment grows with its box, so the row stays one piece.
    QCOMPARE(d.segments.back().width, g.box.width() + 14);
}

void TstTopoView::status_texts_data()
{
    QTest::addColumn<NodeState>("state");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("count");
    QTest::addColumn<FlowPhase>("phase");
    QTest::addColumn<QString>("text");

    const FlowPhase R = FlowPhase::reading;
    QTest::newRow("idle") << NodeState::idle << "A" << 0 << R << "尚未寫入";
    QTest::newRow("idle receiver ignores a count") << NodeState::idle << "S" << 4 << R << "尚未寫入";
    QTest::newRow("running receiver, being read") << NodeState::run << "S" << 2 << R << "讀取中…";
    QTest::newRow("running relay, being found") << NodeState::run << "R1" << 0 << FlowPhase::connecting << "讀取中…";
    QTest::newRow("running receiver, written") << NodeState::run << "S" << 2 << FlowPhase::writing << "寫入中…";
    QTest::newRow("running relay, read back") << NodeState::run << "R1" << 0 << FlowPhase::verifying << "寫入中…";
    QTest::newRow("receiver done three times") << NodeState::ok << "S" << 3 << R << "✔ 已寫 3 台";
    QTest::newRow("receiver done twelve times") << NodeState::ok << "S" << 12 << R << "✔ 已寫 12 台";
    QTest::newRow("other node done, count ignored") << NodeState::ok << "A" << 5 << R << "✔ 完成";
    QTest::newRow("master done") << NodeState::ok << "M" << 1 << R << "✔ 完成";
    QTest::newRow("failed receiver keeps no count in text") << NodeState::fail << "S" << 3 << R << "✘ 失敗";
    QTest::newRow("failed node") << NodeState::fail << "B" << 0 << R << "✘ 失敗";
    QTest::newRow("unconfirmed receiver") << NodeState::unsure << "S" << 2 << R << "⚠ 未確認";
    QTest::newRow("unconfirmed node") << NodeState::unsure << "A" << 1 << R << "⚠ 未確認";
}

void TstTopoView::status_texts()
{
    QFETCH(NodeState, state);
    QFETCH(QString, key);
    QFETCH(int, count);
    QFETCH(FlowPhase, phase);
    QTEST(status_text(state, key, count, phase), "text");
}

void TstTopoView::state_colours_data()
{
    QTest::addColumn<NodeState>("state");
    QTest::addColumn<QString>("border");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("text");

    QTest::newRow("idle") << NodeState::idle << "#b8bcc4" << "#ffffff" << "#888888";
    QTest::newRow("run") << NodeState::run << "#e08c00" << "#fff7ec" << "#b06000";
    QTest::newRow("ok") << NodeState::ok << "#3d9a3d" << "#e9f7e9" << "#0a8f08";
    QTest::newRow("fail") << NodeState::fail << "#c94444" << "#fdeeee" << "#c01818";
    QTest::newRow("unsure") << NodeState::unsure << "#b06000" << "#fff0d0" << "#b06000";
}

void TstTopoView::state_colours()
{
    QFETCH(NodeState, state);
    const StateColors c = st_colors(state);
    QTEST(c.border.name(), "border");
    QTEST(c.fill.name(), "fill");
    QTEST(c.text.name(), "text");
}

void TstTopoView::empty_plan_paints_nothing()
{
    TopoView view;
    // As high as a plan whose descriptions take one line: the page does not jump when one arrives.
    TopoView usual;
    usual.set_plan(QStringLiteral("p2p"), make_plan({"A", "B"}));
    QCOMPARE(view.minimumSizeHint().height(), usual.minimumSizeHint().height());
    QVERIFY(view.minimumSizeHint().height() >= TopoView::NODE_TOP + TopoView::NODE_H + 4 +
                                                   QFontMetricsF(topo_fonts(view.font().family()).desc).lineSpacing());
    view.resize(600, view.minimumSizeHint().height());
    const QImage blank = render(view);

    // A diagram drawn and then replaced by an empty plan leaves the same blank surface.
    view.set_plan(QStringLiteral("p2p"), make_plan({"A", "B"}));
    QVERIFY(render(view) != blank);
    view.set_plan(QStringLiteral("p2p"), Plan{});
    QCOMPARE(render(view), blank);

    const QRgb bg = blank.pixel(0, 0);
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            QCOMPARE(blank.pixel(x, y), bg);
}

void TstTopoView::box_fill_follows_state_data()
{
    QTest::addColumn<NodeState>("state");
    QTest::addColumn<QString>("fill");

    QTest::newRow("idle") << NodeState::idle << "#ffffff";
    QTest::newRow("run") << NodeState::run << "#fff7ec";
    QTest::newRow("ok") << NodeState::ok << "#e9f7e9";
    QTest::newRow("fail") << NodeState::fail << "#fdeeee";
    QTest::newRow("unsure") << NodeState::unsure << "#fff0d0";
}

void TstTopoView::box_fill_follows_state()
{
    QFETCH(NodeState, state);
    QFETCH(QString, fill);

    TopoView view;
    view.resize(1000, 132);
    const Plan plan = make_plan({"A", "B"});
    view.set_plan(QStringLiteral("p2p"), plan, {{"B", state}});
    const QImage img = render(view);

    const TopoDrawing d =
        topo_drawing(QStringLiteral("p2p"), plan, {{"B", state}}, {}, 1000, topo_fonts(view.font().family()));
    // Inside each box, below the status line and clear of the corners: only the fill shows.
    const QRectF a = d.boxes[0].geometry.box, b = d.boxes[1].geometry.box;
    const int y = int(a.bottom()) - 3;
    QVERIFY(y > d.boxes[0].geometry.status.bottom());
    QCOMPARE(QColor(img.pixel(int(a.left()) + 10, y)).name(), QStringLiteral("#ffffff"));
    QCOMPARE(QColor(img.pixel(int(b.left()) + 10, y)).name(), fill);
}

void TstTopoView::receiver_node_has_ghosts_behind()
{
    TopoView view;
    view.resize(800, 132);
    const Plan plan = make_plan({"M", "S"});
    view.set_plan(QStringLiteral("p2mp"), plan, {{"S", NodeState::ok}}, {{"S", 3}});
    const QImage img = render(view);
    const TopoDrawing d = topo_drawing(QStringLiteral("p2mp"), plan, {{"S", NodeState::ok}}, {{"S", 3}}, 800,
                                       topo_fonts(view.font().family()));
    const TopoBoxGeometry &g = d.boxes[1].geometry;
    const int sx = int(g.box.left()), mx = int(d.boxes[0].geometry.box.left());
    const int cy = int(d.centre_y);
    const QRgb bg = img.pixel(2, 2);

    // Between the back ghost's top and the front ghost's (6 lower), only the back ghost shows;
    // the master's box has nothing there.
    const int between = int(g.ghosts[0].top()) + 3;
    QVERIFY(between < g.ghosts[1].top());
    QCOMPARE(QColor(img.pixel(sx + 70, between)).name(), QStringLiteral("#eef0f3"));
    QCOMPARE(img.pixel(mx + 70, between), bg);
    // Right of the real box (which ends at sx + 128), the front ghost reaches sx + 134; at the
    // master's right edge there is only the gap beside the waves.
    QCOMPARE(QColor(img.pixel(sx + 131, cy - 10)).name(), QStringLiteral("#eef0f3"));
    QCOMPARE(img.pixel(mx + 131, cy - 10), bg);
    // The real box covers the ghosts: its own fill shows inside it.
    QCOMPARE(QColor(img.pixel(sx + 100, int(g.box.bottom()) - 3)).name(), QStringLiteral("#e9f7e9"));
    // Nothing is drawn after the stack: no far-end wire or device.
    QCOMPARE(img.pixel(sx + 145 + 20, cy), bg);
    // The ghosts' rise is what lowers this row: without a stack the boxes sit 8 higher.
    const TopoDrawing flat = topo_drawing(QStringLiteral("p2p"), make_plan({"A", "B"}), {}, {}, 800,
                                          topo_fonts(view.font().family()));
    QCOMPARE(d.centre_y - flat.centre_y, double(TopoView::STACK_RISE));
    QCOMPARE(g.ghosts[0].top(), flat.boxes[0].geometry.box.top());
}

void TstTopoView::missing_state_is_drawn_idle()
{
    const Plan plan = make_plan({"A", "R1", "B"});
    TopoView with_none, with_idle, with_ok;
    for (TopoView *v : {&with_none, &with_idle, &with_ok})
        v->resize(700, 132);
    with_none.set_plan(QStringLiteral("relay"), plan, {{"A", NodeState::fail}});
    with_idle.set_plan(QStringLiteral("relay"), plan,
                       {{"A", NodeState::fail}, {"R1", NodeState::idle}, {"B", NodeState::idle}}, {{"R1", 0}});
    with_ok.set_plan(QStringLiteral("relay"), plan, {{"A", NodeState::fail}, {"R1", NodeState::ok}});
    QCOMPARE(render(with_none), render(with_idle));
    QVERIFY(render(with_none) != render(with_ok));
}

void TstTopoView::second_set_plan_replaces_first()
{
    TopoView twice, once;
    twice.resize(900, 132);
    once.resize(900, 132);
    twice.set_plan(QStringLiteral("relay"), make_plan({"A", "R1", "R2", "B"}), {{"R2", NodeState::run}});
    twice.set_plan(QStringLiteral("p2mp"), make_plan({"M", "S"}), {{"S", NodeState::ok}}, {{"S", 2}});
    once.set_plan(QStringLiteral("p2mp"), make_plan({"M", "S"}), {{"S", NodeState::ok}}, {{"S", 2}});

    QCOMPARE(twice.kind(), QStringLiteral("p2mp"));
    QCOMPARE(twice.nodes().size(), size_t(2));
    QCOMPARE(twice.states().count(QStringLiteral("R2")), size_t(0));
    QCOMPARE(render(twice), render(once));
}

QTEST_MAIN(TstTopoView)
#include "tst_topo_view.moc"
