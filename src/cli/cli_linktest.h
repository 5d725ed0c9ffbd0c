#pragma once

// The link test from the command line: `tavimor-cli linktest --port P1 --port P2 … [--frames N]
// [--json]`.

#include "abort_event.h"
#include "journal_record.h"
#include "link_test.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace tavimor::cli {

class InterruptWatch;

// Its options, beside --port and --json.
void add_linktest_options(QCommandLineParser &p);

// What the test's options ask for; UsageError for anything the test would refuse.
struct LinkTestOptions {
    QStringList ports;
    int frames = LINK_FRAMES;
};
[[nodiscard]] LinkTestOptions linktest_options(const QCommandLineParser &p);

// Runs the test, one line (or JSON object) per pair on standard output as the test leaves it,
// progress and what to check on standard error, and one record per pair tested to `keep`.
// Returns the exit status: success when every pair passed, a failure when one did not or the
// modules form no group (named on standard error), interrupted after Ctrl-C.
int run_linktest(const LinkTestOptions &o, bool as_json, const std::function<void(JournalRecord)> &keep,
                 InterruptWatch &watch, AbortEvent &abort);

// What one pair's line says under --json: both ends, the counts each way, the signal strengths,
// the round trip, whether it passed and the verdict as the page words it.
[[nodiscard]] QJsonObject link_pair_json(const LinkTestResult &r, const LinkPairRun &pair);
// Under --json, modules that form no group: {"group": false, "problems": [...]}.
[[nodiscard]] QJsonObject link_problems_json(const LinkTestResult &r);

} // namespace tavimor::cli
