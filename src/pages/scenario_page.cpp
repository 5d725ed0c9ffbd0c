#include "scenario_page.h"

#include "channels.h"
#include "errors.h"
#include "flows.h"
#include "membership.h"
#include "module_params.h"
#include "page_services.h"
#include "site_bar.h"
#include "value_error.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

namespace tavimor {

namespace {

const QString FIRST_HINT = QStringLiteral("選好設定後，接上第一台模組開始寫入。");
// A question to the user, and a write whose outcome is not known.
const char *const COLOR_QUESTION = "#b06000";

QString now_hms()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NodeRow

NodeRow::NodeRow(int number, const QString &name, const QString &desc, std::function<void()> on_write,
                 bool multi, QWidget *parent)
    : QWidget(parent)
{
    m_row.multi = multi;
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 1, 4, 1);

    auto *caption = new QLabel(QStringLiteral("<span style='color:#2f6fdf;font-size:17px'>%1</span> <b>%2</b>"
                                              "\u3000<span style='color:#666'>%3</span>")
                                   .arg(circled(number), name.toHtmlEscaped(), desc.toHtmlEscaped()),
                               this);
    caption->setTextFormat(Qt::RichText);
    caption->setMinimumWidth(280);
    lay->addWidget(caption, 1);

    btn = new QPushButton(QStringLiteral("寫入這台"), this);
    btn->setObjectName(QStringLiteral("write"));
    btn->setProperty("row", true); // a little lower than a page's single main button
    connect(btn, &QPushButton::clicked, this, [cb = std::move(on_write)] {
        if (cb)
            cb();
    });
    lay->addWidget(btn);
    if (multi) {
        chk_series = new QCheckBox(QStringLiteral("連續寫入"), this);
        chk_series->setObjectName(QStringLiteral("series"));
        chk_series->setToolTip(QStringLiteral("打勾後按一次「寫入這台」：寫完一台，拔下、接上下一台就自動寫入，"
                                              "不用再按；按「中斷」結束"));
        lay->addWidget(chk_series);
    }

