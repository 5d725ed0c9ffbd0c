#include "topo_view.h"

#include "page_kit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace tavimor {

// Gives the border, fill and text colours of a module box. Idle leaves the switch for the grey set
// at the end; with no default label, a compiler can still warn when a new state is not handled.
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

QString status_text(NodeState state, const QString &key, int count, FlowPhase phase)
{
    switch (state) {
    case NodeState::run:
        return changes_module(phase) ? QStringLiteral("寫入中…") : QStringLiteral("讀取中…");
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

// For modules this is the least width; topo_layout() adds to it when the texts need a wider box.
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

// Works in two passes: the segments are first listed with x at 0, then placed once the total width
// is known. `box_widths` goes by plan position and may be short or empty; nodes without an entry
// keep the standard width.
std::vector<TopoSegment> topo_layout(const QString &kind, const Plan &nodes, double widget_width,
                                     const std::vector<double> &box_widths)
{
    std::vector<TopoSegment> segs;
    if (nodes.empty())
        return segs;

    const bool p2mp = kind == QLatin1String("p2mp");
    // An index of -1 marks a segment that is no module, so a search by node index cannot hit a
    // device, wire or wave.
    auto add = [&segs](TopoSegment::Kind k, const QString &label = {}, int index = -1, double extra = 0) {
        segs.push_back({k, 0.0, segment_width(k) + extra, label, index});
    };

    add(TopoSegment::Device, p2mp ? QStringLiteral("主控設備") : QStringLiteral("甲地設備"));
    add(TopoSegment::Wire);
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (i > 0)
            add(TopoSegment::Wave);
        // Growth is counted from NODE_W for a stack too, so a box 30 wider than NODE_W makes its
        // segment 30 wider, and what STACK_W has beyond NODE_W is kept.
        const double wider = size_t(i) < box_widths.size() ? std::max(0.0, box_widths[size_t(i)] - TopoView::NODE_W) : 0;
        add(nodes[size_t(i)].key == QLatin1String("S") ? TopoSegment::Stack : TopoSegment::Node, {}, i, wider);
    }
    // A one-to-many chain ends at its last module; the other kinds close with a wire and the
    // device at the far end.
    if (!p2mp) {
        add(TopoSegment::Wire);
        add(TopoSegment::Device, QStringLiteral("乙地設備"));
    }

    double total = 0;
    for (const auto &s : segs)
        total += s.width;
    // Centres the chain: 600 of segments in a widget 800 wide start at 100. When the chain is
    // wider than the widget the difference turns negative, so MARGIN_X applies and the excess runs
    // off on the right.
    double x = std::max(double(TopoView::MARGIN_X), (widget_width - total) / 2.0);
    for (auto &s : segs) {
        s.x = x;
        x += s.width;
    }
    return segs;
}

TopoBoxGeometry topo_box_geometry(double x, double box_w, double desc_w, double desc_h, double centre_y)
{
    const double w = box_w;
    constexpr double h = TopoView::NODE_H;
    const double cy = centre_y;
    TopoBoxGeometry g;
    g.box = QRectF(x, cy - h / 2, w, h);
    // The farther ghost comes first, so the nearer one is painted over it. With the 4 added back,
    // they lie 12 and 6 to the right of the box and 8 and 2 above it.
    const double offsets[2] = {12, 6};
    for (int i = 0; i < 2; ++i)
        g.ghosts[size_t(i)] = QRectF(x + offsets[i], cy - h / 2 - offsets[i] + 4, w, h);
    g.title = QRectF(g.box.left() + 4, g.box.top() + 4, w - 8, 20);
    g.status = QRectF(g.box.left() + 4, g.box.top() + 25, w - 8, 18);
    // Centred on the box even when wider: a description of 220 under a box of 200 begins 10 to the
    // left of it.
    g.desc = QRectF(x + (w - desc_w) / 2, cy + h / 2 + 4, desc_w, desc_h);
    return g;
}

namespace {

QFont sized_font(const QString &family, int points, bool bold = false)
{
    QFont f(family, points);
    f.setBold(bold);
    return f;
}

// Room a text needs inside a rectangle: its advance plus a pixel either side for antialiasing.
double text_room(const QFontMetricsF &fm, const QString &text)
{
    return std::ceil(fm.horizontalAdvance(text)) + 2;
}

} // namespace

// The fonts depend on the family alone, so measuring and painting with the same family use the
// same metrics.
TopoFonts topo_fonts(const QString &family)
{
    return {sized_font(family, 10, true), sized_font(family, 9), sized_font(family, 8), sized_font(family, 9)};
}

TopoDrawing topo_drawing(const QString &kind, const Plan &nodes, const NodeStates &states, const NodeCounts &counts,
                         double widget_width, const TopoFonts &fonts, const NodePhases &phases)
{
    const QFontMetricsF title_fm(fonts.title), status_fm(fonts.status), desc_fm(fonts.desc);
    // One line of description as drawn: the Chinese font that stands in is taller than the
    // family's own line.
    const double line_h = std::ceil(
        desc_fm.boundingRect(QRectF(0, 0, 1e4, 1e4), Qt::AlignHCenter | Qt::TextWordWrap, QStringLiteral("接設備")).height());

    TopoDrawing d;
    std::vector<double> widths;
    for (int i = 0; i < int(nodes.size()); ++i) {
        const PlanNode &node = nodes[size_t(i)];
        const auto st = states.find(node.key);
        const NodeState state = st == states.end() ? NodeState::idle : st->second;
        const auto ct = counts.find(node.key);
        const auto ph = phases.find(node.key);
        TopoBox b;
        b.node_index = i;
        b.stack = node.key == QLatin1String("S");
        b.title = circled(i + 1) + QLatin1Char(' ') + node.name;
        b.status = status_text(state, node.key, ct == counts.end() ? 0 : ct->second,
                               ph == phases.end() ? FlowPhase::reading : ph->second);
        b.desc = node.desc;
        // The title and status rectangles are 8 narrower than the box.
        widths.push_back(std::max({double(TopoView::NODE_W), text_room(title_fm, b.title) + 8,
                                   text_room(status_fm, b.status) + 8}));
        d.boxes.push_back(b);
    }
    d.segments = topo_layout(kind, nodes, widget_width, widths);
    const bool any_stack = std::any_of(d.boxes.begin(), d.boxes.end(), [](const TopoBox &b) { return b.stack; });
    d.centre_y = TopoView::NODE_TOP + (any_stack ? TopoView::STACK_RISE : 0) + TopoView::NODE_H / 2;

    // At least one line of description under the boxes, so that an empty plan is as high as a
    // usual one and the page does not jump when a plan arrives.
    double bottom = d.centre_y + TopoView::NODE_H / 2 + 4 + line_h;
    for (TopoBox &b : d.boxes) {
        const double box_w = widths[size_t(b.node_index)];
        double x = 0;
        for (const TopoSegment &s : d.segments)
            if (s.node_index == b.node_index)
                x = s.x;
        // A description may reach over half of each neighbouring gap; a longer one wraps under
        // its own box.
        const double room = text_room(desc_fm, b.desc);
        double desc_w = box_w + 20;
        if (room > desc_w && room <= box_w + TopoView::WAVE_W)
            desc_w = room;
        const QRectF needed =
            desc_fm.boundingRect(QRectF(0, 0, desc_w, 1e4), Qt::AlignHCenter | Qt::TextWordWrap, b.desc);
        const double desc_h = std::max(line_h, std::ceil(needed.height()));
        b.geometry = topo_box_geometry(x, box_w, desc_w, desc_h, d.centre_y);
        bottom = std::max(bottom, b.geometry.desc.bottom());
    }
    d.height = std::ceil(bottom) + TopoView::BOTTOM_PAD;
    return d;
}

TopoView::TopoView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void TopoView::set_plan(const QString &kind, const Plan &nodes, const NodeStates &states, const NodeCounts &counts,
                        const NodePhases &phases)
{
    m_kind = kind;
    m_nodes = nodes;
    m_states = states;
    m_counts = counts;
    m_phases = phases;
    m_height = -1; // measured again when the layout next asks
    updateGeometry();
    update();
}

QSize TopoView::minimumSizeHint() const
{
    // Measured on demand: the fonts are looked at only once a page with a diagram is laid out,
    // not while the window is built. An empty plan is as high as one with one-line descriptions.
    if (m_height < 0)
        m_height = int(topo_drawing(m_kind, m_nodes, m_states, m_counts, width(), topo_fonts(font().family()), m_phases).height);
    return {0, m_height};
}

QSize TopoView::sizeHint() const
{
    return minimumSizeHint();
}

namespace {

// The boxes stacked behind a receiver node: lighter than a real box, yet plain on white.
const QColor GHOST_BORDER(0xb8, 0xbc, 0xc4);
const QColor GHOST_FILL(0xee, 0xf0, 0xf3);

void draw_device(QPainter &p, const TopoSegment &s, double cy, const QFont &font)
{
    const QRectF r(s.x, cy - TopoView::DEV_H / 2, TopoView::DEV_W, TopoView::DEV_H);
    p.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 1.2));
    p.setBrush(QColor(0xf2, 0xf2, 0xf2));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QColor(0x66, 0x66, 0x66));
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, s.label);
}

