#include "node_row.h"

#include "page_kit.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <algorithm>

namespace tavimor {

namespace {

// A question to the user, and a write whose outcome is not known.
const char *const COLOR_QUESTION = "#b06000";

QString now_hms()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

NodeRow::NodeRow(int number, const QString &name, const QString &desc, std::function<void()> on_write,
                 bool multi, QWidget *parent)
    : QWidget(parent)
{
    m_row.multi = multi;
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 1, 4, 1);

    auto *caption = new QLabel(QStringLiteral("<span style='color:#2f6fdf;font-size:17px'>%1</span> <b>%2</b>"
                                              "\u3000<span style='color:#666'>%3</span>")
                                   .arg(circled(number), markup_escaped(name), markup_escaped(desc)),
                               this);
    caption->setTextFormat(Qt::RichText);
    caption->setMinimumWidth(280);
    lay->addWidget(caption, 1);

    m_write = new QPushButton(QStringLiteral("寫入這台"), this);
    m_write->setObjectName(QStringLiteral("write"));
    m_write->setProperty("row", true); // a little lower than a page's single main button
    mark_press(m_write);
    connect(m_write, &QPushButton::clicked, this, [cb = std::move(on_write)] {
        if (cb)
            cb();
    });
    lay->addWidget(m_write);
    if (multi) {
        m_series = new QCheckBox(QStringLiteral("連續寫入"), this);
        m_series->setObjectName(QStringLiteral("series"));
        m_series->setToolTip(QStringLiteral("打勾後按一次「寫入這台」：寫完一台，拔下、接上下一台就自動寫入，"
                                              "不用再按；按「中斷」結束"));
        lay->addWidget(m_series);
    }

    m_status = new QLabel(QStringLiteral("尚未寫入"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setStyleSheet(QStringLiteral("color:#888;"));
    // One width for every status, as wide as the longest one it can show in bold (with three-digit
    // counts), so that neither the button beside it nor the rows below ever move; measured again
    // whenever the label's font changes (the theme's font reaches it when it is polished).
    fit_status();
    m_status->installEventFilter(this);
    lay->addWidget(m_status);
}

void NodeRow::fit_status()
{
    QFont bold = m_status->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    int widest = 190;
    for (const RowState &sample : status_samples(m_row.multi))
        widest = std::max(widest, fm.horizontalAdvance(row_look(sample).text) + 12);
    if (m_status->width() != widest || m_status->minimumWidth() != widest)
        m_status->setFixedWidth(widest);
}

bool NodeRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_status && event->type() == QEvent::FontChange)
        fit_status();
    return QWidget::eventFilter(watched, event);
}

std::vector<RowState> NodeRow::status_samples(bool multi)
{
    std::vector<RowState> out;
    RowState r;
    r.multi = multi;
    r.count = 999;
    r.stamp = QStringLiteral("00:00:00");
    for (NodeState s : {NodeState::idle, NodeState::run, NodeState::ok, NodeState::fail, NodeState::unsure}) {
        r.state = s;
        for (Held h : {Held::no, Held::not_counted, Held::counted}) {
            r.held = h;
            for (FlowPhase p : {FlowPhase::reading, FlowPhase::writing}) {
                r.phase = p;
                out.push_back(r);
            }
        }
    }
    r.waiting = true;
    out.push_back(r);
    return out;
}

bool NodeRow::continuous() const
{
    return m_series && m_series->isChecked();
}

void NodeRow::apply(RowEvent event)
{
    m_row = next_row(m_row, event, now_hms());
    if (m_row.count == 0)
        m_written.reset();
    show_status();
}

void NodeRow::show_phase(FlowPhase p)
{
    m_row = at_phase(m_row, p);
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
    m_status->setText(look.text);
    m_status->setToolTip(look.tip);
    m_status->setStyleSheet(look.tone == NodeState::idle
                           ? QStringLiteral("color:%1;").arg(QLatin1String(colour))
                           : QStringLiteral("color:%1;font-weight:bold;").arg(QLatin1String(colour)));
}

} // namespace tavimor
