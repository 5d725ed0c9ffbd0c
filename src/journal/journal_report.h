#pragma once

#include "journal_record.h"
#include "report_modules.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QFontMetrics;

namespace tavimor {

// `text` in lines no wider than `width`, each ending where a word ends: after a space or a mark of
// punctuation, before an opening bracket; never inside a word ("配對碼"), between a name and its
// number ("配對碼 5", "B 台") or inside a run of letters. Only a word wider than the whole width
// is cut.
[[nodiscard]] QStringList wrap_words(const QString &text, const QFontMetrics &fm, int width);

// The installation report as a PDF: one page per site (more when a site has more lines than a
// page holds) with the site, the date range, the program version, its groups with one line per
// module, and the summary. A site none of whose records names its adapter has no adapter column. `since` and `until` give the range shown, else each site's own first
// and last day. `plans`: site files whose groups are tallied, expected against confirmed, on the
// site of their name. Returns an empty text, or what went wrong. `step`, where given, is told
// before each page how many of the report's lines are drawn (`done` of `total`); false stops the
// report, `*stopped` is set and the file at `path` is left as it was.
QString write_report_pdf(const QString &path, const std::vector<JournalRecord> &records,
                         std::optional<QDate> since = std::nullopt, std::optional<QDate> until = std::nullopt,
                         const std::vector<SiteFile> &plans = {},
                         const std::function<bool(int done, int total)> &step = {}, bool *stopped = nullptr);

} // namespace tavimor
