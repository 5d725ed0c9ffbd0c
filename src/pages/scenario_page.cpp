#include "scenario_page.h"

#include "errors.h"
#include "flows.h"
#include "link_test_box.h"
#include "membership.h"
#include "module_params.h"
#include "page_services.h"
#include "plan_table.h"
#include "site_bar.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimor {

namespace {

const QString FIRST_HINT = QStringLiteral("選好設定後，接上第一台模組開始寫入。");

} // namespace

// ---------------------------------------------------------------------------------------------
// ScenarioPage: construction

ScenarioPage::ScenarioPage(PageServices *main, const QString &title, const QString &kind, const QString &tip,
                           QWidget *parent)
    : WizardPage(main, parent), kind(kind)
{
    auto *root = page_root(this, main, title, 2);
    site_bar = new SiteBar(this);
    if (auto *head = qobject_cast<QHBoxLayout *>(root->itemAt(0)->layout()))
        head->addWidget(site_bar);

    topo = new TopoView(this);
    root->addWidget(topo);

    if (!tip.isEmpty()) {
        auto *lbl_tip = new QLabel(tip, this);
        lbl_tip->setWordWrap(true);
        lbl_tip->setStyleSheet(QStringLiteral("color:#666;"));
        root->addWidget(lbl_tip);
    }

    body = new QVBoxLayout;
    body->setSpacing(2); // a group's title has its own room above its frame
    root->addLayout(body);
    root->addStretch(1);

    banner = make_banner();
}

ScenarioOptions *ScenarioPage::build_options(bool with_levels)
{
    m_options = new ScenarioOptions(with_levels, this);
    // Dispatched virtually to the subclass's handler.
    connect(m_options, &ScenarioOptions::changed, this, [this] { on_options_changed(); });
    return m_options;
}

void ScenarioPage::set_options(const GroupOptions &o)
{
    m_options->set_chosen(o);
}

void ScenarioPage::fold_options(bool folded)
{
    if (m_options)
        m_options->fold(folded);
}

void ScenarioPage::build_nodes_box()
{
    m_nodes_box = new QGroupBox(
        QStringLiteral("第 2 步：接上模組，按它的「寫入這台」（編號對照上圖；寫完一台、換接下一台）"), this);
    m_nodes_box->setObjectName(QStringLiteral("nodes"));
    m_nodes_lay = new QVBoxLayout(m_nodes_box);
    m_nodes_lay->setContentsMargins(GROUP_MARGINS);
    m_nodes_lay->setSpacing(1);
}

void ScenarioPage::finish_build()
{
    build_nodes_box();
    body->addWidget(m_nodes_box);
    link_test = new LinkTestBox(*this, this);
    body->addWidget(link_test);
    m_detail = new PlanTable(this);
    body->addWidget(m_detail);
    rebuild_nodes();
    refresh_detail();
    site_bar->refresh();
    set_banner_colour(FIRST_HINT, BannerTone::hint);
}

void ScenarioPage::site_opened(const OpenedSite &site)
{
    site_bar->open(site);
}

void ScenarioPage::site_saved(const OpenedSite &site)
{
    site_bar->file_saved(site);
}

// ---------------------------------------------------------------------------------------------
// Rows, diagram, detail

