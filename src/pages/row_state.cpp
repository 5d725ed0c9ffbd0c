#include "row_state.h"

namespace tavimor {

namespace {

// Back to what the row showed before its write started; nothing when no write is in progress.
RowState undo_start(RowState row)
{
    if (row.state != NodeState::run)
        return row;
    row.state = row.before.state;
    row.stamp = row.before.stamp;
    row.held = row.before.held;
    return row;
}

RowState counted(RowState row, const QString &now, Held held)
{
    row.state = NodeState::ok;
    ++row.count;
    row.stamp = now;
    row.held = held;
    return row;
}

} // namespace

RowState next_row(RowState row, RowEvent event, const QString &now)
{
    const bool was_waiting = row.waiting;
    row.waiting = false;
    switch (event) {
    case RowEvent::start:
        // A run's next module starts while the press that began the run is still on: what the
        // row showed before that press is what a question or an abort returns to.
        if (row.state != NodeState::run) {
            row.before = {row.state, row.stamp, row.held};
            row.state = NodeState::run;
        }
        row.phase = FlowPhase::connecting; // nothing has gone out to this module yet
        return row;
    case RowEvent::written:
        return counted(row, now, Held::no);
    case RowEvent::held:
        if (row.count > 0) {
            row.state = NodeState::ok;
            row.stamp = now;
            row.held = Held::not_counted;
            return row;
        }
        return counted(row, now, Held::no);
    case RowEvent::held_other:
        return counted(row, now, Held::counted);
    case RowEvent::failed:
        row.state = NodeState::fail;
        return row;
    case RowEvent::unsure:
        row.state = NodeState::unsure;
        return row;
    case RowEvent::back:
    case RowEvent::ended:
        return undo_start(row);
    case RowEvent::waiting:
        row = undo_start(row);
        row.waiting = true;
        return row;
    case RowEvent::dropped:
        if (!row.multi || row.count <= 1)
            return next_row(row, RowEvent::reset);
        --row.count;
        row.held = Held::no;
        row.waiting = was_waiting;
        return row;
    case RowEvent::reset:
        return RowState{row.multi};
    }
    return row;
}

QString write_phase_banner(const QString &name, FlowPhase p)
{
    switch (p) {
    case FlowPhase::connecting:
        return QStringLiteral("⏳ 「%1」讀取中…正在找這台模組，還沒寫入").arg(name);
    case FlowPhase::reading:
        return QStringLiteral("⏳ 「%1」讀取中…先讀出這台目前的設定，還沒寫入").arg(name);
    case FlowPhase::writing:
        return QStringLiteral("⏳ 「%1」寫入中，請不要拔線…").arg(name);
    case FlowPhase::restarting:
        return QStringLiteral("⏳ 「%1」寫入中，請不要拔線…模組重新啟動").arg(name);
    case FlowPhase::verifying:
        return QStringLiteral("⏳ 「%1」寫入中，請不要拔線…回讀確認").arg(name);
    }
    return {};
}

RowState at_phase(RowState row, FlowPhase p)
{
    if (row.state == NodeState::run)
        row.phase = p;
    return row;
}

RowLook row_look(const RowState &row)
{
    // A receiver row counts every module written since the options were chosen: "共", beside the
    // banner's count of the run under way ("這一輪").
    if (row.waiting)
        return {QStringLiteral("⏳ 等待下一台（共 %1 台）").arg(row.count), NodeState::run};
    switch (row.state) {
    case NodeState::idle:
        return {QStringLiteral("尚未寫入"), NodeState::idle};
    case NodeState::run:
        return {QStringLiteral("⏳ ") + phase_words(row.phase), NodeState::run};
    case NodeState::ok:
        if (!row.multi)
            return {QStringLiteral("✅ 完成（%1）").arg(row.stamp), NodeState::ok};
        // Short enough for one line beside the row's buttons; the tip says it in full.
        switch (row.held) {
        case Held::not_counted:
            return {QStringLiteral("✅ 共寫入 %1 台（這台算過了）").arg(row.count), NodeState::ok,
                    QStringLiteral("%1 按的這台本來就是這個設定，前面已經算過，不重複計數").arg(row.stamp)};
        case Held::counted:
            return {QStringLiteral("✅ 共寫入 %1 台（本來就是）").arg(row.count), NodeState::ok,
                    QStringLiteral("%1 接上的這台本來就是這個設定，沒有重寫，算一台").arg(row.stamp)};
        case Held::no:
            break;
        }
        return {QStringLiteral("✅ 共寫入 %1 台（%2）").arg(row.count).arg(row.stamp), NodeState::ok};
    case NodeState::fail:
        return {QStringLiteral("❌ 失敗"), NodeState::fail};
    case NodeState::unsure:
        return {QStringLiteral("⚠ 未確認"), NodeState::unsure};
    }
    return {};
}

} // namespace tavimor
