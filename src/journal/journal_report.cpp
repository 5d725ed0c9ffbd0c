#include "journal_report.h"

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

    // Column starts as fractions of the width: role, state, time, port, adapter.
    constexpr int N = 5;
    const double COLS[N] = {0.0, 0.22, 0.42, 0.60, 0.74};
    const QString HEAD[N] = {QStringLiteral("角色"), QStringLiteral("狀態"), QStringLiteral("時間"),
                             QStringLiteral("連接埠"), QStringLiteral("轉接器")};

    const QFont title_font = report_font(16, true);
    const QFont head_font = report_font(10, true);
    const QFont body_font = report_font(10);
    const int row_h = QFontMetrics(body_font, &pdf).height() * 3 / 2;

    bool first_page = true;
    const int indent = row_h / 2; // a module's role, under its group's title
    auto draw_row = [&](int y, const QString (&cells)[N], const QFont &font, int first_indent = 0) {
        p.setFont(font);
        for (int c = 0; c < N; ++c) {
            const int x = static_cast<int>(COLS[c] * width) + (c == 0 ? first_indent : 0);
            const int w = static_cast<int>(((c + 1 < N ? COLS[c + 1] : 1.0) - COLS[c]) * width) - 6
                          - (c == 0 ? first_indent : 0);
            p.drawText(QRect(x, y, w, row_h), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(font, &pdf).elidedText(cells[c], Qt::ElideRight, w));
        }
    };

    // A site's lines: a group's title, then one line per module.
    struct Line {
        const ReportGroup *group = nullptr;
        const ReportModule *module = nullptr;
    };
    for (const ReportSite &s : sites) {
        std::vector<Line> lines;
        for (const ReportGroup &g : s.groups) {
            lines.push_back({&g, nullptr});
            for (const ReportModule &m : g.modules)
                lines.push_back({&g, &m});
        }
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
            auto draw_title = [&](const ReportGroup &g, bool again) {
                y += row_h / 3;
                p.setFont(head_font);
                p.drawText(QRect(0, y, width, row_h), Qt::AlignLeft | Qt::AlignVCenter,
                           g.title + (again ? QStringLiteral("（續）") : QString()));
                y += row_h;
            };
            // A group that runs over has its title again on the next page.
            if (next < lines.size() && lines[next].module)
                draw_title(*lines[next].group, true);
            // A group's title is never the last line of a page.
            while (next < lines.size() && y + row_h * (lines[next].module ? 3 : 4) < bottom) {
                const Line &l = lines[next++];
                if (!l.module) {
                    draw_title(*l.group, false);
                    continue;
                }
                const ReportModule &m = *l.module;
                const QString cells[N] = {m.role, module_state_text(m),
                                          m.at.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                          m.port.isEmpty() ? QStringLiteral("—") : m.port,
                                          m.adapter.isEmpty() ? QStringLiteral("—") : m.adapter};
                draw_row(y, cells, body_font, indent);
                y += row_h;
            }
            if (next >= lines.size()) {
                p.drawLine(0, y, width, y);
                p.setFont(head_font);
                p.drawText(QRect(0, y, width, row_h * 3 / 2), Qt::AlignLeft | Qt::AlignVCenter, report_summary(s));
            }
            continued = true;
        } while (next < lines.size());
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
