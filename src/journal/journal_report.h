#pragma once

#include "journal_record.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace tavimor {

// The installation report counts modules, not attempts. Per site, the writes are grouped by what
// they set up together (scenario, channel, pairing code, distance, encryption); each module in a
// group has its role and its last known state. Reads and role-conflict stops (nothing written)
// are left out; attempts that changed nothing are only counted.
enum class ModuleState {
    verified, // written and read back
    to_check, // the write may or may not have reached the module
    replaced, // a later write made this module another role of the group
};

struct ReportModule {
    QString role;
    ModuleState state = ModuleState::verified;
    QDateTime at; // the last write that told its state
    QString port, adapter;
    QString now_role; // replaced: the role it holds now
};

struct ReportGroup {
    QString title; // "一對多　頻道 1（920 / 923 MHz）　配對碼 5　加強　加密關"; "其他設定" for the rest
    std::vector<ReportModule> modules;
};

struct ReportSite {
    QString site; // empty: records made before a site was set
    QDate first, last;
    std::vector<ReportGroup> groups;
    int verified = 0, to_check = 0; // modules, counted once each
    int unfinished = 0;             // failed or stopped attempts that left the module as it was
};

[[nodiscard]] std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records);
// "已確認 N 台，需確認 M 台", and the unfinished attempts when there were any.
[[nodiscard]] QString report_summary(const ReportSite &s);
[[nodiscard]] QString module_state_text(const ReportModule &m);

// The installation report as a PDF: one page per site (more when a site has more lines than a
// page holds) with the site, the date range, the program version, its groups with one line per
// module, and the summary. `since` and `until` give the range shown, else each site's own first
// and last day. Returns an empty text, or what went wrong.
QString write_report_pdf(const QString &path, const std::vector<JournalRecord> &records,
                         std::optional<QDate> since = std::nullopt, std::optional<QDate> until = std::nullopt);

} // namespace tavimor
