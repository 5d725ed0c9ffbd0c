#pragma once

#include "journal_record.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace tavimor {

// Lines of the printed report for one site: one per module that a flow wrote to (reads are left
// out), oldest first.
struct ReportLine {
    QString time, role, channel, code, distance;
    bool verified = false;
};
struct ReportSite {
    QString site; // empty: records made before a site was set
    QDate first, last;
    std::vector<ReportLine> lines;
    int verified = 0;
};
[[nodiscard]] std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records);
[[nodiscard]] QString report_summary(const ReportSite &s); // "共 N 台次，已回讀確認 M 台次，未確認 K 台次"

// The installation report as a PDF: one page per site (more when a site has more lines than a
// page holds) with the site, the date range, the program version, one line per module and a
// summary. `since` and `until` give the range shown, else each site's own first and last day.
// Returns an empty text, or what went wrong.
QString write_report_pdf(const QString &path, const std::vector<JournalRecord> &records,
                         std::optional<QDate> since = std::nullopt, std::optional<QDate> until = std::nullopt);

} // namespace tavimor
