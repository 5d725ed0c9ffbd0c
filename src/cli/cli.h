#pragma once

#include "errors.h"
#include "flow_result.h"
#include "plans.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tavimor::cli {

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_CONFLICT = 3, EXIT_INTERRUPTED = 130 };

// A bad or missing option; the message is shown as it stands.
struct UsageError {
    QString message;
};

[[nodiscard]] QJsonObject params_json(const ModuleParams &p);
[[nodiscard]] QJsonObject result_json(const FlowResult &r);
// A failed flow under --json: its message, its kind, what may already have changed on the module
// (and so whether it may already hold the new settings) and the role a forced write replaced.
[[nodiscard]] QJsonObject failure_json(const Failure &failure);
// What `write` prints on success: the written rate, then the node the module held before, if any.
[[nodiscard]] QStringList write_text(const FlowResult &r);
[[nodiscard]] QJsonObject plan_json(const QString &scenario, const Plan &plan);
[[nodiscard]] QStringList plan_text(const Plan &plan);
[[nodiscard]] QStringList readout_text(const ModuleParams &p);

// Builds the plan of a scenario; UsageError for an unknown scenario, ValueError from the recipes.
[[nodiscard]] Plan build_plan(const QString &scenario, int channel, int code, const QString &distance,
                              int relays, bool encrypt);

// Call first in main(), before any thread exists: Ctrl-C then reaches the flow as an abort.
void block_interrupts();
int run(const QStringList &arguments);

} // namespace tavimor::cli
