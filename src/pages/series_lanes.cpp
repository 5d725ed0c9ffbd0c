#include "series_lanes.h"

#include "page_kit.h"

#include <algorithm>

namespace tavimor {

void SeriesLanes::start(const QStringList &ports)
{
    m_lanes.clear();
    for (const QString &port : ports)
        m_lanes.push_back(Lane{port});
}

bool SeriesLanes::answer(const QString &port, bool overwrite)
{
    Lane *l = find(port);
    if (!l || !l->running || l->state != LaneState::question)
        return false;
    l->failure.reset();
    l->state = overwrite ? LaneState::writing : LaneState::waiting;
    l->phase = FlowPhase::reading;
    return true;
}

void SeriesLanes::step(const QString &port, const SeriesEvent &e)
{
    Lane *l = find(port);
    if (!l || !l->running)
        return;
    l->count = e.count;
    switch (e.step) {
    case SeriesStep::writing:
        l->state = LaneState::writing;
        l->phase = e.phase;
        l->failure.reset();
        return;
    case SeriesStep::arrived:
        // Another module: a question about the one before no longer stands.
        l->state = LaneState::writing;
        l->phase = FlowPhase::reading;
        l->failure.reset();
        return;
    case SeriesStep::done:
    case SeriesStep::held:
        l->state = e.step == SeriesStep::done ? LaneState::done : LaneState::held;
        l->failure.reset();
        return;
    case SeriesStep::failed:
        // An abort ends the run: end() tells it. A question stands on the lane while its run waits
        // on the module asked about.
        if (e.failure && e.failure->kind != FailKind::aborted) {
            l->state = e.failure->kind == FailKind::conflict ? LaneState::question : LaneState::failed;
            l->failure = e.failure;
        }
        return;
    case SeriesStep::waiting:
    case SeriesStep::gone:
        // A failed module stays on the lane until the next one comes; a question is withdrawn
        // once its module has left.
        if (l->state == LaneState::failed)
            return;
        l->state = LaneState::waiting;
        l->failure.reset();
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
        return QStringLiteral("⏳ ") + phase_words(lane.phase);
    case LaneState::waiting:
        return QStringLiteral("⏳ 等待下一台");
    case LaneState::done:
        return QStringLiteral("✅ 這一輪第 %1 台完成，請換下一台").arg(lane.count);
    case LaneState::held:
        return QStringLiteral("✅ 這一輪第 %1 台本來就是這個設定，請換下一台").arg(lane.count);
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

QString lane_count_text(const Lane &lane)
{
    return QStringLiteral("這一輪 %1 台").arg(lane.count);
}

QString lane_detail_text(const Lane &lane)
{
    if (!lane.failure)
        return {};
    if (lane.state == LaneState::question)
        return question_text(*lane.failure, QStringLiteral("要改寫就按「改寫這台」；不改寫就按「不改寫，換下一台後繼續」，"
                                                           "或直接換上下一台（這台拔下後就不再問）。"));
    return lane.failure->message;
}

QString lanes_total_text(const SeriesLanes &lanes, int all)
{
    const int running = static_cast<int>(
        std::count_if(lanes.lanes().begin(), lanes.lanes().end(), [](const Lane &l) { return l.running; }));
    QString text = QStringLiteral("這一輪全部轉接器完成 %1 台，共 %2 台").arg(lanes.total()).arg(all);
    if (running > 0)
        text += QStringLiteral("（%1 個轉接器寫入中）").arg(running);
    else
        text += QStringLiteral("（已全部停止）");
    return text;
}

} // namespace tavimor
