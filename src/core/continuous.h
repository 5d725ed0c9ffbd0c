#pragma once

// Continuous writing: the receivers of a group written one after another on the same adapter,
// without a press per module. A light probe watches the adapter's line for a module to leave and
// for the next one to arrive; each arrival is written as a single press would write it.

#include "errors.h"
#include "flow_result.h"
#include "lora_link.h"
#include "module_params.h"
#include "port_state.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>

namespace tavimor {

// Seconds from the start of one probe to the start of the next.
inline constexpr double PROBE_PERIOD = 1.0;
// Unanswered probes in a row after which the module counts as gone.
inline constexpr int GONE_AFTER = 2;

// Where the mode stands, as the page, the journal and the command line read it.
enum class SeriesStep {
    waiting, // no module on the adapter: watching for the next one
    arrived, // a module answered after the last one left
    writing, // its write has started: it must not be unplugged now
    done,    // written and verified; `count` includes it
    held,    // it already held the node's settings: counted, not written again
    failed,  // its write failed (`failure`); the mode waits for it to leave
    gone,    // the module left the adapter
};

struct SeriesEvent {
    SeriesStep step = SeriesStep::waiting;
    int count = 0;                    // modules done or found held so far in this run
    int baud = 0;                     // the module's serial rate (arrived, done, held, gone)
    std::optional<FlowResult> result; // done and held: what a single press would have returned
    std::optional<Failure> failure;   // failed
    // When the module was seen arriving on the adapter (arrived and every later step of that
    // module); absent for the module that was there when the run started.
    std::optional<QDateTime> arrived;
};
using SeriesSink = std::function<void(const SeriesEvent &)>;

// Writes the module on the port now as a single press would (scan, read, checks, write, verify).
// `first` is true for the module that was there when the mode started.
using WriteOne = std::function<FlowResult(bool first)>;

// Writes the module that is there, then every module that arrives after the one before has left,
// until `count` modules are done (never, when absent) or the abort flag is set (FlowAborted).
// A module that holds another node's role ends the run with that conflict, as a single press
// would; any other failure only stops at that module until it leaves. A module that already holds
// `params` (encryption off) is counted without a write. Every module's outcome reaches `sink` as
// a done, held or failed event, also the conflict and an abort during a write. Returns the last
// module's result. `state` is the port's: the rate a probe found is the one `write_one` scans first.
FlowResult flow_write_series(const QString &port, const ModuleParams &params, const WriteOne &write_one,
                             const SeriesSink &sink, PortState &state, std::optional<int> count = std::nullopt,
                             const Progress &progress = noop, AbortEvent *abort = nullptr);

// The status line that the page and the command line show for a step.
[[nodiscard]] QString series_text(const SeriesEvent &event);

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::SeriesEvent)
