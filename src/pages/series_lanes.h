#pragma once

// Continuous writing on several adapters at once, as the page shows it: one lane per adapter with
// its port, its count and its state, and the total over all lanes. Typed state without widgets:
// the lanes box only renders it.

#include "continuous.h"
#include "errors.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tavimor {

enum class LaneState {
    writing,  // a module's write is under way, in `phase` (or its run is starting)
    waiting,  // the last module is through: waiting for the next one
    done,     // the last module was written and verified
    held,     // the last module already held the settings: counted, not written
    failed,   // the last module was not written; the lane's run goes on with the next one
    question, // the lane waits on a module of another role or group: answered on the lane, or
              // withdrawn once that module leaves
    ended,    // the run has ended (by "中斷", by a fault of the adapter)
};

struct Lane {
    QString port;
    int count = 0; // modules this lane counted since the press
    LaneState state = LaneState::writing;
    FlowPhase phase = FlowPhase::connecting; // writing: where the module's write stands
    bool running = true;
    std::optional<Failure> failure; // failed, question, ended by a fault: what was wrong
};

class SeriesLanes {
public:
    // A press: one lane per port, each counting from nothing.
    void start(const QStringList &ports);
    // The lane's question answered: the module asked about is overwritten (`overwrite`), or left
    // as it is while the lane waits for the next one. False when the lane asks nothing.
    bool answer(const QString &port, bool overwrite);
    // A step of the run on `port`.
    void step(const QString &port, const SeriesEvent &e);
    // The run on `port` has ended: by its count or by "中斷" (no failure or an abort), at a
    // question (a conflict), or at a fault of its own.
    void end(const QString &port, const Failure *failure);

    [[nodiscard]] const std::vector<Lane> &lanes() const { return m_lanes; }
    [[nodiscard]] const Lane *lane(const QString &port) const;
    [[nodiscard]] int total() const;
    [[nodiscard]] bool running() const;

private:
    Lane *find(const QString &port);
    std::vector<Lane> m_lanes;
};

// The lane's state in a few words, to be read from a step away.
[[nodiscard]] QString lane_text(const Lane &lane);
// The lane's count: the modules of this press on its adapter.
[[nodiscard]] QString lane_count_text(const Lane &lane);
// What the lane says under its state: the question with what its own buttons do, or what was
// wrong with the last module; empty when nothing.
[[nodiscard]] QString lane_detail_text(const Lane &lane);
// "這一輪全部轉接器完成 N 台", the receivers written in all (`all`, the receiver row's count) and how
// many lanes still run.
[[nodiscard]] QString lanes_total_text(const SeriesLanes &lanes, int all);

} // namespace tavimor
