#include "series_lanes.h"

#include <algorithm>

namespace tavimor {

void SeriesLanes::start(const QStringList &ports)
{
    m_lanes.clear();
    for (const QString &port : ports)
        m_lanes.push_back(Lane{port});
}

void SeriesLanes::restart(const QString &port)
{
    if (Lane *l = find(port)) {
        l->base = l->count;
        l->state = LaneState::writing;
        l->running = true;
        l->failure.reset();
    }
}

void SeriesLanes::step(const QString &port, const SeriesEvent &e)
{
    Lane *l = find(port);
    if (!l || !l->running)
        return;
    l->count = l->base + e.count;
    switch (e.step) {
    case SeriesStep::writing:
    case SeriesStep::arrived:
        l->state = LaneState::writing;
        l->failure.reset();
        return;
    case SeriesStep::done:
    case SeriesStep::held:
        l->state = e.step == SeriesStep::done ? LaneState::done : LaneState::held;
        l->failure.reset();
        return;
    case SeriesStep::failed:
        // A question or an abort ends the run: end() tells it.
        if (e.failure && e.failure->kind == FailKind::failed) {
            l->state = LaneState::failed;
            l->failure = e.failure;
        }
        return;
    case SeriesStep::waiting:
    case SeriesStep::gone:
        // A failed module stays on the lane until the next one comes.
        if (l->state != LaneState::failed)
            l->state = LaneState::waiting;
        return;
    }
}

void SeriesLanes::end(const QString &port, const Failure *failure)
{
    Lane *l = find(port);
    if (!l)
        return;
    l->running = false;
    if (failure && failure->kind == FailKind::conflict) {
        l->state = LaneState::question;
        l->failure = *failure;
        return;
    }
    l->state = LaneState::ended;
    // An abort says nothing more, unless the module in hand may already have taken the write.
    if (failure && (failure->kind == FailKind::failed || failure->maybe_written()))
        l->failure = *failure;
    else
        l->failure.reset();
}

const Lane *SeriesLanes::lane(const QString &port) const
{
    const auto it = std::find_if(m_lanes.begin(), m_lanes.end(), [&](const Lane &l) { return l.port == port; });
    return it == m_lanes.end() ? nullptr : &*it;
}

Lane *SeriesLanes::find(const QString &port)
{
    return const_cast<Lane *>(std::as_const(*this).lane(port));
}

int SeriesLanes::total() const
{
    int n = 0;
    for (const Lane &l : m_lanes)
        n += l.count;
    return n;
}

bool SeriesLanes::running() const
{
    return std::any_of(m_lanes.begin(), m_lanes.end(), [](const Lane &l) { return l.running; });
}

QString lane_text(const Lane &lane)
{
    switch (lane.state) {
    case LaneState::writing:
        return QStringLiteral("⏳ 寫入中，請不要拔線");
    case LaneState::waiting:
        return QStringLiteral("⏳ 等待下一台");
    case LaneState::done:
        return QStringLiteral("✅ 第 %1 台完成，請換下一台").arg(lane.count);
    case LaneState::held:
        return QStringLiteral("✅ 第 %1 台本來就是這個設定，請換下一台").arg(lane.count);
    case LaneState::failed:
        if (lane.failure && lane.failure->maybe_written())
            return QStringLiteral("⚠ 這台可能已寫入，先放一邊待確認，換下一台");
        return QStringLiteral("❌ 這台沒寫成，換下一台");
    case LaneState::question:
        return QStringLiteral("❓ 這台要先確認");
    case LaneState::ended:
        if (lane.failure && lane.failure->maybe_written())
            return QStringLiteral("⚠ 已停止：這台可能已寫入，請確認");
        return lane.failure ? QStringLiteral("⏹ 已停止：轉接器有問題") : QStringLiteral("⏹ 已停止");
    }
    return {};
}

QString lanes_total_text(const SeriesLanes &lanes)
{
    const int running = static_cast<int>(
        std::count_if(lanes.lanes().begin(), lanes.lanes().end(), [](const Lane &l) { return l.running; }));
    QString text = QStringLiteral("全部轉接器共完成 %1 台").arg(lanes.total());
    if (running > 0)
        text += QStringLiteral("（%1 個轉接器寫入中）").arg(running);
    else
        text += QStringLiteral("（已全部停止）");
    return text;
}

} // namespace tavimor
