#pragma once

#include "journal_record.h"
#include "site_file.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <vector>

namespace tavimor {

// The installation report counts physical modules, not attempts. Per site, the writes are
// grouped by what they set up together (scenario, channel, pairing code, distance, encryption);
// each module has one line in the group of its last role, with its last known state.
//
// Which records were done to the same module: a record whose values before are the values after
// of an earlier record on the same adapter (port, adapter and its serial number), with no arrival
// seen between, was done to that module; a write that may or may not have happened and a later
// write of the same role on the same adapter were too. Each arrival of a continuous run is a module
// of its own. Records made before the values were kept (no values before, no arrival) are counted
// by role as they always were: a repeat that found its role there, a role a forced write took
// away, a retry on the same adapter.
//
// Reads and role-conflict stops (nothing written) are left out; failed or stopped attempts that
// changed nothing are only counted. Link tests are not modules: each goes to the lines of its two
// ends (the module last seen on that adapter with those values, else the one module with them), as
// long as the module still holds the values it was tested with.
enum class ModuleState {
    verified, // written and read back
    held,     // found already holding its role by its read-out; nothing written
    to_check, // the last write may or may not have reached the module
    replaced, // a later write made this module something else; counted there, not here
};

struct ReportModule {
    QString role;
    ModuleState state = ModuleState::verified;
    QDateTime at; // the last record that told its state
    QString port, adapter;
    // replaced: what the module is now ("接收台" in its own group, the group named otherwise);
    // to_check: what the write that may have happened would have made it, if another role.
    QString now_role;
    // Its last link test, while it holds the values it was tested with: "通訊測試 ✓ 20/20，-45 dBm".
    QString link;
};

// One role of a group that a site file plans: how many of its modules are confirmed (written and
// read back, or found holding it) against how many the site expects.
struct RoleTally {
    QString role;
    int confirmed = 0;
    std::optional<int> expected; // none: the site file gives no number (receivers left open)
};

struct ReportGroup {
    QString title; // "一對多　頻道 1（920 / 923 MHz）　配對碼 5　加強　加密關"; "其他設定" for the rest
    QString group_code; // of the site file the writes were made from, or the one it plans
    std::vector<ReportModule> modules;
    std::vector<RoleTally> tallies; // every role of a group a site file plans, in plan order
};

struct ReportSite {
    QString site; // empty: records made before a site was set
    QDate first, last;
    std::vector<ReportGroup> groups;
    int verified = 0, to_check = 0; // physical modules, counted once each
    int unfinished = 0;             // failed or stopped attempts that left the module as it was
};

// `plans`: site files whose groups are tallied on the site of their name, expected against
// confirmed; a planned group without any record yet is listed with nothing confirmed.
[[nodiscard]] std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records,
                                                   const std::vector<SiteFile> &plans = {});
// "接收台 已確認 7／預計 10"; "接收台 已確認 7" where nothing is expected.
[[nodiscard]] QString tally_text(const RoleTally &t);
// "已確認 N 台，需確認 M 台", and the unfinished attempts when there were any.
[[nodiscard]] QString report_summary(const ReportSite &s);
// "✓ 已確認", "✓ 已確認（原本就是）", "需確認", "已改寫為「…」".
[[nodiscard]] QString module_state_text(const ReportModule &m);

} // namespace tavimor
