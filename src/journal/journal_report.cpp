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

namespace {

QString group_title(const JournalRecord &r)
{
    QStringList parts;
    if (!r.scenario.isEmpty())
        parts << scenario_text(r.scenario);
    if (r.channel)
        parts << channel_label(*r.channel);
    if (r.code)
        parts << QStringLiteral("配對碼 %1").arg(*r.code);
    if (!r.distance.isEmpty())
        parts << distance_name(r.distance).section(QChar(0xff08), 0, 0);
    if (r.encrypt)
        parts << (*r.encrypt ? QStringLiteral("加密開") : QStringLiteral("加密關"));
    return parts.isEmpty() ? QStringLiteral("情境寫入") : parts.join(QStringLiteral("　"));
}

// What a write other than a scenario's set, as its line names the module.
QString other_role(const JournalRecord &r)
{
    if (r.operation == Operation::id && r.code)
        return QStringLiteral("設配對碼 %1%2").arg(*r.code).arg(
            r.encrypt ? (*r.encrypt ? QStringLiteral("（加密開）") : QStringLiteral("（加密關）")) : QString());
    if (r.operation == Operation::baud && r.baud)
        return QStringLiteral("改鮑率 %1 bps").arg(*r.baud);
    return operation_text(r.operation);
}

ReportModule module_of(const JournalRecord &r, const QString &role)
{
    ReportModule m;
    m.role = role;
    m.state = r.outcome == Outcome::verified ? ModuleState::verified : ModuleState::to_check;
    m.at = r.at;
    m.port = r.port;
    m.adapter = r.adapter;
    return m;
}

// The newest module of `role` that still holds it.
ReportModule *holder_of(ReportGroup &g, const QString &role, std::optional<ModuleState> state = std::nullopt)
{
    for (auto it = g.modules.rbegin(); it != g.modules.rend(); ++it)
        if (it->role == role && it->state != ModuleState::replaced && (!state || it->state == *state))
            return &*it;
    return nullptr;
}

// One scenario write, oldest first, into its group.
void apply_write(ReportGroup &g, const JournalRecord &r)
{
    const QString &role = r.node;
    if (r.outcome == Outcome::maybe_written) {
        // A forced write that may have happened: the module may no longer hold the role it had.
        if (!r.replaced.isEmpty())
            if (ReportModule *old = holder_of(g, r.replaced, ModuleState::verified))
                old->state = ModuleState::to_check;
        g.modules.push_back(module_of(r, role));
        return;
    }
    // Verified. The module it was before is now this role.
    if (!r.replaced.isEmpty())
        if (ReportModule *old = holder_of(g, r.replaced)) {
            old->state = ModuleState::replaced;
            old->now_role = role;
        }
    // A write that may have happened, tried again on the same line, was the same module.
    ReportModule *doubt = holder_of(g, role, ModuleState::to_check);
    if (doubt && doubt->port == r.port && doubt->adapter == r.adapter) {
        *doubt = module_of(r, role);
        return;
    }
    // A module that already held the role is one already counted, when the report knows it.
    if (r.already_held.value_or(false))
        if (ReportModule *known = holder_of(g, role)) {
            *known = module_of(r, role);
            return;
        }
    g.modules.push_back(module_of(r, role));
}

} // namespace

std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records)
{
    std::vector<const JournalRecord *> ordered;
    for (const JournalRecord &r : records)
        if (r.operation != Operation::read && r.outcome != Outcome::conflict)
            ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const JournalRecord *a, const JournalRecord *b) { return a->at < b->at; });

    std::map<QString, ReportSite> by_site;
    const QString OTHER = QStringLiteral("其他設定（不計入台數）");
    for (const JournalRecord *r : ordered) {
        ReportSite &s = by_site[r->site];
        s.site = r->site;
        const QDate day = r->at.date();
        if (!s.first.isValid() || day < s.first)
            s.first = day;
        if (!s.last.isValid() || day > s.last)
            s.last = day;
        if (r->outcome == Outcome::failed || r->outcome == Outcome::aborted) {
            ++s.unfinished;
            continue;
        }
        const bool scenario = r->operation == Operation::write && !r->node.isEmpty();
        const QString title = scenario ? group_title(*r) : OTHER;
        auto g = std::find_if(s.groups.begin(), s.groups.end(), [&](const ReportGroup &x) { return x.title == title; });
        if (g == s.groups.end()) {
            s.groups.push_back(ReportGroup{title, {}});
            g = s.groups.end() - 1;
        }
        if (scenario)
            apply_write(*g, *r);
        else
            g->modules.push_back(module_of(*r, other_role(*r)));
    }

    std::vector<ReportSite> out;
    for (auto &entry : by_site) {
        ReportSite &s = entry.second;
        // The other settings last; roles in name order within a group ("A 台" before "B 台").
        std::stable_partition(s.groups.begin(), s.groups.end(),
                              [&](const ReportGroup &g) { return g.title != OTHER; });
        for (ReportGroup &g : s.groups) {
            if (g.title != OTHER)
                std::stable_sort(g.modules.begin(), g.modules.end(),
                                 [](const ReportModule &a, const ReportModule &b) { return a.role < b.role; });
            for (const ReportModule &m : g.modules) {
                if (g.title == OTHER)
                    continue;
                s.verified += m.state == ModuleState::verified ? 1 : 0;
                s.to_check += m.state == ModuleState::to_check ? 1 : 0;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

QString report_summary(const ReportSite &s)
{
    QString text = QStringLiteral("已確認 %1 台，需確認 %2 台").arg(s.verified).arg(s.to_check);
    if (s.unfinished > 0)
        text += QStringLiteral("（另有 %1 次未完成的嘗試，模組沒有改變，未列入）").arg(s.unfinished);
    return text;
}

QString module_state_text(const ReportModule &m)
{
    switch (m.state) {
    case ModuleState::verified:
        return QStringLiteral("✓ 已確認");
    case ModuleState::to_check:
        return QStringLiteral("需確認");
    case ModuleState::replaced:
        return QStringLiteral("已改寫為「%1」").arg(m.now_role);
    }
    return {};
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
