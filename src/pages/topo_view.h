#pragma once

#include "plans.h"
#include "row_state.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <vector>

namespace tavimor {


using NodeStates = std::map<QString, NodeState>;
using NodeCounts = std::map<QString, int>;
// Where a running node's write stands; a running node without one is being read.
using NodePhases = std::map<QString, FlowPhase>;

// Border, fill and status-text colour of a module box in one state.
struct StateColors {
    QColor border;
    QColor fill;
    QColor text;
};
[[nodiscard]] StateColors st_colors(NodeState state);

// Status line under a module's title. The receiver node ("S") counts its writes; a running node
// says whether it is being read or written (`phase`).
[[nodiscard]] QString status_text(NodeState state, const QString &key, int count,
                                  FlowPhase phase = FlowPhase::reading);

// One piece of the diagram's single row, left to right.
struct TopoSegment {
    enum Kind { Device, Wire, Wave, Node, Stack };
    Kind kind;
    double x;       // left edge in widget pixels
    double width;
    QString label;  // device label; empty for the other kinds
    int node_index; // index into the plan for Node and Stack, -1 otherwise
};

// Segments of a plan for a widget `widget_width` wide: centred, never left of the margin, and cut
// off at the right (never scaled) when the widget is narrower than the row. `box_widths`, one per
// node, widens module boxes beyond NODE_W; without it every box is NODE_W wide.
[[nodiscard]] std::vector<TopoSegment> topo_layout(const QString &kind, const Plan &nodes, double widget_width,
                                                   const std::vector<double> &box_widths = {});

// Rectangles of a module box whose segment starts at x: the box `box_w` wide, its description
// `desc_w` wide (centred under it) and `desc_h` high.
struct TopoBoxGeometry {
    QRectF box;
    std::array<QRectF, 2> ghosts; // stacked boxes behind a receiver node, back one first
    QRectF title;
    QRectF status;
    QRectF desc;
};
// `centre_y` is the height of the row's centre line.
[[nodiscard]] TopoBoxGeometry topo_box_geometry(double x, double box_w = 128, double desc_w = 148,
                                                double desc_h = 16, double centre_y = 34);

// The fonts of the diagram's texts, all of one family.
struct TopoFonts {
    QFont title;  // 10 pt bold
    QFont status; // 9 pt
    QFont desc;   // 8 pt
    QFont device; // 9 pt
};
[[nodiscard]] TopoFonts topo_fonts(const QString &family);

// One module box as drawn: where it is and the three texts in it and under it.
struct TopoBox {
    int node_index;
    bool stack;
    TopoBoxGeometry geometry;
    QString title;
    QString status;
    QString desc;
};

// All that the paint event draws, worked out without a widget. Every text gets a rectangle it
// fits: a box widens for a long title or status line, and a description wider than its box takes
// the room over the neighbouring gaps, or wraps onto more lines when even that is too narrow.
struct TopoDrawing {
    std::vector<TopoSegment> segments;
    std::vector<TopoBox> boxes; // in plan order
    double centre_y = 0;        // the row's centre line: lower by the ghosts' rise when a stack is drawn
    double height = 0;          // from the top of the widget to below the lowest text
};
[[nodiscard]] TopoDrawing topo_drawing(const QString &kind, const Plan &nodes, const NodeStates &states,
                                       const NodeCounts &counts, double widget_width, const TopoFonts &fonts,
                                       const NodePhases &phases = {});

// The painted topology of a scenario page: field devices, wires, module boxes coloured by node
// state, and radio waves between neighbours. Takes no input; redrawn from set_plan only.
class TopoView : public QWidget {
    Q_OBJECT
public:
    static constexpr int NODE_W = 128;
    static constexpr int NODE_H = 48;
    static constexpr int DEV_W = 64;
    static constexpr int DEV_H = 40;
    static constexpr int WAVE_W = 46;
    static constexpr int WIRE_W = 12;
    static constexpr int STACK_W = NODE_W + 14;
    static constexpr int NODE_TOP = 2;    // a box's top edge, below the pen's half width
    static constexpr int STACK_RISE = 8;  // how far the back ghost of a stack reaches above its box
    static constexpr int BOTTOM_PAD = 2;
    static constexpr int MARGIN_X = 6;

    explicit TopoView(QWidget *parent = nullptr);

    // Replaces kind, plan, states, counts and phases together and schedules one repaint.
    void set_plan(const QString &kind, const Plan &nodes, const NodeStates &states = {},
                  const NodeCounts &counts = {}, const NodePhases &phases = {});

    [[nodiscard]] const QString &kind() const { return m_kind; }
    [[nodiscard]] const Plan &nodes() const { return m_nodes; }
    [[nodiscard]] const NodeStates &states() const { return m_states; }
    [[nodiscard]] const NodeCounts &counts() const { return m_counts; }
    [[nodiscard]] const NodePhases &phases() const { return m_phases; }

    [[nodiscard]] QSize minimumSizeHint() const override; // as high as the drawing needs
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    mutable int m_height = -1; // the drawing's height, or -1 until measured
    QString m_kind = QStringLiteral("p2p");
    Plan m_nodes;
    NodeStates m_states;
    NodeCounts m_counts;
    NodePhases m_phases;
};

} // namespace tavimor
