#pragma once

// Continuous writing from the command line, on one adapter or on several at once.

#include "abort_event.h"
#include "flows.h"
#include "journal_record.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace tavimor {
class Runner;
}

namespace tavimor::cli {

class InterruptWatch;

// Runs continuous writing with `base` (everything but the port and its state) once per port of
// `ports`, all at once on `runner`, each run with its port's own state and all sharing one
// password cache. Each module's line (or JSON object, with its "port") goes to standard output as
// soon as it is through, and its record (kept on `site` when not empty) to `keep`, called on that
// port's own run: it must never wait (the journal writer's add()), so that no adapter waits for
// the journal or for another adapter. Progress and what ended each run go to standard error, every
// line with its port in front when there are several. Ctrl-C ends every run. Returns the exit
// status: interrupted when any run was, then a role conflict, then a failure; success when every
// run reached its count.
int write_series(Runner &runner, const FlowArgs &base, const QStringList &ports, const QString &site, bool as_json,
                 const std::function<void(JournalRecord)> &keep, InterruptWatch &watch, AbortEvent &abort);

} // namespace tavimor::cli
