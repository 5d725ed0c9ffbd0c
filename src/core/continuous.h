#pragma once

// Continuous writing: the receivers of a group written one after another on the same adapter,
// without a press per module. A light probe watches the adapter's line for a module to leave and
// for the next one to arrive, and reads what answers: a module whose values differ from the one
// just handled is the next one, whether or not the line fell silent between them. Each arrival is
// written as a single press would write it, on the link the probe opened.

#include "errors.h"
#include "flow_result.h"
#include "lora_link.h"
#include "module_params.h"
#include "port_state.h"

#include <QDateTime>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavimor {

// Seconds from the start of one probe of a module that stays on the adapter to the start of the
// next. With no module known on the line, probes follow each other without a pause.
inline constexpr double PROBE_PERIOD = 1.0;
// Unanswered probes in a row, at the last module's rate, after which that module counts as gone.
inline constexpr int GONE_AFTER = 2;
// How long a probe listens for the command-mode reply beyond the time its bytes take on the wire
// at the rate probed: a module answers "+++" within a few tens of milliseconds.
inline constexpr double PROBE_ANSWER = 0.15;
// Rates of the scan list probed after each probe at the last module's rate that found no module
// of its own there.
inline constexpr int OTHER_RATES_PER_ROUND = 2;

// Where the mode stands, as the page, the journal and the command line read it.
enum class SeriesStep {
    waiting, // the last module has left the adapter: watching for the next one
    arrived, // another module answered: one with other values, or any once the last one left
    writing, // its write is under way, in `phase`: reported again as each phase begins
    done,    // written and verified; `count` includes it
    held,    // it already held the node's settings: counted, not written again
    failed,  // its write failed (`failure`); the mode waits for another module
    gone,    // the last module left the adapter (not seen when the next one came too fast)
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
    // writing: where its write stands; it must not be unplugged once the phase changes the module.
    FlowPhase phase = FlowPhase::reading;
};
using SeriesSink = std::function<void(const SeriesEvent &)>;

// A module the watch found: its link open and in command mode at the module's rate, and its values
// when the probe could read them whole. `confirmed`: the module a question was asked about is to be
// overwritten, for the values it showed when asked (none: whatever it holds).
struct Found {
    std::unique_ptr<LoraLink> link;
    std::optional<ModuleParams> readout;
    bool confirmed = false;
    std::optional<ModuleParams> asked;
};

// The answers to the questions of runs on several adapters at once, by port. A run that is given
// them does not end at a module of another role or group: it keeps watching that module. Once the
// module has left, the question is withdrawn and the next module is read as any other; while it
// stays, an overwrite given for its port writes it, for the values it showed when asked only.
// Given on the GUI thread, taken by the runs' threads.
class SeriesAnswers {
public:
    void overwrite(const QString &port);
    // No overwrite for the module on `port` (one given and not yet taken is taken back).
    void withdraw(const QString &port);
    // An overwrite given for `port`, taken once.
    [[nodiscard]] bool take_overwrite(const QString &port);

private:
    std::mutex m_mutex;
    QSet<QString> m_overwrite;
};

// Writes one module as a single press would (read, checks, write, verify): the module the probe
// found, or, given none, the module that was there when the mode started (scan first). Its
// progress goes to `progress`, whose phases are that module's.
using WriteOne = std::function<FlowResult(std::optional<Found> found, const Progress &progress)>;

// Writes the module that is there, then every other module that comes on the line, until `count`
// modules are done (never, when absent) or the abort flag is set (FlowAborted). A module is
// another one when its values differ from the last one's, or when the last one has left
// (GONE_AFTER silent probes) before it answered; the same module is never written twice without
// having left. A module that holds another node's role ends the run with that conflict, as a
// single press would; any other failure only stops at that module until another comes. A module
// that comes with `params` already in it (encryption off) is counted without a write. Every
// module's outcome reaches `sink` as a done, held or failed event, also the conflict and an abort
// during a write. A lost adapter counts as silence; the port is opened again at the next probe.
// Returns the last module's result. `state` is the port's: the rate a probe found is the one the
// next write scans first.
// With `answers`, a module of another role or group is asked about and waited on instead (see
// SeriesAnswers): its failed event carries the question, and the run goes on.
FlowResult flow_write_series(const QString &port, const ModuleParams &params, const WriteOne &write_one,
                             const SeriesSink &sink, PortState &state, std::optional<int> count = std::nullopt,
                             const Progress &progress = noop, AbortEvent *abort = nullptr,
                             SeriesAnswers *answers = nullptr);

// The status line that the page and the command line show for a step. A failed step whose failure
// ends the run (a question, an abort) says that the run has ended.
[[nodiscard]] QString series_text(const SeriesEvent &event);
// How a module's failure in a run begins: not written, or, once something that changes the module
// went out, written perhaps but not proven.
[[nodiscard]] QString series_failed_head(const Failure &failure);
// The line that says a run has ended, with the modules it counted: at a question or by an abort
// (`failure`), or having reached its count (none).
[[nodiscard]] QString series_ended_text(const Failure *failure, int count);

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::SeriesEvent)
