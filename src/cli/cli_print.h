#pragma once

#include "continuous.h"
#include "errors.h"
#include "flow_result.h"
#include "plans.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tavimor::cli {

// Call first in main(): standard output and error carry UTF-8 lines that end in a line feed
// alone, on every system (on Windows the console is switched to UTF-8 to show them).
void prepare_output();
// One line of UTF-8 on standard output or standard error, flushed at once.
void out(const QString &text);
void err(const QString &text);
// An object as one line of compact JSON.
[[nodiscard]] QString json_text(const QJsonObject &o);
// Every line of `text` with `port` in front, for a run on one of several ports.
[[nodiscard]] QString port_lines(const QString &port, const QString &text);
// What the command line says of a failure: its message, or for a role conflict its question and
// what more there is to know (the wizard's way of answering it names a button this tool has not;
// --force is ours).
[[nodiscard]] QString failure_text(const Failure &f);

[[nodiscard]] QJsonObject params_json(const ModuleParams &p);
[[nodiscard]] QJsonObject result_json(const FlowResult &r);
// A failed flow under --json: its message, its kind, what may already have changed on the module
// (and so whether it may already hold the new settings) and the role a forced write replaced.
[[nodiscard]] QJsonObject failure_json(const Failure &failure);
// What `write` prints on success: the written rate, then the node the module held before, if any.
[[nodiscard]] QStringList write_text(const FlowResult &r);
// One module of continuous writing (done, held or failed): its step, the count so far, then the
// module's result or failure as a single write prints it.
[[nodiscard]] QJsonObject series_json(const SeriesEvent &e);
[[nodiscard]] QString series_line(const SeriesEvent &e);
[[nodiscard]] QJsonObject plan_json(const QString &scenario, const Plan &plan);
[[nodiscard]] QStringList plan_text(const Plan &plan);
[[nodiscard]] QStringList readout_text(const ModuleParams &p);

} // namespace tavimor::cli
