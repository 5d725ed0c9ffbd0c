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

// At 144 dots per inch a point is 2 units, so the 10-point text is 20 units in size and the 180 mm
// between the side margins are about 1020 units.
constexpr int DPI = 144;

// A column of the module lines: its heading, where it starts (a fraction of the width) and
// whether its text wraps onto more lines.
struct Column {
    const char *head;
    double start;
    bool wraps;
};
const Column WITH_ADAPTER[] = {
    {"角色", 0.0, true}, {"狀態", 0.22, true}, {"時間", 0.50, false}, {"連接埠", 0.70, false}, {"轉接器", 0.81, true}};
const Column WITHOUT_ADAPTER[] = {{"角色", 0.0, true}, {"狀態", 0.25, true}, {"時間", 0.60, false}, {"連接埠", 0.82, false}};

bool opens(QChar c)
{
    return QStringLiteral("「『（《〈“‘([").contains(c);
}

bool closes(QChar c)
{
    return QStringLiteral("」』）》〉”’)]，、；：。！？／").contains(c);
}

// Whether a line may begin at `i` of `text`: after a space, before an opening bracket, after a
// closing one or a mark of punctuation. Never between two characters of one word (two ideographs,
// two letters or digits), nor at a space before a number or "台", which belong to the word before
// them ("配對碼 5", "B 台").
bool may_break_before(const QString &text, int i)
{
    const QChar prev = text[i - 1], cur = text[i];
    if (cur.isSpace())
        return false;
    if (prev.isSpace())
        return !cur.isDigit() && cur != QChar(0x53f0) && !(cur >= QLatin1Char('a') && cur <= QLatin1Char('z'));
    if (opens(cur))
        return !opens(prev);
    return closes(prev) && !closes(cur);
}

} // namespace

QStringList wrap_words(const QString &text, const QFontMetrics &fm, int width)
{
    // The pieces between two places where a line may end, each kept whole.
    QStringList pieces;
    int from = 0;
    for (int i = 1; i < text.size(); ++i)
        if (may_break_before(text, i)) {
            pieces << text.mid(from, i - from);
            from = i;
        }
    pieces << text.mid(from);

    QStringList lines;
    QString line;
    const auto fits = [&](const QString &t) { return fm.horizontalAdvance(t.trimmed()) <= width; };
    for (const QString &piece : pieces) {
        if (fits(line + piece)) {
            line += piece;
            continue;
        }
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
        line = piece;
        // A piece wider than the whole column: cut where it runs over, as little as needed.
        while (!fits(line)) {
            int n = int(line.size()) - 1;
            while (n > 1 && !fits(line.left(n)))
                --n;
            if (n > 1 && line[n].isLowSurrogate())
                --n;
            lines << line.left(n).trimmed();
            line = line.mid(n);
        }
    }
    if (!line.trimmed().isEmpty() || lines.isEmpty())
        lines << line.trimmed();
    return lines;
}

