#pragma once

#include "continuous.h"
#include "errors.h"
#include "flow_result.h"
#include "flows.h"
#include "page_kit.h"
#include "pending_question.h"
#include "plans.h"
#include "node_row.h"
#include "row_state.h"
#include "scenario_options.h"
#include "series_control.h"
#include "topo_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QGroupBox;
class QVBoxLayout;

namespace tavimor {

class LinkTestBox;
class PlanTable;
class ScenarioOptions;
class SiteBar;

// The shared frame of the deployment pages: options, diagram, one row per module, detail table.
// A subclass builds its options, adds its own boxes to `body` and then calls finish_build().
// Its parts carry object names: the options ("options", scenario_options.h), the rows' box
// ("nodes"), the link test ("link_test", link_test_box.h) and the detail ("plan_detail", plan_table.h).
class ScenarioPage : public WizardPage {
    Q_OBJECT
public:
    using Rows = std::vector<std::pair<QString, NodeRow *>>;

    ScenarioPage(PageServices *main, const QString &title, const QString &kind, const QString &tip,
                 QWidget *parent = nullptr);

    // The plan that the option inputs give right now.
    [[nodiscard]] virtual Plan current_plan() const = 0;
    // Every option input calls this; a subclass may extend it.
    virtual void on_options_changed();

    // Step 1, built once by the subclass; with `with_levels`, the choice of one or two relays.
    ScenarioOptions *build_options(bool with_levels = false);
    [[nodiscard]] const ScenarioOptions &options() const { return *m_options; }
    // Sets every option without the change handler: the caller calls on_options_changed() once.
    void set_options(const GroupOptions &o);
    // Step 1 shown as one line of what was chosen with a "修改" button (from the first write on),
    // or with all its inputs.
    void fold_options(bool folded);
    // Step 2: the box of the rows.
    [[nodiscard]] QGroupBox *nodes_box() const { return m_nodes_box; }
    void rebuild_nodes();
    void refresh_topo();
    [[nodiscard]] std::function<void()> mk_write_handler(const QString &key);
    // What the journal keeps of a write of `node` with the options chosen now.
    [[nodiscard]] WriteNote write_note(const PlanNode &node) const;
    // `counted_as` tells how the row counts the module (a continuous run counts every module);
    // by default as a single press: a module that already held the node counts once.
    void write_done(NodeRow *row, const PlanNode &node, const FlowResult &result,
                    std::optional<RowEvent> counted_as = std::nullopt);
    void write_fail(NodeRow *row, const Failure &failure);
    [[nodiscard]] QString next_hint() const;
    void finish_build();
    // A module changed by a flow on another page: a row whose module it was is no longer written
    // (the page's own rows count its own flows). A link test made with it no longer holds,
    // whichever page changed it.
    void module_changed(const ModuleChange &change, bool here) override;
    // The options of the site file's group; the bar in the header row shows the file.
    void site_opened(const OpenedSite &site) override;
    void site_saved(const OpenedSite &site) override;
    // A question asked about the module on another port no longer stands.
    void port_changed(const QString &port) override;

    QString kind;
    TopoView *topo;
    SiteBar *site_bar = nullptr; // group code, site file, "儲存成案場檔"
    LinkTestBox *link_test = nullptr; // "📡 測試這一組", below the rows
    QVBoxLayout *body;

    std::optional<Rows> rows; // present from the first rebuild_nodes on

    // The role-conflict question waiting for the next press.
    [[nodiscard]] PendingQuestion &question() { return m_question; }
    [[nodiscard]] const PendingQuestion &question() const { return m_question; }
    // Continuous writing of the receiver row (the runner hands it every step of a run).
    [[nodiscard]] SeriesControl &series() { return m_series; }
    // The banner in a colour of its own ("color:#555;" and the like).
    void set_banner_colour(const QString &text, BannerTone tone);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void build_nodes_box();
    void refresh_detail();

    SeriesControl m_series{*this}; // continuous writing of the receiver row
    ScenarioOptions *m_options = nullptr;
    QGroupBox *m_nodes_box = nullptr;
    QVBoxLayout *m_nodes_lay = nullptr;
    PlanTable *m_detail = nullptr;

    NodeRow *row_of(const QString &key) const;
    // The row of the plan node shown by that name, other than `except`.
    NodeRow *row_named(const QString &name, const NodeRow *except) const;
    PendingQuestion m_question;
};

} // namespace tavimor
