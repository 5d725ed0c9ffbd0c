#include "journal_export.h"

#include <QSaveFile>
#include <memory>

namespace tavimor {

namespace {

// How often an export says how far it has come.
constexpr int STEP_EVERY = 500;

} // namespace

RecordSource records_from(std::vector<JournalRecord> records)
{
    auto held = std::make_shared<const std::vector<JournalRecord>>(std::move(records));
    return [held](const std::function<bool(const JournalRecord &)> &take, QString *) {
        for (const JournalRecord &r : *held)
            if (!take(r))
                break;
        return true;
    };
}

Exported export_csv(const QString &path, const RecordSource &source, int total, const ExportStep &step)
{
    Exported how;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        how.error = f.errorString();
        return how;
    }
    if (!step(0, total)) {
        how.stopped = true;
        return how; // the file is left as it was
    }
    bool wrote = f.write(csv_head()) >= 0;
    QString read_error;
    const bool read = source(
        [&](const JournalRecord &r) {
            wrote = wrote && f.write(csv_line(r)) >= 0;
            ++how.records;
            if (how.records % STEP_EVERY == 0 && !step(how.records, total))
                how.stopped = true;
            return wrote && !how.stopped;
        },
        &read_error);
    if (how.stopped)
        return how;
    if (!read) {
        how.unreadable = true;
        how.error = read_error;
    } else if (!wrote || !f.commit())
        how.error = f.errorString();
    else
        step(how.records, total);
    return how;
}

std::vector<JournalRecord> read_all(const RecordSource &source, int total, const ExportStep &step, Exported *how)
{
    std::vector<JournalRecord> out;
    if (total > 0)
        out.reserve(static_cast<std::size_t>(total));
    if (!step(0, total)) {
        how->stopped = true;
        return out;
    }
    QString error;
    const bool read = source(
        [&](const JournalRecord &r) {
            out.push_back(r);
            if (out.size() % STEP_EVERY == 0 && !step(static_cast<int>(out.size()), total))
                how->stopped = true;
            return !how->stopped;
        },
        &error);
    if (!read) {
        how->unreadable = true;
        how->error = error;
        out.clear();
    }
    how->records = static_cast<int>(out.size());
    return out;
}

} // namespace tavimor