void ScenarioPage::rebuild_nodes()
{
    while (QLayoutItem *item = m_nodes_lay->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    rows = Rows{};

    const Plan plan = current_plan();
    int number = 0;
    for (const PlanNode &node : plan) {
        auto *row = new NodeRow(++number, node.name, node.desc, mk_write_handler(node.key),
                                node.key == QLatin1String("S"), m_nodes_box);
        m_nodes_lay->addWidget(row);
        rows->emplace_back(node.key, row);
    }
    hold_presses(presses_held()); // rows made while lanes run wait as the others do
    refresh_topo();
}

void ScenarioPage::refresh_topo()
{
    if (!rows)
        return;
    NodeStates states;
    NodeCounts counts;
    NodePhases phases;
    for (const auto &[key, row] : *rows) {
        states[key] = row->state();
        counts[key] = row->count();
        phases[key] = row->row_state().phase;
    }
    topo->set_plan(kind, current_plan(), states, counts, phases);
}

void ScenarioPage::refresh_detail()
{
    if (m_detail)
        m_detail->show_plan(current_plan());
}

// ---------------------------------------------------------------------------------------------
// Writing

NodeRow *ScenarioPage::row_of(const QString &key) const
{
    // Null before the first build and for a key without a row; callers have to test the result.
    if (!rows)
        return nullptr;
    for (const auto &[k, row] : *rows)
        if (k == key)
            return row;
    return nullptr;
}

// Flow results name a replaced role by its display name, so the name is matched in the plan and
// its key leads to the row. The excluded row is the one being written: writing a module again in
// the same role must not take back its own count.
NodeRow *ScenarioPage::row_named(const QString &name, const NodeRow *except) const
{
    for (const PlanNode &node : current_plan()) {
        NodeRow *row = row_of(node.key);
        if (node.name == name && row && row != except)
            return row;
    }
    return nullptr;
}

void ScenarioPage::set_banner_colour(const QString &text, BannerTone tone)
{
    banner->show_message({text, tone});
}

WriteNote ScenarioPage::write_note(const PlanNode &node) const
{
    WriteNote note{kind, node.name, m_options->channel(), m_options->code(), m_options->distance()};
    note.group_code = site_bar->record_code();
    return note;
}

std::function<void()> ScenarioPage::mk_write_handler(const QString &key)
{
    return [this, key] {
        if (!main || !main->require_port(banner))
            return;

        const Plan plan = current_plan();
        const PlanNode *node = nullptr;
        Others others;
        for (const PlanNode &n : plan) {
            if (n.key == key)
                node = &n;
            else
                others.emplace_back(n.name, n.params);
        }
        NodeRow *row = row_of(key);
        if (!node || !row)
            return;

        // A confirmation holds for the module it was asked about only: on the same port, within
        // a minute, and (checked by the flow) while the module still shows the same values. The
        // very next press that starts uses it or loses it; a refused press leaves it standing.
        const QString port = main->selected_port();
        FlowArgs args;
        args.params = node->params;
        args.others = std::move(others);
        if (const auto answer = m_question.answer(key, port, PendingQuestion::clock_ms())) {
            args.force = true;
            args.warned = answer->values;
        }
        if (node->params.uspw.value_or(0) == 1)
            args.password = pair_password(m_options->code());
        args.note = write_note(*node);

        // The row may be gone by the time the flow ends if the rows were rebuilt meanwhile.
        QPointer<NodeRow> guarded(row);
        const PlanNode captured = *node;
        // A question names the module it was asked about: its port, its values and when.
        const auto note_question = [this, key, port](const Failure &failure) {
            if (failure.kind == FailKind::conflict)
                m_question.ask(key, port, failure.readout, PendingQuestion::clock_ms());
        };
        // What the page shows of a write under way, once the window has started it.
        const auto started = [this, guarded, name = node->name] {
            m_question.clear();
            if (guarded)
                guarded->set_state(NodeState::run);
            refresh_topo();
            if (guarded)
                keep_in_view(guarded);
            // Read first: nothing is written until the flow says that its first change goes out.
            set_running_banner(banner, write_phase_banner(name, FlowPhase::connecting));
        };
        if (row->continuous()) {
            m_series.start(row, captured, std::move(args), note_question, started);
            return;
        }
        args.on_phase = [this, guarded, name = captured.name](FlowPhase p) {
            if (guarded)
                guarded->show_phase(p);
            refresh_topo();
            set_running_banner(banner, write_phase_banner(name, p));
        };
        main->run_flow(
            flow_for(FlowKind::write), args,
            [this, guarded, captured](const FlowResult &result) { write_done(guarded, captured, result); },
            [this, guarded, note_question](const Failure &failure) {
                note_question(failure);
                write_fail(guarded, failure);
            },
            started);
    };
}

void ScenarioPage::write_done(NodeRow *row, const PlanNode &node, const FlowResult &result,
                              std::optional<RowEvent> counted_as)
{
    fold_options(true); // a write went out with these options: they stay for the next module
    if (row) {
        row->apply(counted_as ? *counted_as : result.already_held.value_or(false) ? RowEvent::held : RowEvent::written);
        row->set_written(result.readback.value_or(node.params));
    }
    // The module no longer holds the node it was before: that node's row is not done any more.
    QString replaced_note;
    if (result.replaced) {
        if (NodeRow *other_row = row_named(*result.replaced, row)) {
            other_row->drop_one();
            replaced_note = QStringLiteral("這台原本是「%1」，現在已改寫；「%1」要另外找一台再寫入。").arg(*result.replaced);
        }
    }
    refresh_topo();
    const QString hint = next_hint();
    QString baud_note;
    if (result.baud && *result.baud != 0 && *result.baud != 9600)
        baud_note = QStringLiteral("（這台鮑率維持 %1，不是預設 9600；接的設備要設一樣）").arg(*result.baud);
    set_banner(banner, QStringLiteral("✅ 「%1」設定完成！%2%3%4").arg(node.name, replaced_note, hint, baud_note));
}

void ScenarioPage::write_fail(NodeRow *row, const Failure &failure)
{
    if (failure.kind == FailKind::conflict) {
        // Nothing was written: the row keeps what it showed before the press.
        if (row)
            row->undo_run();
        refresh_topo();
        set_banner_colour(question_text(failure, QStringLiteral("要改寫這台，再按一次「寫入這台」；不改寫就換上下一台。")),
                          BannerTone::question);
        return;
    }
    // A forced write that failed once something changed on the module: the module may no longer
    // hold the role it held, so that row is not done any more.
    if (failure.replaced && failure.maybe_written()) {
        if (NodeRow *other_row = row_named(*failure.replaced, row)) {
            if (other_row->multi())
                other_row->drop_one();
            else if (other_row->state() == NodeState::ok)
                other_row->set_state(NodeState::unsure);
        }
    }
    if (failure.maybe_written()) {
        fold_options(true);
        if (row)
            row->set_state(NodeState::unsure);
        refresh_topo();
        set_banner_colour(QStringLiteral("⚠ 寫入結果未確認：%1").arg(failure.message), BannerTone::question);
        return;
    }
    if (row)
        row->set_state(NodeState::fail);
    refresh_topo();
    set_banner(banner, QStringLiteral("❌ 寫入失敗：%1").arg(failure.message), false);
}

void ScenarioPage::hideEvent(QHideEvent *event)
{
    // Leaving the page ends continuous writing: nobody would see what it asks for. A window that
    // is minimised or hidden as a whole keeps the page where it was, and the run goes on.
    if (m_series.running() && main && !isVisibleTo(window()))
        main->request_abort();
    WizardPage::hideEvent(event);
}

void ScenarioPage::port_changed(const QString &port)
{
    // A question holds for the module it was asked about, on its port: another port is another
    // module, which the next press reads afresh.
    const std::optional<QString> asked_on = m_question.drop_unless_on(port);
    if (!asked_on)
        return;
    set_banner_colour(QStringLiteral("已換到 %1：剛才問的是 %2 上的那一台，不算數了。按「寫入這台」會先讀這一台再寫。")
                          .arg(port.isEmpty() ? QStringLiteral("（沒有選 COM 埠）") : port, *asked_on),
                      BannerTone::hint);
}

void ScenarioPage::module_changed(const ModuleChange &change, bool here)
{
    if (link_test)
        link_test->module_changed(change);
    if (here || !rows)
        return;
    QStringList gone;
    for (const auto &entry : *rows) {
        NodeRow *row = entry.second;
        const std::optional<ModuleParams> &written = row->written();
        if (!written || !holds_node(change.before, *written))
            continue;
        // Still the same role (a new serial rate, say): nothing to take back.
        if (change.after && holds_node(*change.after, *written))
            continue;
        row->drop_one();
        gone << entry.first;
    }
    if (gone.isEmpty())
        return;
    refresh_topo();
    QStringList names;
    for (const PlanNode &node : current_plan())
        if (gone.contains(node.key))
            names << QStringLiteral("「%1」").arg(node.name);
    // A flow that failed once its change had gone out may or may not have changed the module.
    const QString said = change.after ? QStringLiteral("%1寫過的模組已在別頁被改寫，這頁要再寫一次。")
                                      : QStringLiteral("%1寫過的模組可能已在別頁被改寫，這頁要再寫一次。");
    set_banner_colour(said.arg(names.join(QStringLiteral("、"))), BannerTone::question);
}

// Goes by the counts. With one single row and one counting row, both at 0 or just one of them
// written, it asks for the next module; once both have at least 1 it mentions further receivers,
// and without a counting row it says that everything is written.
QString ScenarioPage::next_hint() const
{
    bool any_unwritten = false;
    bool any_multi = false;
    if (rows) {
        for (const auto &entry : *rows) {
            any_unwritten = any_unwritten || entry.second->count() == 0;
            any_multi = any_multi || entry.second->multi();
        }
    }
    if (any_unwritten)
        return QStringLiteral("請拔下這台，接上下一台再按對應的「寫入這台」。");
    if (any_multi)
        return QStringLiteral("還有接收台就換接下一台再按一次「寫入這台」；都寫完了把模組接回現場即可。");
    return QStringLiteral("全部寫完，把模組接回現場就能用了。");
}

void ScenarioPage::on_options_changed()
{
    m_question.clear();
    // Only modules written with the options before need writing again.
    bool written = false;
    if (rows) {
        for (const auto &entry : *rows) {
            written = written || entry.second->count() > 0 || entry.second->state() == NodeState::unsure;
            entry.second->set_state(NodeState::idle);
        }
    }
    if (written)
        set_banner_colour(QStringLiteral("設定有變動，每一台都要重新寫入。"), BannerTone::question);
    else
        set_banner_colour(FIRST_HINT, BannerTone::hint);
    refresh_detail();
    refresh_topo();
    site_bar->refresh();
}

} // namespace tavimor