namespace {

// The height of one line of `font`, as the Chinese font that stands in draws it.
int line_height(const QFont &font, QPaintDevice *device)
{
    return QFontMetrics(font, device).boundingRect(QRect(0, 0, 10000, 10000), 0, QStringLiteral("中Ag")).height();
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

QString write_report_pdf(const QString &path, const std::vector<JournalRecord> &records, std::optional<QDate> since,
                         std::optional<QDate> until, const std::vector<SiteFile> &plans,
                         const std::function<bool(int done, int total)> &step, bool *stopped)
{
    const std::vector<ReportSite> sites = report_sites(records, plans);
    // The report's lines, for telling how far it has come: a group's title, its tally, its modules.
    int total_lines = 0;
    for (const ReportSite &s : sites)
        for (const ReportGroup &g : s.groups)
            total_lines += 1 + (g.tallies.empty() ? 0 : 1) + static_cast<int>(g.modules.size());
    int lines_before = 0; // of the sites drawn already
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
    const auto line_height = [&](const QFont &font) { return tavimor::line_height(font, &pdf); };
    const int width = page.width();
    const int bottom = page.height();

    // Every character drawn, so that the text a reader extracts can be made the text drawn.
    QSet<char16_t> drawn;
    const auto draw = [&](const QRect &r, int flags, const QString &text) {
        for (const QChar c : text)
            drawn.insert(c.unicode());
        p.drawText(r, flags, text);
    };

    const QFont title_font = report_font(16, true);
    const QFont head_font = report_font(10, true);
    const QFont body_font = report_font(10);
    const QFontMetrics body(body_font, &pdf);
    const int row_h = body.height() * 3 / 2;
    const int pad = row_h - body.height();
    const int indent = row_h / 2; // a module's role, under its group's title

    // A site's columns: the adapter only where one of its records names one. The role, the state
    // and the adapter wrap onto more lines where they need them, between words; a port is cut short.
    const auto columns_of = [](const ReportSite &s) {
        const bool adapters = std::any_of(s.groups.begin(), s.groups.end(), [](const ReportGroup &g) {
            return std::any_of(g.modules.begin(), g.modules.end(), [](const ReportModule &m) { return !m.adapter.isEmpty(); });
        });
        return adapters ? std::vector<Column>(std::begin(WITH_ADAPTER), std::end(WITH_ADAPTER))
                        : std::vector<Column>(std::begin(WITHOUT_ADAPTER), std::end(WITHOUT_ADAPTER));
    };
    std::vector<Column> cols;
    const auto cell_rect = [&](size_t c, int y, int h, int first_indent) {
        const int x = static_cast<int>(cols[c].start * width) + (c == 0 ? first_indent : 0);
        const int w = static_cast<int>(((c + 1 < cols.size() ? cols[c + 1].start : 1.0) - cols[c].start) * width) - 6
                      - (c == 0 ? first_indent : 0);
        return QRect(x, y, w, h);
    };
    const auto cell_lines = [&](size_t c, const QString &text, const QFont &font, int first_indent) {
        const QFontMetrics fm(font, &pdf);
        // A cell's own lines (a module's last test under its state) each wrap by themselves.
        QStringList lines;
        for (const QString &part : text.split(QLatin1Char('\n')))
            lines << wrap_words(part, fm, cell_rect(c, 0, 0, first_indent).width());
        return lines;
    };
    const auto row_height = [&](const QStringList &cells, const QFont &font, int first_indent) {
        int h = row_h;
        for (size_t c = 0; c < cols.size(); ++c)
            if (cols[c].wraps)
                h = std::max(h, int(cell_lines(c, cells[int(c)], font, first_indent).size()) * line_height(font) + pad);
        return h;
    };
    const auto draw_row = [&](int y, const QStringList &cells, const QFont &font, int first_indent = 0) {
        p.setFont(font);
        const int h = row_height(cells, font, first_indent);
        const int line = line_height(font);
        for (size_t c = 0; c < cols.size(); ++c) {
            const QRect r = cell_rect(c, y, h, first_indent);
            if (!cols[c].wraps) {
                draw(r, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font, &pdf).elidedText(cells[int(c)], Qt::ElideRight, r.width()));
                continue;
            }
            // Each line drawn by itself, where the wrapping chose to end it; the block centred.
            const QStringList lines = cell_lines(c, cells[int(c)], font, first_indent);
            int top = r.top() + (r.height() - int(lines.size()) * line) / 2;
            for (const QString &l : lines) {
                draw(QRect(r.left(), top, r.width(), line), Qt::AlignLeft | Qt::AlignVCenter, l);
                top += line;
            }
        }
        return h;
    };
    const auto heads = [&] {
        QStringList out;
        for (const Column &c : cols)
            out << QString::fromUtf8(c.head);
        return out;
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
    const auto cells_of = [&](const ReportModule &m) {
        // A module's last link test goes under its state.
        QStringList cells{m.role, m.link.isEmpty() ? module_state_text(m) : module_state_text(m) + QLatin1Char('\n') + m.link,
                          m.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), m.port.isEmpty() ? QStringLiteral("—") : m.port};
        if (cols.size() > cells.size())
            cells << (m.adapter.isEmpty() ? QStringLiteral("—") : m.adapter);
        return cells;
    };
    bool first_page = true;
    for (const ReportSite &s : sites) {
        cols = columns_of(s);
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
            if (step && !step(lines_before + static_cast<int>(next), total_lines)) {
                p.end();
                if (stopped)
                    *stopped = true;
                return {};
            }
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
            y += draw_row(y, heads(), head_font);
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
                const QStringList cells = l.module ? cells_of(*l.module) : QStringList();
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
        lines_before += static_cast<int>(lines.size());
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
