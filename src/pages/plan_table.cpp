#include "plan_table.h"

#include "page_kit.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavimor {

PlanTable::PlanTable(QWidget *parent) : QGroupBox(QStringLiteral("進階明細（給懂的人看，可不理）"), parent)
{
    setObjectName(QStringLiteral("plan_detail"));
    setCheckable(true);
    setChecked(false);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(GROUP_MARGINS);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("plan_table"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false); // Tab goes on to the next place, not from cell to cell
    m_table->verticalHeader()->setVisible(false); // the node column names every row
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVisible(false);
    lay->addWidget(m_table);
    connect(this, &QGroupBox::toggled, m_table, &QWidget::setVisible);
    fold_when_unticked(this);
}

void PlanTable::show_plan(const Plan &plan)
{
    const QStringList headers = {QStringLiteral("節點"),     QStringLiteral("發送頻率"), QStringLiteral("接收頻率"),
                                 QStringLiteral("位址"),     QStringLiteral("網路 ID"),  QStringLiteral("位址過濾"),
                                 QStringLiteral("加密"),     QStringLiteral("中繼"),     QStringLiteral("鮑率")};
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setRowCount(int(plan.size()));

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
            m_table->setItem(r, c, item);
        }
    }
    // The node's name as wide as it needs ("主機（發送台）"); the values share what is left.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // One line of text per row. Measured while the table is still hidden and narrow, its cells
    // would wrap and ask for rows several lines high.
    QHeaderView *row_heads = m_table->verticalHeader();
    row_heads->setSectionResizeMode(QHeaderView::Fixed);
    row_heads->setMinimumSectionSize(0);
    row_heads->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    for (int r = 0; r < m_table->rowCount(); ++r)
        m_table->setRowHeight(r, row_heads->defaultSectionSize());
    // Exactly as high as its rows: no empty space under them, nothing to scroll.
    int h = 2 * m_table->frameWidth() + m_table->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < m_table->rowCount(); ++r)
        h += m_table->rowHeight(r);
    m_table->setFixedHeight(h);
}

} // namespace tavimor
