#pragma once

#include "cli_print.h"
#include "errors.h"
#include "plans.h"

#include <QCommandLineParser>
#include <QString>

namespace tavimor::cli {

enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_CONFLICT = 3, EXIT_INTERRUPTED = 130 };

// The one place a failure becomes an exit status.
[[nodiscard]] int exit_code(const Failure &f);

// A bad or missing option; the message is shown as it stands.
struct UsageError {
    QString message;
};

// The option's value, trimmed; UsageError when it is missing or empty, or not a whole number.
[[nodiscard]] QString required(const QCommandLineParser &p, const QString &name);
[[nodiscard]] int required_int(const QCommandLineParser &p, const QString &name);

// Builds the plan of a scenario; UsageError for an unknown scenario, ValueError from the recipes.
[[nodiscard]] Plan build_plan(const QString &scenario, int channel, int code, const QString &distance,
                              int relays, bool encrypt);

// The command line: the command and its options, the flow it runs, what it prints; the exit status.
int run(const QStringList &arguments);

} // namespace tavimor::cli
