#include "journal_report.h"

#include "pdf_text_map.h"
#include "version.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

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
                         std::optional<QDate> until, const std::vector<SiteFile> &plans)
{
    const std::vector<ReportSite> sites = report_sites(records, plans);
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&bytes);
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

    // Every character drawn, so that the text a reader extracts can be made the text drawn.
    QSet<char16_t> drawn;
    const auto draw = [&](const QRect &r, int flags, const QString &text) {
        for (const QChar c : text)
            drawn.insert(c.unicode());
        p.drawText(r, flags, text);
    };

    // Column starts as fractions of the width: role, state, time, port, adapter. The role, the
    // state and the adapter wrap onto more lines where they need them; a port is cut short.
    constexpr int N = 5;
    const double COLS[N] = {0.0, 0.22, 0.50, 0.70, 0.81};
    const bool WRAPS[N] = {true, true, false, false, true};
    const QString HEAD[N] = {QStringLiteral("角色"), QStringLiteral("狀態"), QStringLiteral("時間"),
                             QStringLiteral("連接埠"), QStringLiteral("轉接器")};

    const QFont title_font = report_font(16, true);
    const QFont head_font = report_font(10, true);
    const QFont body_font = report_font(10);
    const QFontMetrics body(body_font, &pdf);
    const int row_h = body.height() * 3 / 2;
    const int pad = row_h - body.height();
    const int indent = row_h / 2; // a module's role, under its group's title

    const auto cell_rect = [&](int c, int y, int h, int first_indent) {
        const int x = static_cast<int>(COLS[c] * width) + (c == 0 ? first_indent : 0);
        const int w = static_cast<int>(((c + 1 < N ? COLS[c + 1] : 1.0) - COLS[c]) * width) - 6
                      - (c == 0 ? first_indent : 0);
        return QRect(x, y, w, h);
    };
    const auto row_height = [&](const QString (&cells)[N], const QFont &font, int first_indent) {
        int h = row_h;
        for (int c = 0; c < N; ++c)
            if (WRAPS[c])
                h = std::max(h, QFontMetrics(font, &pdf)
                                        .boundingRect(cell_rect(c, 0, 10 * row_h, first_indent), Qt::TextWordWrap, cells[c])
                                        .height()
                                    + pad);
        return h;
    };
    const auto draw_row = [&](int y, const QString (&cells)[N], const QFont &font, int first_indent = 0) {
        p.setFont(font);
        const int h = row_height(cells, font, first_indent);
        for (int c = 0; c < N; ++c) {
            const QRect r = cell_rect(c, y, h, first_indent);
            if (WRAPS[c])
                draw(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, cells[c]);
            else
                draw(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font, &pdf).elidedText(cells[c], Qt::ElideRight, r.width()));
        }
        return h;
    };

    // A site's lines: a group's title, its tally against the site file where there is one, then
    // one line per module.
    struct Line {
        const ReportGroup *group = nullptr;
        const ReportModule *module = nullptr;
        bool tally = false;
    };
    const auto tally_line = [](const ReportGroup &g) {
        QStringList parts;
        for (const RoleTally &t : g.tallies)
            parts << tally_text(t);
        return parts.join(QStringLiteral("　"));
    };
    const auto cells_of = [](const ReportModule &m, QString (&cells)[N]) {
        cells[0] = m.role;
        cells[1] = m.link.isEmpty() ? module_state_text(m) : module_state_text(m) + QLatin1Char('\n') + m.link;
        cells[2] = m.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        cells[3] = m.port.isEmpty() ? QStringLiteral("—") : m.port;
        cells[4] = m.adapter.isEmpty() ? QStringLiteral("—") : m.adapter;
    };
    bool first_page = true;
    for (const ReportSite &s : sites) {
        std::vector<Line> lines;
        for (const ReportGroup &g : s.groups) {
            lines.push_back({&g, nullptr});
            if (!g.tallies.empty())
                lines.push_back({&g, nullptr, true});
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
            draw(QRect(0, y, width, row_h * 2), Qt::AlignLeft | Qt::AlignVCenter, heading);
            y += row_h * 2;
            p.setFont(body_font);
            const QString facts[] = {
                QStringLiteral("案場：%1").arg(s.site.isEmpty() ? QStringLiteral("（未填）") : s.site),
                from.isValid() ? QStringLiteral("日期：%1 至 %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))
                               : QStringLiteral("日期：（還沒有寫入紀錄）"),
                QStringLiteral("程式版本：Tavimor v%1").arg(QLatin1String(APP_VERSION)),
            };
            for (const QString &f : facts) {
                draw(QRect(0, y, width, row_h), Qt::AlignLeft | Qt::AlignVCenter, f);
                y += row_h;
            }
            y += row_h / 2;
            y += draw_row(y, HEAD, head_font);
            p.drawLine(0, y, width, y);
            auto draw_title = [&](const ReportGroup &g, bool again) {
                y += row_h / 3;
                p.setFont(head_font);
                QString title = g.title;
                if (!g.group_code.isEmpty())
                    title += QStringLiteral("　組別碼 %1").arg(g.group_code);
                draw(QRect(0, y, width, row_h), Qt::AlignLeft | Qt::AlignVCenter,
                     title + (again ? QStringLiteral("（續）") : QString()));
                y += row_h;
            };
            // A group that runs over has its title again on the next page.
            if (next < lines.size() && (lines[next].module || lines[next].tally))
                draw_title(*lines[next].group, true);
            // A group's title is never the last line of a page, and the summary fits below the last.
            while (next < lines.size()) {
                const Line &l = lines[next];
                QString cells[N];
                if (l.module)
                    cells_of(*l.module, cells);
                const int needed = l.module ? row_height(cells, body_font, indent) + 2 * row_h : 4 * row_h;
                if (y + needed >= bottom)
                    break;
                ++next;
                if (l.tally) {
                    p.setFont(body_font);
                    const QRect r(indent, y, width - indent, 10 * row_h);
                    const int h = QFontMetrics(body_font, &pdf).boundingRect(r, Qt::TextWordWrap, tally_line(*l.group)).height() + pad;
                    draw(QRect(indent, y, width - indent, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                         tally_line(*l.group));
                    y += h;
                } else if (!l.module)
                    draw_title(*l.group, false);
                else
                    y += draw_row(y, cells, body_font, indent);
            }
            if (next >= lines.size()) {
                p.drawLine(0, y, width, y);
                p.setFont(head_font);
                draw(QRect(0, y, width, row_h * 3 / 2), Qt::AlignLeft | Qt::AlignVCenter, report_summary(s));
            }
            continued = true;
        } while (next < lines.size());
    }
    if (sites.empty()) {
        p.setFont(body_font);
        draw(QRect(0, 0, width, row_h), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("這段期間沒有寫入紀錄。"));
    }
    if (!p.end())
        return QStringLiteral("無法寫入 %1").arg(path);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(restore_drawn_text(bytes.data(), drawn)) < 0 || !file.commit())
        return QStringLiteral("無法寫入 %1：%2").arg(path, file.errorString());
    return {};
}

} // namespace tavimor
