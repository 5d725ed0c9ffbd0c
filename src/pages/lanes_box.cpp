#include "lanes_box.h"

#include "flows.h"
#include "page_kit.h"
#include "page_services.h"
#include "port_ticks.h"
#include "scenario_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tavimor {

namespace {

const char *colour_of(LaneState state)
{
    switch (state) {
    case LaneState::done:
    case LaneState::held: return COLOR_OK;
    case LaneState::failed: return COLOR_FAIL;
    case LaneState::question: return COLOR_RUN;
    case LaneState::ended: return COLOR_IDLE;
    case LaneState::writing:
    case LaneState::waiting: return COLOR_RUN;
    }
    return COLOR_IDLE;
}

} // namespace

LanesBox::LanesBox(ScenarioPage &page, QString key, QWidget *parent)
    : QGroupBox(QStringLiteral("多個轉接器同時連續寫入"), parent), m_page(page), m_key(std::move(key))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(GROUP_MARGINS);
    auto *hint = new QLabel(QStringLiteral("勾選要用的轉接器，按一次就每個轉接器各自連續寫入「接收台」（用上面的設定）；"
                                           "寫完一台換下一台。某個轉接器遇到要確認的模組只停那一個，在它的格子裡回答。"
                                           "按「中斷」全部停止。"),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size:12px;color:#555;"));
    lay->addWidget(hint);

    auto *choose = new QHBoxLayout;
    m_all_usb = new QCheckBox(QStringLiteral("所有 USB 轉接器"), this);
    choose->addWidget(m_all_usb);
    m_port_list = new PortTicks(this);
    choose->addWidget(m_port_list, 1);
    auto *refresh = new QPushButton(QStringLiteral("重新整理清單"), this);
    choose->addWidget(refresh, 0, Qt::AlignTop);
    choose->setAlignment(m_all_usb, Qt::AlignTop);
    lay->addLayout(choose);

    m_start = new QPushButton(QStringLiteral("▶ 在勾選的轉接器上同時連續寫入"), this);
    m_start->setObjectName(QStringLiteral("primary"));
    mark_press(m_start);
    lay->addWidget(m_start, 0, Qt::AlignLeft);

    m_total = new QLabel(this);
    m_total->setStyleSheet(QStringLiteral("font-size:18px;font-weight:bold;"));
    m_total->hide();
    lay->addWidget(m_total);
    m_lane_grid = new QGridLayout;
    lay->addLayout(m_lane_grid);

    connect(refresh, &QPushButton::clicked, this, &LanesBox::refresh_ports);
    connect(m_all_usb, &QCheckBox::toggled, m_port_list, [this](bool all) { m_port_list->setEnabled(!all); });
    connect(m_start, &QPushButton::clicked, this, [this] { (void)start(); });
}

void LanesBox::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    if (!m_lanes.running())
        refresh_ports();
}

void LanesBox::refresh_ports()
{
    if (!m_page.main)
        return;
    m_port_list->refresh(m_page.main->listed_ports());
}

QCheckBox *LanesBox::port_box(const QString &port) const
{
    return m_port_list->box(port);
}

QStringList LanesBox::chosen_ports() const
{
    return m_all_usb->isChecked() ? m_port_list->usb() : m_port_list->ticked();
}

bool LanesBox::start()
{
    const QStringList ports = chosen_ports();
    if (ports.isEmpty()) {
        m_page.set_banner_colour(m_all_usb->isChecked() ? QStringLiteral("找不到 USB 轉接器：接上轉接器後按「重新整理清單」。")
                                                        : QStringLiteral("請先勾選要用的轉接器。"),
                                 BannerTone::question);
        return false;
    }
    if (m_lanes.running()) {
        m_page.set_banner_colour(QStringLiteral("多個轉接器的連續寫入還在進行中；要重新開始，先按「中斷」。"),
                                 BannerTone::question);
        return false;
    }
    // The runs' steps reach this box queued, after begin() has made their lanes.
    m_answers = std::make_shared<SeriesAnswers>();
    if (!run(ports))
        return false;
    begin(ports);
    m_page.fold_options(true);
    return true;
}

void LanesBox::begin(const QStringList &ports)
{
    m_lanes.start(ports);
    build_lanes();
    show_total();
}

bool LanesBox::answer(const QString &port, bool overwrite)
{
    // The lane's run waits on the module asked about: it overwrites it once told so, and goes on
    // with the next one once it has left.
    if (!m_lanes.answer(port, overwrite))
        return false;
    if (m_answers && overwrite)
        m_answers->overwrite(port);
    else if (m_answers)
        m_answers->withdraw(port);
    show_lane(port);
    show_total();
    keep_in_view(m_views.value(port).frame);
    return true;
}

