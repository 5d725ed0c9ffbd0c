#include "topo_view.h"

#include "page_kit.h"

#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace tavimor {

StateColors st_colors(NodeState state)
{
    switch (state) {
    case NodeState::run:
        return {QColor(0xe0, 0x8c, 0x00), QColor(0xff, 0xf7, 0xec), QColor(0xb0, 0x60, 0x00)};
    case NodeState::ok:
        return {QColor(0x3d, 0x9a, 0x3d), QColor(0xe9, 0xf7, 0xe9), QColor(0x0a, 0x8f, 0x08)};
    case NodeState::fail:
        return {QColor(0xc9, 0x44, 0x44), QColor(0xfd, 0xee, 0xee), QColor(0xc0, 0x18, 0x18)};
    case NodeState::unsure:
        return {QColor(0xb0, 0x60, 0x00), QColor(0xff, 0xf0, 0xd0), QColor(0xb0, 0x60, 0x00)};
    case NodeState::idle:
        break;
    }
    return {QColor(0xb8, 0xbc, 0xc4), QColor(0xff, 0xff, 0xff), QColor(0x88, 0x88, 0x88)};
}

QString status_text(NodeState state, const QString &key, int count)
{
    switch (state) {
    case NodeState::run:
        return QStringLiteral("寫入中…");
    case NodeState::ok:
        if (key == QLatin1String("S"))
            return QStringLiteral("✔ 已寫 %1 台").arg(count);
        return QStringLiteral("✔ 完成");
    case NodeState::fail:
        return QStringLiteral("✘ 失敗");
    case NodeState::unsure:
        return QStringLiteral("⚠ 未確認");
    case NodeState::idle:
        break;
    }
    return QStringLiteral("尚未寫入");
}

static double segment_width(TopoSegment::Kind kind)
{
    switch (kind) {
    case TopoSegment::Device:
        return TopoView::DEV_W;
    case TopoSegment::Wire:
        return TopoView::WIRE_W;
    case TopoSegment::Wave:
        return TopoView::WAVE_W;
    case TopoSegment::Node:
        return TopoView::NODE_W;
    case TopoSegment::Stack:
        return TopoView::STACK_W;
    }
    return 0;
}

std::vector<TopoSegment> topo_layout(const QString &kind, const Plan &nodes, double widget_width)
{
    std::vector<TopoSegment> segs;
    if (nodes.empty())
        return segs;

    const bool p2mp = kind == QLatin1String("p2mp");
    auto add = [&segs](TopoSegment::Kind k, const QString &label = {}, int index = -1) {
        segs.push_back({k, 0.0, segment_width(k), label, index});
    };

    add(TopoSegment::Device, p2mp ? QStringLiteral("主控設備") : QStringLiteral("甲地設備"));
    add(TopoSegment::Wire);
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (i > 0)
            add(TopoSegment::Wave);
        add(nodes[size_t(i)].key == QLatin1String("S") ? TopoSegment::Stack : TopoSegment::Node, {}, i);
    }
    if (!p2mp) {
        add(TopoSegment::Wire);
        add(TopoSegment::Device, QStringLiteral("乙地設備"));
    }

    double total = 0;
    for (const auto &s : segs)
        total += s.width;
    double x = std::max(double(TopoView::MARGIN_X), (widget_width - total) / 2.0);
    for (auto &s : segs) {
        s.x = x;
        x += s.width;
    }
    return segs;
}

TopoBoxGeometry topo_box_geometry(double x)
{
    constexpr double w = TopoView::NODE_W;
    constexpr double h = TopoView::NODE_H;
    constexpr double cy = TopoView::CENTRE_Y;
    TopoBoxGeometry g;
    g.box = QRectF(x, cy - h / 2, w, h);
    const double offsets[2] = {12, 6};
    for (int i = 0; i < 2; ++i)
        g.ghosts[size_t(i)] = QRectF(x + offsets[i], cy - h / 2 - offsets[i] + 4, w, h);
    g.title = QRectF(g.box.left() + 4, g.box.top() + 6, w - 8, 20);
    g.status = QRectF(g.box.left() + 4, g.box.top() + 32, w - 8, 18);
    g.desc = QRectF(x - 10, cy + h / 2 + 4, w + 20, 16);
    return g;
}

