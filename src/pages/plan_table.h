#pragma once

// The advanced detail under a scenario page's rows: each node of the plan with the values it is
// written with, in a box ticked open by those who want to see them.

#include "plans.h"

#include <QGroupBox>

class QTableWidget;

namespace tavimor {

class PlanTable : public QGroupBox {
    Q_OBJECT
public:
    explicit PlanTable(QWidget *parent = nullptr);

    // Refreshed on every option change, also while the box is unticked and the table hidden.
    void show_plan(const Plan &plan);
    [[nodiscard]] QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table;
};

} // namespace tavimor
