#pragma once

#include "journal_record.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavimor {

// One line of the side file: a record that waits for the journal, or a change of site.
struct SideEntry {
    std::optional<JournalRecord> record;
    std::optional<QString> site;
};

// The side file of a journal ("journal-pending.jsonl" beside "journal.sqlite"): what could not be
// written into the journal, one JSON object a line, a record's stored values or a change of
// site, in the order they came. Lines are added and the file is merged under a lock of its own,
// so that a merge never drops a line another process adds meanwhile.
class SideFile {
public:
    explicit SideFile(const QString &journal_path);
    // A file of the same form under another name (records saved elsewhere, to be put back later).
    [[nodiscard]] static SideFile at(const QString &file);

    [[nodiscard]] QString path() const { return m_path; }
    // The folder the side file is in, for messages.
    [[nodiscard]] QString folder() const;
    // Adds the change of site (if any) and then the records. Returns an empty text, or what went
    // wrong.
    [[nodiscard]] QString add(const std::vector<JournalRecord> &records,
                              const std::optional<QString> &site = std::nullopt) const;
    // Hands every entry, in order, to `store`; the file is removed when `store` took them all.
    // False, with the file kept, when it could not be read or `store` failed. True when there is
    // no side file.
    bool merge(const std::function<bool(const std::vector<SideEntry> &)> &store) const;

private:
    SideFile() = default;
    QString m_path;
};

} // namespace tavimor