TopoView::TopoView(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(MIN_H);
}

void TopoView::set_plan(const QString &kind, const Plan &nodes, const NodeStates &states, const NodeCounts &counts)
{
    m_kind = kind;
    m_nodes = nodes;
    m_states = states;
    m_counts = counts;
    update();
}

namespace {

QFont sized_font(const QString &family, int points, bool bold = false)
{
    QFont f(family, points);
    f.setBold(bold);
    return f;
}

void draw_device(QPainter &p, const TopoSegment &s, const QString &family)
{
    const QRectF r(s.x, TopoView::CENTRE_Y - TopoView::DEV_H / 2, TopoView::DEV_W, TopoView::DEV_H);
    p.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 1.2));
    p.setBrush(QColor(0xf2, 0xf2, 0xf2));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QColor(0x66, 0x66, 0x66));
    p.setFont(sized_font(family, 9));
    p.drawText(r, Qt::AlignCenter, s.label);
}

void draw_wire(QPainter &p, const TopoSegment &s)
{
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 2));
    p.drawLine(int(s.x), TopoView::CENTRE_Y, int(s.x + s.width), TopoView::CENTRE_Y);
}

void draw_wave(QPainter &p, const TopoSegment &s)
{
    p.setPen(QPen(QColor(0x2f, 0x6f, 0xdf), 2));
    p.setBrush(Qt::NoBrush);
    const double cx = s.x + s.width / 2;
    const double cy = TopoView::CENTRE_Y;
    for (int r : {7, 13, 19}) {
        const QRectF sq(cx - r, cy - r, 2.0 * r, 2.0 * r);
        p.drawArc(sq, -880, 1760); // right-hand side, towards the next module
        p.drawArc(sq, 2000, 1760); // left-hand side, towards the previous one
    }
}

} // namespace

void TopoView::paintEvent(QPaintEvent *)
{
    const auto segs = topo_layout(m_kind, m_nodes, width());
    if (segs.empty())
        return;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString family = font().family();

    for (const auto &s : segs) {
        switch (s.kind) {
        case TopoSegment::Device:
            draw_device(p, s, family);
            break;
        case TopoSegment::Wire:
            draw_wire(p, s);
            break;
        case TopoSegment::Wave:
            draw_wave(p, s);
            break;
        case TopoSegment::Node:
        case TopoSegment::Stack: {
            const PlanNode &node = m_nodes[size_t(s.node_index)];
            const auto st = m_states.find(node.key);
            const NodeState state = st == m_states.end() ? NodeState::idle : st->second;
            const auto ct = m_counts.find(node.key);
            const int count = ct == m_counts.end() ? 0 : ct->second;
            const StateColors colors = st_colors(state);
            const TopoBoxGeometry g = topo_box_geometry(s.x);

            if (s.kind == TopoSegment::Stack) {
                p.setPen(QPen(QColor(0xd5, 0xd5, 0xd5), 1));
                p.setBrush(QColor(0xfa, 0xfa, 0xfa));
                for (const QRectF &ghost : g.ghosts)
                    p.drawRoundedRect(ghost, 6, 6);
            }
            p.setPen(QPen(colors.border, 2));
            p.setBrush(colors.fill);
            p.drawRoundedRect(g.box, 6, 6);

            p.setPen(QColor(0x1c, 0x1c, 0x1c));
            p.setFont(sized_font(family, 10, true));
            p.drawText(g.title, Qt::AlignHCenter | Qt::AlignTop, circled(s.node_index + 1) + QLatin1Char(' ') + node.name);

            p.setPen(colors.text);
            p.setFont(sized_font(family, 9));
            p.drawText(g.status, Qt::AlignHCenter, status_text(state, node.key, count));

            p.setPen(QColor(0x88, 0x88, 0x88));
            p.setFont(sized_font(family, 8));
            p.drawText(g.desc, Qt::AlignHCenter, node.desc);
            break;
        }
        }
    }
    p.end();
}

} // namespace tavimor
