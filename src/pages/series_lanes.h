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
    writing,  // a module's write is under way (or its run is starting)
    waiting,  // the last module is through: waiting for the next one
    done,     // the last module was written and verified
    held,     // the last module already held the settings: counted, not written
    failed,   // the last module was not written; the lane's run goes on with the next one
    question, // the run stopped at a module of another role: answered on the lane
    ended,    // the run has ended (by "中斷", by a fault of the adapter)
};

struct Lane {
    QString port;
    int count = 0; // modules this lane counted since the press, over its restarts
    LaneState state = LaneState::writing;
    bool running = true;
    std::optional<Failure> failure; // failed, question, ended by a fault: what was wrong
    int base = 0;                   // count of the lane's earlier runs (before a question)
};

class SeriesLanes {
public:
    // A press: one lane per port, each counting from nothing.
    void start(const QStringList &ports);
    // The lane of `port` runs again (its question answered), keeping its count.
    void restart(const QString &port);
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
// "全部轉接器共完成 N 台" and how many lanes still run.
[[nodiscard]] QString lanes_total_text(const SeriesLanes &lanes);

} // namespace tavimor