    lbl = new QLabel(QStringLiteral("尚未寫入"), this);
    lbl->setStyleSheet(QStringLiteral("color:#888;"));
    // One width for every status, as wide as the longest usual one in bold, so that the button
    // beside it never moves; a longer text wraps instead of widening the label.
    QFont bold = lbl->font();
    bold.setBold(true);
    const int widest = QFontMetrics(bold).horizontalAdvance(QStringLiteral("✅ 已寫入 999 台（00:00:00）")) + 12;
    lbl->setFixedWidth(std::max(190, widest));
    lbl->setWordWrap(true);
    lay->addWidget(lbl);
}

bool NodeRow::continuous() const
{
    return chk_series && chk_series->isChecked();
}

void NodeRow::apply(RowEvent event)
{
    m_row = next_row(m_row, event, now_hms());
    if (m_row.count == 0)
        m_written.reset();
    show_status();
}

void NodeRow::set_state(NodeState state, bool already_held)
{
    switch (state) {
    case NodeState::run:
        apply(RowEvent::start);
        return;
    case NodeState::ok:
        apply(already_held ? RowEvent::held : RowEvent::written);
        return;
    case NodeState::fail:
        apply(RowEvent::failed);
        return;
    case NodeState::unsure:
        apply(RowEvent::unsure);
        return;
    case NodeState::idle:
        apply(RowEvent::reset);
        return;
    }
}

void NodeRow::show_status()
{
    const RowLook look = row_look(m_row);
    const char *colour = look.tone == NodeState::ok     ? COLOR_OK
                         : look.tone == NodeState::fail ? COLOR_FAIL
                         : look.tone == NodeState::idle ? COLOR_IDLE
                         : look.tone == NodeState::run  ? COLOR_RUN
                                                        : COLOR_QUESTION;
    lbl->setText(look.text);
    lbl->setStyleSheet(look.tone == NodeState::idle
                           ? QStringLiteral("color:%1;").arg(QLatin1String(colour))
                           : QStringLiteral("color:%1;font-weight:bold;").arg(QLatin1String(colour)));
}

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

namespace {

QLabel *field_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

} // namespace

QGroupBox *ScenarioPage::build_options(bool with_levels)
{
    auto *box = new QGroupBox(QStringLiteral("第 1 步：選設定（同一組每台都要用同樣的選項）"), this);
    options_box = box;
    auto *box_lay = new QVBoxLayout(box);
    box_lay->setContentsMargins(GROUP_MARGINS);
    box_lay->setSpacing(0);

    // Folded: one line that says what was chosen, and a way back to the inputs.
    options_line = new QWidget(box);
    auto *line_lay = new QHBoxLayout(options_line);
    line_lay->setContentsMargins(0, 0, 0, 0);
    lbl_options = new QLabel(options_line);
    lbl_options->setStyleSheet(QStringLiteral("color:#333;"));
    line_lay->addWidget(lbl_options, 1);
    btn_options = new QPushButton(QStringLiteral("修改"), options_line);
    btn_options->setObjectName(QStringLiteral("unfold_options"));
    btn_options->setProperty("compact", true);
    btn_options->setToolTip(QStringLiteral("打開設定來改；改了之後每一台都要重新寫入"));
    connect(btn_options, &QPushButton::clicked, this, [this] { fold_options(false); });
    line_lay->addWidget(btn_options);
    options_line->hide();
    box_lay->addWidget(options_line);

    options_inputs = new QWidget(box);
    box_lay->addWidget(options_inputs);
    auto *grid = new QGridLayout(options_inputs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    const int stretch[5] = {0, 1, 0, 0, 1};
    for (int c = 0; c < 5; ++c)
        grid->setColumnStretch(c, stretch[c]);
    grid->setColumnMinimumWidth(2, 28);

    // Row 0: channel and the band note.
    const QString tip_ch = QStringLiteral("同場地有好幾組互不相干的設備時，各組用不同頻道最不互相干擾");
    auto *l_ch = field_label(QStringLiteral("頻道"), box);
    cmb_ch = new QComboBox(box);
    l_ch->setToolTip(tip_ch);
    cmb_ch->setToolTip(tip_ch);
    {
        const QSignalBlocker block(cmb_ch);
        cmb_ch->clear();
        const int n = int(band_channels().size());
        for (int ch = 1; ch <= n; ++ch)
            cmb_ch->addItem(channel_label(ch), ch);
        cmb_ch->setCurrentIndex(0);
    }
    grid->addWidget(l_ch, 0, 0);
    grid->addWidget(cmb_ch, 0, 1);
    auto *l_band = new QLabel(QStringLiteral("台灣頻段 %1–%2 MHz").arg(BAND_FMIN).arg(BAND_FMAX), box);
    l_band->setStyleSheet(QStringLiteral("color:#888;"));
    grid->addWidget(l_band, 0, 3, 1, 2);

    // Row 1: pairing code, distance.
    const QString tip_pair = QStringLiteral("同一組的模組配對碼要相同；不同組用不同配對碼");
    auto *l_pair = field_label(QStringLiteral("配對碼"), box);
    auto *pair_wrap = new QWidget(box);
    auto *pair_lay = new QHBoxLayout(pair_wrap);
    pair_lay->setContentsMargins(0, 0, 0, 0);
    sp_pair = new QSpinBox(pair_wrap);
    sp_pair->setRange(PAIR_MIN, PAIR_MAX);
    sp_pair->setValue(1);
    sp_pair->setFixedWidth(96);
    pair_lay->addWidget(sp_pair);
    pair_lay->addStretch(1);
    l_pair->setToolTip(tip_pair);
    pair_wrap->setToolTip(tip_pair);
    sp_pair->setToolTip(tip_pair);
    grid->addWidget(l_pair, 1, 0);
    grid->addWidget(pair_wrap, 1, 1);

    const QString tip_dist = QStringLiteral("傳輸距離與速度的取捨；同組每台要選一樣");
    auto *l_dist = field_label(QStringLiteral("距離"), box);
    cmb_dist = new QComboBox(box);
    for (const DistMode &m : DIST_MODES())
        cmb_dist->addItem(m.name, m.key);
    cmb_dist->setCurrentIndex(0);
    l_dist->setToolTip(tip_dist);
    cmb_dist->setToolTip(tip_dist);
    grid->addWidget(l_dist, 1, 3);
    grid->addWidget(cmb_dist, 1, 4);

    // Row 2: encryption. Row 3: air rate.
    grid->addWidget(field_label(QStringLiteral("加密"), box), 2, 0);
    chk_enc = new QCheckBox(QStringLiteral("開啟（需這台密碼是出廠值或本工具設過；密碼由配對碼自動產生）"), box);
    chk_enc->setChecked(false);
    grid->addWidget(chk_enc, 2, 1, 1, 4);

    lbl_air = new QLabel(box);
    lbl_air->setStyleSheet(QStringLiteral("color:#1457c8;"));
    grid->addWidget(lbl_air, 3, 1, 1, 4);

    // Row 4: relay count, on relay pages only.
    if (with_levels) {
        grid->addWidget(field_label(QStringLiteral("中繼台數"), box), 4, 0);
        auto *lv = new QWidget(box);
        auto *lv_lay = new QHBoxLayout(lv);
        lv_lay->setContentsMargins(0, 0, 0, 0);
        rad_l1 = new QRadioButton(QStringLiteral("1 台中繼（共 3 台）"), lv);
        rad_l2 = new QRadioButton(QStringLiteral("2 台中繼（共 4 台，更遠）"), lv);
        rad_l1->setChecked(true);
        lv_lay->addWidget(rad_l1);
        lv_lay->addSpacing(12);
        lv_lay->addWidget(rad_l2);
        lv_lay->addStretch(1);
        grid->addWidget(lv, 4, 1, 1, 4);
    }

    auto *hint = new QLabel(QStringLiteral("同一組每台都選一樣。頻道＝各組分開互不干擾；配對碼＝這組的暗號；"
                                           "距離＝越遠速度越慢。本工具只做台灣頻段，預設 920 MHz。"),
                            box);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#888;font-size:12px;"));
    grid->addWidget(hint, 5, 1, 1, 4);

    // Connected only now that every input holds its initial value, so that building the page
    // triggers no option change. The lambdas dispatch virtually to the subclass's handler.
    auto changed = [this] { on_options_changed(); };
    connect(chk_enc, &QCheckBox::toggled, this, changed);
    if (rad_l2) // the pair is exclusive: one toggled signal per switch
        connect(rad_l2, &QRadioButton::toggled, this, changed);
    connect(cmb_ch, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
    connect(sp_pair, qOverload<int>(&QSpinBox::valueChanged), this, changed);
    connect(cmb_dist, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);

    guard_wheel({cmb_ch, sp_pair, cmb_dist});
    return box;
}

QString ScenarioPage::options_summary() const
{
    QStringList parts = {cmb_ch->currentText(), QStringLiteral("配對碼 %1").arg(sp_pair->value()),
                         cmb_dist->currentText(),
                         chk_enc->isChecked() ? QStringLiteral("加密") : QStringLiteral("不加密")};
    if (rad_l1)
        parts << (rad_l2->isChecked() ? QStringLiteral("2 台中繼") : QStringLiteral("1 台中繼"));
    return parts.join(QStringLiteral("\u3000"));
}

void ScenarioPage::fold_options(bool folded)
{
    if (!options_box)
        return;
    if (folded)
        lbl_options->setText(options_summary());
    options_inputs->setVisible(!folded);
    options_line->setVisible(folded);
}

QGroupBox *ScenarioPage::build_nodes_box()
{
    nodes_box = new QGroupBox(
        QStringLiteral("第 2 步：接上模組，按它的「寫入這台」（編號對照上圖；寫完一台、換接下一台）"), this);
    nodes_lay = new QVBoxLayout(nodes_box);
    nodes_lay->setContentsMargins(GROUP_MARGINS);
    nodes_lay->setSpacing(1);
    return nodes_box;
}

QGroupBox *ScenarioPage::build_detail_box()
{
    detail_box = new QGroupBox(QStringLiteral("進階明細（給懂的人看，可不理）"), this);
    detail_box->setCheckable(true);
    detail_box->setChecked(false);
    auto *lay = new QVBoxLayout(detail_box);
    lay->setContentsMargins(GROUP_MARGINS);
    detail_tbl = new QTableWidget(detail_box);
    detail_tbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detail_tbl->verticalHeader()->setVisible(false); // the node column names every row
    detail_tbl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail_tbl->setVisible(false);
    lay->addWidget(detail_tbl);
    connect(detail_box, &QGroupBox::toggled, detail_tbl, &QWidget::setVisible);
    fold_when_unticked(detail_box);
    return detail_box;
}

void ScenarioPage::finish_build()
{
    body->addWidget(build_nodes_box());
    body->addWidget(build_detail_box());
    rebuild_nodes();
    update_air();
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
    while (QLayoutItem *item = nodes_lay->takeAt(0)) {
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
                                node.key == QLatin1String("S"), nodes_box);
        nodes_lay->addWidget(row);
        rows->emplace_back(node.key, row);
    }
    refresh_topo();
}

void ScenarioPage::refresh_topo()
{
    if (!rows)
        return;
    NodeStates states;
    NodeCounts counts;
    for (const auto &[key, row] : *rows) {
        states[key] = row->state();
        counts[key] = row->count();
    }
    topo->set_plan(kind, current_plan(), states, counts);
}

void ScenarioPage::update_air()
{
    const QVariant key = cmb_dist ? cmb_dist->currentData() : QVariant();
    if (!key.isValid()) {
        lbl_air->clear();
        return;
    }
    try {
        lbl_air->setText(QStringLiteral("此設定：") + dist_label(key.toString()));
    } catch (const ValueError &) {
        lbl_air->clear();
    }
}

void ScenarioPage::refresh_detail()
{
    if (!detail_tbl)
        return;
    const Plan plan = current_plan();
    const QStringList headers = {QStringLiteral("節點"),     QStringLiteral("發送頻率"), QStringLiteral("接收頻率"),
                                 QStringLiteral("位址"),     QStringLiteral("網路 ID"),  QStringLiteral("位址過濾"),
                                 QStringLiteral("加密"),     QStringLiteral("中繼"),     QStringLiteral("鮑率")};
    detail_tbl->setColumnCount(int(headers.size()));
    detail_tbl->setHorizontalHeaderLabels(headers);
    detail_tbl->setRowCount(int(plan.size()));

    auto on_off = [](const std::optional<int> &v) {
        return v.value_or(0) != 0 ? QStringLiteral("開") : QStringLiteral("關");
    };
    auto number = [](const std::optional<int> &v) { return v ? QString::number(*v) : QString(); };

    for (int r = 0; r < int(plan.size()); ++r) {
        const ModuleParams &p = plan[size_t(r)].params;
        const QStringList cells = {plan[size_t(r)].name,
                                   number(p.tfrq),
                                   number(p.rfrq),
                                   p.addr.value_or(QString()),
                                   p.ntid.value_or(QString()),
                                   on_off(p.usad),
                                   on_off(p.uspw),
                                   on_off(p.rely),
                                   QStringLiteral("維持現況")};
        for (int c = 0; c < int(cells.size()); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            detail_tbl->setItem(r, c, item);
        }
    }
    detail_tbl->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // One line of text per row. Measured while the table is still hidden and narrow, its cells
    // would wrap and ask for rows several lines high.
    QHeaderView *row_heads = detail_tbl->verticalHeader();
    row_heads->setSectionResizeMode(QHeaderView::Fixed);
    row_heads->setMinimumSectionSize(0);
    row_heads->setDefaultSectionSize(detail_tbl->fontMetrics().height() + 8);
    for (int r = 0; r < detail_tbl->rowCount(); ++r)
        detail_tbl->setRowHeight(r, row_heads->defaultSectionSize());
    // Exactly as high as its rows: no empty space under them, nothing to scroll.
    int h = 2 * detail_tbl->frameWidth() + detail_tbl->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < detail_tbl->rowCount(); ++r)
        h += detail_tbl->rowHeight(r);
    detail_tbl->setFixedHeight(h);
}

// ---------------------------------------------------------------------------------------------
// Writing

NodeRow *ScenarioPage::row_of(const QString &key) const
{
    if (!rows)
        return nullptr;
    for (const auto &[k, row] : *rows)
        if (k == key)
            return row;
    return nullptr;
}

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
    WriteNote note{kind, node.name, cmb_ch->currentData().toInt(), sp_pair->value(),
                   cmb_dist->currentData().toString()};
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

