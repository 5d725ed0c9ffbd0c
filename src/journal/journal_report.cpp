#include "journal_report.h"

#include "channels.h"
#include "value_error.h"
#include "version.h"

#include <QFont>
#include <QFontMetrics>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <map>

namespace tavimor {

namespace {

constexpr int DPI = 144;

QString distance_name(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("—");
    try {
        return dist_mode(key).name;
    } catch (const ValueError &) {
        return key;
    }
}

QFont report_font(int point_size, bool bold = false)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Microsoft JhengHei"),
                   QStringLiteral("PingFang TC"), QStringLiteral("Noto Sans CJK JP")});
    f.setPointSize(point_size);
    f.setBold(bold);
    // Shaping substitutes some digit sequences ("1.1") with glyphs that carry no text, so a PDF
    // reader would lose them; the report needs none of what shaping does.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

} // namespace

std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records)
{
    std::map<QString, ReportSite> by_site;
    std::vector<const JournalRecord *> ordered;
    for (const JournalRecord &r : records)
        if (r.operation != Operation::read)
            ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const JournalRecord *a, const JournalRecord *b) { return a->at < b->at; });
    for (const JournalRecord *r : ordered) {
        ReportSite &s = by_site[r->site];
        s.site = r->site;
        const QDate day = r->at.date();
        if (!s.first.isValid() || day < s.first)
            s.first = day;
        if (!s.last.isValid() || day > s.last)
            s.last = day;
        ReportLine line;
        line.time = r->at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        line.role = record_role(*r);
        line.channel = r->channel ? QString::number(*r->channel) : QStringLiteral("—");
        line.code = r->code ? QString::number(*r->code) : QStringLiteral("—");
        line.distance = distance_name(r->distance);
        line.verified = r->outcome == Outcome::verified;
        s.verified += line.verified ? 1 : 0;
        s.lines.push_back(line);
    }
    std::vector<ReportSite> out;
    for (auto &entry : by_site)
        out.push_back(std::move(entry.second));
    return out;
}

QString report_summary(const ReportSite &s)
{
    const int total = static_cast<int>(s.lines.size());
    return QStringLiteral("共 %1 台次，已回讀確認 %2 台次，未確認 %3 台次").arg(total).arg(s.verified).arg(total - s.verified);
}

QString write_report_pdf(const QString &path, const std::vector<JournalRecord> &records, std::optional<QDate> since,
                         std::optional<QDate> until)
{
    const std::vector<ReportSite> sites = report_sites(records);
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(DPI);
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    pdf.setTitle(QStringLiteral("安裝紀錄報告"));
    pdf.setCreator(QStringLiteral("Tavimor %1").arg(QLatin1String(APP_VERSION)));

    QPainter p;
    if (!p.begin(&pdf))
        return QStringLiteral("無法寫入 %1").arg(path);
    const QRect page = p.viewport();
    const int width = page.width();
    const int bottom = page.height();

    // Column starts as fractions of the width: time, role, channel, code, distance, verified.
    const double COLS[] = {0.0, 0.19, 0.44, 0.51, 0.60, 0.88};
    const QString HEAD[] = {QStringLiteral("時間"),   QStringLiteral("角色"), QStringLiteral("頻道"),
                            QStringLiteral("配對碼"), QStringLiteral("距離"), QStringLiteral("確認")};

    const QFont title_font = report_font(16, true);
    const QFont head_font = report_font(10, true);
    const QFont body_font = report_font(10);
    const int row_h = QFontMetrics(body_font, &pdf).height() * 3 / 2;

    bool first_page = true;
    auto draw_row = [&](int y, const QString (&cells)[6], const QFont &font) {
        p.setFont(font);
        for (int c = 0; c < 6; ++c) {
            const int x = static_cast<int>(COLS[c] * width);
            const int w = static_cast<int>(((c < 5 ? COLS[c + 1] : 1.0) - COLS[c]) * width) - 6;
            p.drawText(QRect(x, y, w, row_h), Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
        }
    };

    for (const ReportSite &s : sites) {
        const QDate from = since.value_or(s.first);
        const QDate to = until.value_or(s.last);
        std::size_t next = 0;
        bool continued = false;
        do {
            if (!first_page)
                pdf.newPage();
            first_page = false;
            int y = 0;
            p.setFont(title_font);
            const QString heading = QStringLiteral("安裝紀錄報告%1").arg(continued ? QStringLiteral("（續）") : QString());
            p.drawText(QRect(0, y, width, row_h * 2), Qt::AlignLeft | Qt::AlignVCenter, heading);
            y += row_h * 2;
            p.setFont(body_font);
            const QString facts[] = {
                QStringLiteral("案場：%1").arg(s.site.isEmpty() ? QStringLiteral("（未填）") : s.site),
                QStringLiteral("日期：%1 至 %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate)),
                QStringLiteral("程式版本：Tavimor v%1").arg(QLatin1String(APP_VERSION)),
            };
            for (const QString &f : facts) {
                p.drawText(QRect(0, y, width, row_h), Qt::AlignLeft | Qt::AlignVCenter, f);
                y += row_h;
            }
            y += row_h / 2;
            draw_row(y, HEAD, head_font);
            y += row_h;
            p.drawLine(0, y, width, y);
            while (next < s.lines.size() && y + row_h * 3 < bottom) {
                const ReportLine &l = s.lines[next++];
                const QString cells[6] = {l.time,     l.role,
                                          l.channel,  l.code,
                                          l.distance, l.verified ? QStringLiteral("✓") : QStringLiteral("未確認")};
                draw_row(y, cells, body_font);
                y += row_h;
            }
            if (next >= s.lines.size()) {
                p.drawLine(0, y, width, y);
                p.setFont(head_font);
                p.drawText(QRect(0, y, width, row_h * 3 / 2), Qt::AlignLeft | Qt::AlignVCenter, report_summary(s));
            }
            continued = true;
        } while (next < s.lines.size());
    }
    if (sites.empty()) {
        p.setFont(body_font);
        p.drawText(QRect(0, 0, width, row_h), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("這段期間沒有寫入紀錄。"));
    }
    if (!p.end())
        return QStringLiteral("無法寫入 %1").arg(path);
    return {};
}

} // namespace tavimor
