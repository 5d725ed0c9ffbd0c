#pragma once

#include "continuous.h"
#include "flow_result.h"
#include "lora_link.h"
#include "module_params.h"
#include "scan.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor {

// Other nodes of a plan by display name, in plan order.
using Others = std::vector<std::pair<QString, ModuleParams>>;

// Every flow takes the port's state last: the rate its scans try first and the remembered radio
// passwords. Without one a flow starts from nothing and remembers nothing after it.

// `force` skips the role-conflict check; with `warned` (the values the module showed when the user
// was asked) only for a module that still shows them.
FlowResult flow_write_node(const QString &port, const ModuleParams &params, const Progress &progress = noop,
                           AbortEvent *abort = nullptr, const std::optional<QString> &password = std::nullopt,
                           bool keep_serial = true, const Others &others = {}, bool force = false,
                           const std::optional<ModuleParams> &warned = std::nullopt, PortState *state = nullptr);
// flow_write_node on a module that is already found: `link` open and in command mode at the
// module's rate, `readout` its complete read-out (read again when absent). Forced only when the
// user confirmed an overwrite (`force`), and then, with `warned`, for a module that still shows
// those values; keeps the module's serial rate. Closes the link on every path.
FlowResult flow_write_found(std::unique_ptr<LoraLink> link, const std::optional<ModuleParams> &readout,
                            const ModuleParams &params, const Progress &progress = noop, AbortEvent *abort = nullptr,
                            const std::optional<QString> &password = std::nullopt, const Others &others = {},
                            PortState *state = nullptr, bool force = false,
                            const std::optional<ModuleParams> &warned = std::nullopt);
FlowResult flow_set_baud(const QString &port, int baud, const Progress &progress = noop, AbortEvent *abort = nullptr,
                         PortState *state = nullptr);
FlowResult flow_set_id(const QString &port, const std::optional<QString> &addr, const std::optional<QString> &ntid,
                       std::optional<bool> encrypt, const std::optional<QString> &password,
                       const Progress &progress = noop, AbortEvent *abort = nullptr, PortState *state = nullptr);
FlowResult flow_factory(const QString &port, const Progress &progress = noop, AbortEvent *abort = nullptr,
                        PortState *state = nullptr);

// What a scenario page chose for a write, kept with the installation record. No flow reads it.
struct WriteNote {
    QString scenario; // plan kind: "p2p", "p2mp", "relay"
    QString node;     // the node's display name
    int channel = 0;
    int code = 0;
    QString distance; // distance key
    QString group_code; // the group code of the site file the options came from; empty without one
};

// The named arguments a page passes to the runner; `port` and `state` are filled in by the runner.
struct FlowArgs {
    QString port;
    // What the flows keep between operations on `port`; shared, so that a runner left to end on
    // its own never outlives it. None: nothing is remembered.
    std::shared_ptr<PortState> state;
    std::optional<ModuleParams> params;
    std::optional<QString> password;
    bool keep_serial = true;
    Others others;
    bool force = false;
    std::optional<ModuleParams> warned; // with force: the module the user confirmed, by its values
    std::optional<int> baud;
    std::optional<QString> addr, ntid;
    std::optional<bool> encrypt;
    std::optional<WriteNote> note;
    // Continuous writing: stop after this many modules (never, when absent), and where each
    // module's step goes. The runner carries the steps to the GUI thread.
    std::optional<int> count;
    SeriesSink on_series;
    // Several adapters at once: where each run's questions are answered (a question then does not
    // end the run). Shared by every run of one press.
    std::shared_ptr<SeriesAnswers> answers;
    // Where the flow stands with its module, as it reaches each phase. The runner carries the
    // phases to the GUI thread.
    PhaseSink on_phase;
};

// A flow bound to the argument record, as the runner calls it.
using FlowFn = std::function<FlowResult(const FlowArgs &, const Progress &, AbortEvent *)>;

// Which of the five flows a caller runs; the installation record keeps it as what was done. `link`
// is the link test of several ports at once (link_test.h), which flow_for does not give.
enum class FlowKind { read, write, baud, id, factory, link };

// A flow as the runner takes it: what it is, named by the caller, and the function that runs it.
struct Flow {
    FlowKind kind;
    FlowFn fn;
};
// The flow of that kind, bound to the argument record.
[[nodiscard]] Flow flow_for(FlowKind kind);
// Continuous writing of `params`: a write, one module after another (flow_write_series).
[[nodiscard]] Flow flow_series();

namespace bound {
FlowResult flow_read_info(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
FlowResult flow_write_node(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
FlowResult flow_set_baud(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
FlowResult flow_set_id(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
FlowResult flow_factory(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
// Each module as flow_write_node writes it; a confirmation (force) holds for the first one only.
FlowResult flow_write_series(const FlowArgs &a, const Progress &progress, AbortEvent *abort);
} // namespace bound

} // namespace tavimor