        row->set_state(NodeState::run);
        refresh_topo();
        keep_in_view(row);
        set_running_banner(banner, QStringLiteral("正在寫入「%1」…請不要拔線").arg(node->name));

        // A confirmation holds for the module it was asked about only: on the same port, within
        // a minute, and (checked by the flow) while the module still shows the same values.
        const QString port = main->selected_port();
        FlowArgs args;
        args.params = node->params;
        args.others = std::move(others);
        args.force = force_key == key && m_force_port == port && m_force_clock.isValid()
                     && m_force_clock.elapsed() <= confirm_ms;
        if (args.force)
            args.warned = m_force_readout;
        force_key.reset(); // an armed force is used or lost by the very next press
        if (node->params.uspw.value_or(0) == 1)
            args.password = pair_password(sp_pair->value());
        args.note = write_note(*node);

        // The row may be gone by the time the flow ends if the rows were rebuilt meanwhile.
        QPointer<NodeRow> guarded(row);
        const PlanNode captured = *node;
        // A question names the module it was asked about: its port, its values and when.
        const auto note_question = [this, port](const Failure &failure) {
            if (failure.kind != FailKind::conflict)
                return;
            m_force_port = port;
            m_force_readout = failure.readout;
            m_force_clock.start();
        };
        if (row->continuous()) {
            m_series.start(row, captured, key, std::move(args), note_question);
            return;
        }
        main->run_flow(
            flow_for(FlowKind::write), args,
            [this, guarded, captured](const FlowResult &result) { write_done(guarded, captured, result); },
            [this, guarded, key, note_question](const Failure &failure) {
                note_question(failure);
                write_fail(guarded, failure, key);
            });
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

void ScenarioPage::write_fail(NodeRow *row, const Failure &failure, const QString &key)
{
    if (failure.kind == FailKind::conflict) {
        // Nothing was written: the row keeps what it showed before the press.
        if (row)
            row->undo_run();
        refresh_topo();
        force_key = key;
        set_banner_colour(failure.message, BannerTone::question);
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
    if (!force_key || port == m_force_port)
        return;
    force_key.reset();
    set_banner_colour(QStringLiteral("已換到 %1：剛才問的是 %2 上的那一台，不算數了。按「寫入這台」會先讀這一台再寫。")
                          .arg(port.isEmpty() ? QStringLiteral("（沒有選 COM 埠）") : port, m_force_port),
                      BannerTone::hint);
}

void ScenarioPage::module_changed(const ModuleChange &change)
{
    if (!rows)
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
    set_banner_colour(QStringLiteral("%1寫過的模組已在別頁被改寫，這頁要再寫一次。").arg(names.join(QStringLiteral("、"))),
                      BannerTone::question);
}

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
    force_key.reset();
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
    update_air();
    refresh_detail();
    refresh_topo();
    site_bar->refresh();
}

} // namespace tavimor
