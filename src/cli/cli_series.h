#pragma once

// Continuous writing from the command line, on one adapter or on several at once.

#include "abort_event.h"
#include "flows.h"
#include "journal_record.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace tavimor::cli {

class InterruptWatch;

// Runs continuous writing with `base` (everything but the port and its state) once per port of
// `ports`, all at once, each run with its port's own state and all sharing one password cache.
// Each module's line (or JSON object, with its "port") goes to standard output as soon as it is
// through, and its record (kept on `site` when not empty) to `keep`, one record at a time
// whichever port it came from; progress
// and what ended each run go to standard error, with the port in front when there are several.
// Ctrl-C ends every run. Returns the exit status: interrupted when any run was, then a role
// conflict, then a failure; success when every run reached its count.
int write_series(const FlowArgs &base, const QStringList &ports, const QString &site, bool as_json,
                 const std::function<void(JournalRecord)> &keep, InterruptWatch &watch, AbortEvent &abort);

} // namespace tavimor::cli