void draw_wire(QPainter &p, const TopoSegment &s, double cy)
{
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 2));
    p.drawLine(QPointF(s.x, cy), QPointF(s.x + s.width, cy));
}

void draw_wave(QPainter &p, const TopoSegment &s, double cy)
{
    p.setPen(QPen(QColor(0x2f, 0x6f, 0xdf), 2));
    p.setBrush(Qt::NoBrush);
    const double cx = s.x + s.width / 2;
    for (int r : {7, 13, 19}) {
        const QRectF sq(cx - r, cy - r, 2.0 * r, 2.0 * r);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // -880 is -55° and 1760 spans 110°, up to +55°. The left arc runs from 125° to 235°, its
        // mirror image.
        p.drawArc(sq, -880, 1760); // right-hand side, towards the next module
        p.drawArc(sq, 2000, 1760); // left-hand side, towards the previous one
    }
}

} // namespace

void TopoView::paintEvent(QPaintEvent *)
{
    const TopoFonts fonts = topo_fonts(font().family());
    const TopoDrawing d = topo_drawing(m_kind, m_nodes, m_states, m_counts, width(), fonts, m_phases);
    if (d.segments.empty())
        return;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    for (const auto &s : d.segments) {
        switch (s.kind) {
        case TopoSegment::Device:
            draw_device(p, s, d.centre_y, fonts.device);
            break;
        case TopoSegment::Wire:
            draw_wire(p, s, d.centre_y);
            break;
        case TopoSegment::Wave:
            draw_wave(p, s, d.centre_y);
            break;
        case TopoSegment::Node:
        case TopoSegment::Stack: {
            const TopoBox &b = d.boxes[size_t(s.node_index)];
            const auto st = m_states.find(m_nodes[size_t(s.node_index)].key);
            const StateColors colors = st_colors(st == m_states.end() ? NodeState::idle : st->second);
            const TopoBoxGeometry &g = b.geometry;

            if (b.stack) {
                p.setPen(QPen(GHOST_BORDER, 1));
                p.setBrush(GHOST_FILL);
                for (const QRectF &ghost : g.ghosts)
                    p.drawRoundedRect(ghost, 6, 6);
            }
            p.setPen(QPen(colors.border, 2));
            p.setBrush(colors.fill);
            p.drawRoundedRect(g.box, 6, 6);

            p.setPen(QColor(0x1c, 0x1c, 0x1c));
            p.setFont(fonts.title);
            p.drawText(g.title, Qt::AlignHCenter | Qt::AlignTop, b.title);

            p.setPen(colors.text);
            p.setFont(fonts.status);
            p.drawText(g.status, Qt::AlignHCenter, b.status);

            p.setPen(QColor(0x88, 0x88, 0x88));
            p.setFont(fonts.desc);
            p.drawText(g.desc, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, b.desc);
            break;
        }
        }
    }
    p.end();
}

} // namespace tavimor