bool LanesBox::run(const QStringList &ports)
{
    if (!m_page.main)
        return false;
    const Plan plan = m_page.current_plan();
    FlowArgs args;
    const PlanNode *node = nullptr;
    for (const PlanNode &n : plan) {
        if (n.key == m_key)
            node = &n;
        else
            args.others.emplace_back(n.name, n.params);
    }
    if (!node)
        return false;
    args.params = node->params;
    if (node->params.uspw.value_or(0) == 1)
        args.password = pair_password(m_page.options().code());
    args.note = m_page.write_note(*node);
    args.answers = m_answers;
    const PlanNode captured = *node;
    const FlowStart started = m_page.main->run_lanes(
        flow_series(), args, ports,
        [this, captured](const QString &port, const SeriesEvent &e) {
            if (e.step == SeriesStep::done || e.step == SeriesStep::held) {
                // The receiver row and the diagram count every module of every lane.
                for (const auto &[key, row] : m_page.rows.value_or(ScenarioPage::Rows{}))
                    if (key == m_key && row) {
                        row->apply(e.step == SeriesStep::held ? RowEvent::held_other : RowEvent::written);
                        if (e.result)
                            row->set_written(e.result->readback.value_or(e.result->readout.value_or(captured.params)));
                    }
                m_page.refresh_topo();
                QApplication::beep();
            }
            step(port, e);
        },
        [this](const QString &port, const FlowResult *, const Failure *failure) { end(port, failure); });
    return static_cast<bool>(started);
}

void LanesBox::step(const QString &port, const SeriesEvent &e)
{
    m_lanes.step(port, e);
    show_lane(port);
    show_total();
}

void LanesBox::end(const QString &port, const Failure *failure)
{
    m_lanes.end(port, failure);
    show_lane(port);
    show_total();
}

void LanesBox::build_lanes()
{
    for (const LaneView &v : std::as_const(m_views))
        delete v.frame;
    m_views.clear();
    int i = 0;
    for (const Lane &lane : m_lanes.lanes()) {
        LaneView v;
        v.frame = new QFrame(this);
        static_cast<QFrame *>(v.frame)->setFrameShape(QFrame::StyledPanel);
        auto *lay = new QVBoxLayout(v.frame);
        auto *name = new QLabel(lane.port, v.frame);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-size:15px;font-weight:bold;"));
        v.count = new QLabel(v.frame);
        v.count->setStyleSheet(QStringLiteral("font-size:26px;font-weight:bold;"));
        v.state = new QLabel(v.frame);
        v.state->setWordWrap(true);
        v.state->setTextFormat(Qt::PlainText);
        v.detail = new QLabel(v.frame);
        v.detail->setWordWrap(true);
        v.detail->setTextFormat(Qt::PlainText);
        v.detail->setStyleSheet(QStringLiteral("font-size:12px;"));
        v.overwrite = new QPushButton(QStringLiteral("改寫這台"), v.frame);
        v.next = new QPushButton(QStringLiteral("不改寫，換下一台後繼續"), v.frame);
        lay->addWidget(name);
        lay->addWidget(v.count);
        lay->addWidget(v.state);
        lay->addWidget(v.detail);
        lay->addWidget(v.overwrite);
        lay->addWidget(v.next);
        const QString port = lane.port;
        connect(v.overwrite, &QPushButton::clicked, this, [this, port] { (void)answer(port, true); });
        connect(v.next, &QPushButton::clicked, this, [this, port] { (void)answer(port, false); });
        m_lane_grid->addWidget(v.frame, i / 2, i % 2);
        m_views.insert(lane.port, v);
        show_lane(lane.port);
        ++i;
    }
}

void LanesBox::show_lane(const QString &port)
{
    const Lane *lane = m_lanes.lane(port);
    const auto it = m_views.find(port);
    if (!lane || it == m_views.end())
        return;
    const LaneView &v = it.value();
    v.count->setText(lane_count_text(*lane));
    v.state->setText(lane_text(*lane));
    v.state->setStyleSheet(
        QStringLiteral("font-size:20px;font-weight:bold;color:%1;").arg(QLatin1String(colour_of(lane->state))));
    const QString detail = lane_detail_text(*lane);
    v.detail->setText(detail);
    v.detail->setVisible(!detail.isEmpty());
    const bool asked = lane->state == LaneState::question && lane->running; // answered on a lane that runs
    // A button that goes away with the focus on it would hand the focus on to the page's first
    // place and scroll the page to its top: the lane keeps it, and the page stays where it is.
    if (!asked && (v.overwrite->hasFocus() || v.next->hasFocus()))
        v.frame->setFocus(Qt::OtherFocusReason);
    v.overwrite->setVisible(asked);
    v.next->setVisible(asked);
}

int LanesBox::receivers_written() const
{
    for (const auto &[key, row] : m_page.rows.value_or(ScenarioPage::Rows{}))
        if (key == m_key && row)
            return row->count();
    return m_lanes.total();
}

void LanesBox::show_total()
{
    const QString total = lanes_total_text(m_lanes, receivers_written());
    m_total->setText(total);
    m_total->show();
    // The page's banner says it too, in large letters, read from a step away.
    m_page.banner->show_message({total, m_lanes.running() ? BannerTone::run : BannerTone::hint, true});
}

QLabel *LanesBox::lane_state_label(const QString &port) const
{
    return m_views.contains(port) ? m_views.value(port).state : nullptr;
}

QPushButton *LanesBox::lane_overwrite_button(const QString &port) const
{
    return m_views.contains(port) ? m_views.value(port).overwrite : nullptr;
}

QPushButton *LanesBox::lane_next_button(const QString &port) const
{
    return m_views.contains(port) ? m_views.value(port).next : nullptr;
}

} // namespace tavimor
