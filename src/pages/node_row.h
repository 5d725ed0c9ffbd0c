#pragma once

#include "module_params.h"
#include "row_state.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavimor {

// One module of the plan on a scenario page: caption, its own write button ("write"), on multi
// rows the box for continuous writing ("series"), and its status ("status").
class NodeRow : public QWidget {
    Q_OBJECT
public:
    // `number` is the 1-based position in the plan. A multi row stands for any number of
    // identically written modules and shows how many have been written.
    NodeRow(int number, const QString &name, const QString &desc, std::function<void()> on_write,
            bool multi = false, QWidget *parent = nullptr);

    // The row after what happened to its module (row_state.h), shown at once.
    void apply(RowEvent event);
    // The write under way has reached phase `p`: the row says whether it reads or writes.
    void show_phase(FlowPhase p);
    [[nodiscard]] const RowState &row_state() const { return m_row; }
    // As apply(): idle is the reset (the count cleared); an ok on a module that already held this
    // node's parameters counts only when nothing is counted yet.
    void set_state(NodeState state, bool already_held = false);
    // Back to what the row showed before its write started: nothing happened to the module.
    void undo_run() { apply(RowEvent::back); }
    // One module counted here was rewritten as another node: a receiver row counts one less,
    // any other row is no longer written.
    void drop_one() { apply(RowEvent::dropped); }
    // Continuous writing: between two modules the row shows that it waits for the next one;
    // off when the run has ended.
    void set_waiting(bool on = true) { apply(on ? RowEvent::waiting : RowEvent::ended); }
    [[nodiscard]] bool continuous() const;

    [[nodiscard]] NodeState state() const { return m_row.state; }
    // What the last counted write left on its module, as read back; none while nothing is counted.
    [[nodiscard]] const std::optional<ModuleParams> &written() const { return m_written; }
    void set_written(const ModuleParams &values) { m_written = values; }
    [[nodiscard]] int count() const { return m_row.count; }
    [[nodiscard]] bool multi() const { return m_row.multi; }

    // A row in every state it can show, with three-digit counts: its status label is as wide as
    // the widest of them.
    [[nodiscard]] static std::vector<RowState> status_samples(bool multi);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show_status(); // the status label from the row's state
    void fit_status();  // the status label as wide as its widest text

    QPushButton *m_write;
    QLabel *m_status;
    QCheckBox *m_series = nullptr; // multi rows only: "連續寫入"

    RowState m_row;
    std::optional<ModuleParams> m_written;
};

} // namespace tavimor
