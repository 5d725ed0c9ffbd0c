#pragma once

#include "journal_record.h"

#include <QString>
#include <functional>
#include <vector>

namespace tavimor {

// Where the records of an export come from: each is handed to `take` (false: stop) in the order
// of the list; false, with `error`, when the source could not be read to its end.
using RecordSource = std::function<bool(const std::function<bool(const JournalRecord &)> &take, QString *error)>;
// The records of a list held in memory (the company's).
[[nodiscard]] RecordSource records_from(std::vector<JournalRecord> records);

// Told how far an export has come (`done` of `total`, -1: not known); false stops it.
using ExportStep = std::function<bool(int done, int total)>;

// How an export ended: written (its records), stopped on request, or failed with `error`. The
// file at the path is changed only when the whole export was written.
struct Exported {
    int records = 0;
    bool stopped = false;
    bool unreadable = false; // the error is the source's: the records could not be read
    QString error;
    [[nodiscard]] bool written() const { return !stopped && error.isEmpty(); }
};

// The CSV of records_csv(), written to `path` as the records come from `source`, without holding
// them in memory. `total`: how many there will be, for `step` (-1: not known).
[[nodiscard]] Exported export_csv(const QString &path, const RecordSource &source, int total, const ExportStep &step);

// Every record of `source` in memory (a report needs them all), `step` asked as they come; the
// records read so far when stopped, none when the source failed.
[[nodiscard]] std::vector<JournalRecord> read_all(const RecordSource &source, int total, const ExportStep &step,
                                                  Exported *how);

} // namespace tavimor
