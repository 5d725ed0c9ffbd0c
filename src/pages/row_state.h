#pragma once

// What one plan node's row knows of its module, as a small state machine without widgets: the
// node state that the diagram colours, the count of modules written, and, for a continuous run,
// whether it waits for the next module. The row only renders it.

#include "progress.h"

#include <QString>

namespace tavimor {

// State of one plan node's row, shared by the node rows and the diagram. `unsure`: a failure
// after the module accepted the write, so it may hold the node's parameters or not.
enum class NodeState { idle, run, ok, fail, unsure };

// What happened to the row's module.
enum class RowEvent {
    start,      // a write starts: a press, or the next module of a continuous run
    written,    // written and verified: one more module counted
    held,       // a single press found the module already holding the node: counted once
    held_other, // a run's next module already held the node: another module, counted
    failed,     // the write failed before anything changed on the module; the count stays
    unsure,     // it failed once the module may have taken the write
    back,       // nothing happened to the module (a question, an abort before writing)
    waiting,    // a continuous run waits for the next module
    ended,      // the continuous run has ended
    dropped,    // one module counted here has been rewritten as another node
    reset,      // the options changed: nothing is written with them yet
};

// How the last counted write found its module.
enum class Held {
    no,          // the write changed it
    not_counted, // it already held the node, and the row had counted it before
    counted,     // it already held the node; as another module of a run, it counts
};

struct RowState {
    bool multi = false; // stands for any number of identical modules (the receivers)
    NodeState state = NodeState::idle;
    int count = 0;
    QString stamp; // time of the last counted write, HH:MM:SS
    Held held = Held::no;
    bool waiting = false;
    FlowPhase phase = FlowPhase::connecting; // while a write is under way: where it stands
    // What the row showed when the write in progress started: `back` returns to it.
    struct Before {
        NodeState state = NodeState::idle;
        QString stamp;
        Held held = Held::no;
    } before;
};

// The row after `event`; `now` is the local time (HH:MM:SS) for a counted write.
[[nodiscard]] RowState next_row(RowState row, RowEvent event, const QString &now = {});
// The write under way has reached phase `p` (nothing changes when no write is under way).
[[nodiscard]] RowState at_phase(RowState row, FlowPhase p);

// What a scenario page's banner says while the module of node `name` is being written, in each
// phase: read first, nothing written yet; from the first command that changes it, not to be
// unplugged.
[[nodiscard]] QString write_phase_banner(const QString &name, FlowPhase p);

// What the row's status label shows, and in which state's colours.
struct RowLook {
    QString text;
    NodeState tone;
    QString tip; // what the text says in short, in full; empty when the text says it all
};
[[nodiscard]] RowLook row_look(const RowState &row);

} // namespace tavimor
