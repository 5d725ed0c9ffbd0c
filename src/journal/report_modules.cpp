#include "report_modules.h"

#include "channels.h"
#include "link_group.h"
#include "membership.h"
#include "value_error.h"

#include <algorithm>
#include <map>
#include <set>

namespace tavimor {

namespace {

const QString OTHER = QStringLiteral("其他設定（不計入台數）");

QString distance_short(const QString &key)
{
    try {
        return dist_mode(key).name.section(QChar(0xff08), 0, 0);
    } catch (const ValueError &) {
        return key;
    }
}

bool is_scenario(const JournalRecord &r)
{
    return r.operation == Operation::write && !r.node.isEmpty();
}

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
        parts << distance_short(r.distance);
    if (r.encrypt)
        parts << (*r.encrypt ? QStringLiteral("加密開") : QStringLiteral("加密關"));
    return parts.isEmpty() ? QStringLiteral("情境寫入") : parts.join(QStringLiteral("　"));
}

// A scenario write's role as another group's line names it: the group in short, then the role.
QString role_elsewhere(const JournalRecord &r)
{
    QStringList parts;
    if (!r.scenario.isEmpty())
        parts << scenario_text(r.scenario);
    if (r.channel)
        parts << QStringLiteral("頻道 %1").arg(*r.channel);
    if (r.code)
        parts << QStringLiteral("配對碼 %1").arg(*r.code);
    parts << r.node;
    return parts.join(QLatin1Char(' '));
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

// What a write other than a scenario's left the module as: named from the values it read back
// where the record has them, as every page names a module, else by what was done.
QString now_other(const JournalRecord &r)
{
    if (r.params_from != ParamsFrom::written || r.outcome != Outcome::verified)
        return other_role(r);
    QString text = module_text(r.params);
    if (r.operation == Operation::id && r.encrypt)
        text += *r.encrypt ? QStringLiteral("（加密開）") : QStringLiteral("（加密關）");
    return text;
}

// A module's name in 「」, unless it brings its own (「B 台」 within a page's name).
QString quoted(const QString &name)
{
    return name.contains(QChar(0x300c)) ? name : QStringLiteral("「%1」").arg(name);
}

ModuleState state_of(const JournalRecord &r)
{
    switch (r.outcome) {
    case Outcome::verified:
        return ModuleState::verified;
    case Outcome::held:
        return ModuleState::held;
    default:
        return ModuleState::to_check;
    }
}

ReportModule line_of(const JournalRecord &r, const QString &role)
{
    ReportModule m;
    m.role = role;
    m.state = state_of(r);
    m.at = r.at;
    m.port = r.port;
    m.adapter = r.adapter;
    return m;
}

// The 13 values, without the signal strength of a read-out.
ModuleParams values_of(ModuleParams p)
{
    p.rssi.reset();
    return p;
}

QString adapter_key(const JournalRecord &r)
{
    return QStringList{r.port, r.adapter, r.adapter_serial}.join(QChar(0x1f));
}

// One site's modules, built from its records oldest first.
class SiteModules {
public:
    explicit SiteModules(ReportSite &site) : m_site(site) {}

    void add(const JournalRecord &r)
    {
        if (r.operation == Operation::link) {
            add_link(r);
            return;
        }
        if (r.outcome == Outcome::failed || r.outcome == Outcome::aborted) {
            ++m_site.unfinished;
            return;
        }
        const bool legacy = !r.before && !r.arrived.isValid();
        const int module = legacy ? legacy_module(r) : module_of(r);
        if (is_scenario(r))
            place_scenario(module, r);
        else
            place_other(module, r);
    }

    void finish()
    {
        // A link test shows on the line of the module it was made with, while the module still
        // holds what it was tested with.
        for (const Module &m : m_modules)
            if (m.line && !m.link.isEmpty() && m.after && m.tested && *m.after == *m.tested)
                line(*m.line).link = m.link;
        // The other settings last; roles in name order within a group ("A 台" before "B 台").
        std::stable_partition(m_site.groups.begin(), m_site.groups.end(),
                              [](const ReportGroup &g) { return g.title != OTHER; });
        for (ReportGroup &g : m_site.groups) {
            if (g.title == OTHER)
                continue;
            std::stable_sort(g.modules.begin(), g.modules.end(),
                             [](const ReportModule &a, const ReportModule &b) { return a.role < b.role; });
            for (const ReportModule &m : g.modules) {
                m_site.verified += m.state == ModuleState::verified || m.state == ModuleState::held ? 1 : 0;
                m_site.to_check += m.state == ModuleState::to_check ? 1 : 0;
            }
        }
    }

private:
    struct Place {
        int group = -1;
        int index = -1;
    };
    // What the report knows of one physical module.
    struct Module {
        std::optional<Place> line;               // its counted line, while it holds a scenario role
        std::optional<ModuleParams> after;       // its values after its last record, when known
        bool in_doubt = false;                   // its last write may or may not have happened
        std::optional<ModuleParams> doubt_before; // in doubt: its values had the write not taken
        QString attempt_title, attempt_role;     // in doubt: the place that write was for
        QString link;                            // its last link test, as its line says it
        std::optional<ModuleParams> tested;      // the values it was tested with
    };
    struct Seen {
        int module;
        bool arrived;
    };

    ReportModule &line(Place p) { return m_site.groups[static_cast<size_t>(p.group)].modules[static_cast<size_t>(p.index)]; }

    int group(const QString &title)
    {
        for (size_t i = 0; i < m_site.groups.size(); ++i)
            if (m_site.groups[i].title == title)
                return static_cast<int>(i);
        m_site.groups.push_back(ReportGroup{title, {}, {}, {}});
        m_owner.emplace_back();
        return static_cast<int>(m_site.groups.size() - 1);
    }

    int new_module()
    {
        m_modules.emplace_back();
        return static_cast<int>(m_modules.size() - 1);
    }

    Place push_line(int module, int g, ReportModule m)
    {
        m_site.groups[static_cast<size_t>(g)].modules.push_back(std::move(m));
        m_owner[static_cast<size_t>(g)].push_back(module);
        const Place p{g, static_cast<int>(m_site.groups[static_cast<size_t>(g)].modules.size() - 1)};
        m_modules[static_cast<size_t>(module)].line = p;
        return p;
    }

    // The newest line of `role` in group `g` that still holds it (of `state` when given) and
    // passes `also`; its module, or -1.
    template <typename Also>
    int holder(int g, const QString &role, std::optional<ModuleState> state, Also also)
    {
        const auto &lines = m_site.groups[static_cast<size_t>(g)].modules;
        for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
            const ReportModule &m = lines[static_cast<size_t>(i)];
            if (m.role != role || m.state == ModuleState::replaced || (state && m.state != *state))
                continue;
            const int module = m_owner[static_cast<size_t>(g)][static_cast<size_t>(i)];
            if (also(module))
                return module;
        }
        return -1;
    }

    [[nodiscard]] bool doubt_for(const Module &m, const QString &title, const QString &role) const
    {
        if (!m.in_doubt)
            return false;
        if (!m.attempt_title.isEmpty())
            return m.attempt_title == title && m.attempt_role == role;
        return m.line && m_site.groups[static_cast<size_t>(m.line->group)].title == title
               && m_site.groups[static_cast<size_t>(m.line->group)].modules[static_cast<size_t>(m.line->index)].role == role;
    }

    // One end of a link test: the module last seen on its adapter with its values, else the one
    // module known with them; -1 when the report knows none.
    int tested_module(const QString &adapter, const ModuleParams &values)
    {
        const auto seen = m_seen.find(adapter);
        if (seen != m_seen.end())
            for (auto s = seen->second.rbegin(); s != seen->second.rend(); ++s) {
                const Module &m = m_modules[static_cast<size_t>(s->module)];
                if (m.after && *m.after == values)
                    return s->module;
            }
        int found = -1;
        for (size_t i = 0; i < m_modules.size(); ++i) {
            const Module &m = m_modules[i];
            if (!m.line || !m.after || *m.after != values)
                continue;
            if (found >= 0)
                return -1; // several modules hold them (receivers of one group): no telling which
            found = static_cast<int>(i);
        }
        return found;
    }

    // A link test's pair: each end's line gets what that end received and its signal strength.
    // An interrupted pair tells nothing of either.
    void add_link(const JournalRecord &r)
    {
        if (r.outcome == Outcome::aborted || !r.peer)
            return;
        const bool ok = r.outcome == Outcome::link_ok;
        const struct {
            QString adapter;
            ModuleParams values;
            int got, sent;
        } ends[] = {
            {adapter_key(r), values_of(r.params), r.link_got_back.value_or(0), r.link_sent_back.value_or(0)},
            {QStringList{r.peer_port, r.peer_adapter, r.peer_adapter_serial}.join(QChar(0x1f)), values_of(*r.peer),
             r.link_got_out.value_or(0), r.link_sent_out.value_or(0)},
        };
        const std::optional<int> rssi[] = {r.params.rssi, r.peer->rssi};
        for (int i = 0; i < 2; ++i) {
            const int module = tested_module(ends[i].adapter, ends[i].values);
            if (module < 0)
                continue;
            Module &m = m_modules[static_cast<size_t>(module)];
            m.link = link_module_text(ok, ends[i].got, ends[i].sent, rssi[i]);
            m.tested = ends[i].values;
        }
    }

    // A record that tells its module apart (values before, or an arrival).
    int module_of(const JournalRecord &r)
    {
        if (r.arrived.isValid())
            return new_module();
        const QString title = is_scenario(r) ? group_title(r) : QString();
        const ModuleParams before = values_of(*r.before);
        // The modules last seen on this adapter, newest first, back to the last arrival.
        const auto seen = m_seen.find(adapter_key(r));
        if (seen != m_seen.end()) {
            std::set<int> looked;
            for (auto s = seen->second.rbegin(); s != seen->second.rend(); ++s) {
                if (looked.insert(s->module).second) {
                    const Module &m = m_modules[static_cast<size_t>(s->module)];
                    if ((m.after && *m.after == before) || (m.in_doubt && m.doubt_before && *m.doubt_before == before)
                        || (is_scenario(r) && doubt_for(m, title, r.node)))
                        return s->module;
                }
                if (s->arrived)
                    break;
            }
        }
        // Not seen on this adapter: a module this report knows in the role the write took away,
        // or in the role it already held, by its values where they are known.
        if (is_scenario(r) && (!r.replaced.isEmpty() || r.already_held.value_or(false))) {
            const int g = group(title);
            const QString role = r.replaced.isEmpty() ? r.node : r.replaced;
            const int m = holder(g, role, std::nullopt, [&](int module) {
                const Module &known = m_modules[static_cast<size_t>(module)];
                return !known.after || *known.after == before;
            });
            if (m >= 0)
                return m;
        }
        return new_module();
    }

    // A record made before the values were kept: its module found by role, as such records were
    // always counted. A forced write that may have happened leaves both roles to be checked.
    int legacy_module(const JournalRecord &r)
    {
        if (!is_scenario(r))
            return new_module();
        const int g = group(group_title(r));
        const QString key = adapter_key(r);
        const auto any = [](int) { return true; };
        if (r.outcome == Outcome::maybe_written) {
            if (!r.replaced.isEmpty()) {
                const int old = holder(g, r.replaced, ModuleState::verified, any);
                if (old >= 0)
                    line(*m_modules[static_cast<size_t>(old)].line).state = ModuleState::to_check;
            }
            return new_module();
        }
        if (!r.replaced.isEmpty()) {
            const int old = holder(g, r.replaced, std::nullopt, any);
            if (old >= 0)
                return old;
        }
        const int doubt = holder(g, r.node, ModuleState::to_check, [&](int module) {
            return m_last_key.count(module) && m_last_key[module] == key;
        });
        if (doubt >= 0)
            return doubt;
        if (r.already_held.value_or(false)) {
            const int known = holder(g, r.node, std::nullopt, any);
            if (known >= 0)
                return known;
        }
        return new_module();
    }

    void place_scenario(int module, const JournalRecord &r)
    {
        const QString title = group_title(r);
        const int g = group(title);
        if (!r.group_code.isEmpty())
            m_site.groups[static_cast<size_t>(g)].group_code = r.group_code;
        const bool doubtful = r.outcome == Outcome::maybe_written;
        bool moved_in_doubt = false;
        if (const std::optional<Place> at = m_modules[static_cast<size_t>(module)].line) {
            ReportModule &was = line(*at);
            if (at->group == g && was.role == r.node) {
                was = line_of(r, r.node);
            } else {
                // One module, counted in one place: where it is now, or where it was while a write
                // that may have moved it is in doubt.
                was.now_role = at->group == g ? r.node : role_elsewhere(r);
                was.state = doubtful ? ModuleState::to_check : ModuleState::replaced;
                moved_in_doubt = doubtful;
                if (!doubtful)
                    push_line(module, g, line_of(r, r.node));
            }
        } else {
            push_line(module, g, line_of(r, r.node));
        }
        remember(module, r);
        if (moved_in_doubt) {
            m_modules[static_cast<size_t>(module)].attempt_title = title;
            m_modules[static_cast<size_t>(module)].attempt_role = r.node;
        }
    }

    void place_other(int module, const JournalRecord &r)
    {
        const int g = group(OTHER);
        ReportModule other = line_of(r, other_role(r));
        other.state = r.outcome == Outcome::maybe_written ? ModuleState::to_check : ModuleState::verified;
        m_site.groups[static_cast<size_t>(g)].modules.push_back(other);
        m_owner[static_cast<size_t>(g)].push_back(module);

        // A new pairing code or the factory settings take the module out of its role; a new
        // serial rate leaves the role as it is.
        Module &m = m_modules[static_cast<size_t>(module)];
        if (m.line && r.operation != Operation::baud) {
            ReportModule &was = line(*m.line);
            was.now_role = now_other(r);
            if (r.outcome == Outcome::maybe_written) {
                was.state = ModuleState::to_check;
            } else {
                was.state = ModuleState::replaced;
                m.line.reset();
            }
        }
        remember(module, r);
    }

    // What the record tells of its module from now on.
    void remember(int module, const JournalRecord &r)
    {
        Module &m = m_modules[static_cast<size_t>(module)];
        if (r.outcome == Outcome::maybe_written) {
            if (!m.in_doubt)
                m.doubt_before = r.before ? std::optional<ModuleParams>(values_of(*r.before)) : m.after;
            m.in_doubt = true;
            m.after.reset();
        } else {
            m.in_doubt = false;
            m.doubt_before.reset();
            m.attempt_title.clear();
            m.attempt_role.clear();
            if (r.params_from != ParamsFrom::none)
                m.after = values_of(r.params);
            else
                m.after.reset();
        }
        m_seen[adapter_key(r)].push_back(Seen{module, r.arrived.isValid()});
        m_last_key[module] = adapter_key(r);
    }

    ReportSite &m_site;
    std::vector<Module> m_modules;
    std::vector<std::vector<int>> m_owner; // per group, per line: its module
    std::map<QString, std::vector<Seen>> m_seen; // per adapter, oldest first
    std::map<int, QString> m_last_key;           // per module: the adapter it was last seen on
};

// The title the records of a planned group are listed under.
QString planned_title(const GroupOptions &o)
{
    JournalRecord r;
    r.scenario = o.scenario;
    r.channel = o.channel;
    r.code = o.code;
    r.distance = o.distance;
    r.encrypt = o.encrypt;
    return group_title(r);
}

// Every planned role of the site file's groups, expected against confirmed.
void tally(ReportSite &site, const SiteFile &plan)
{
    for (const SiteGroup &planned : plan.groups) {
        const QString title = planned_title(planned.options);
        auto g = std::find_if(site.groups.begin(), site.groups.end(), [&](const ReportGroup &x) { return x.title == title; });
        if (g == site.groups.end()) {
            const auto other = std::find_if(site.groups.begin(), site.groups.end(),
                                            [](const ReportGroup &x) { return x.title == OTHER; });
            g = site.groups.insert(other, ReportGroup{title, {}, {}, {}});
        }
        if (g->group_code.isEmpty())
            g->group_code = group_code(planned.options);
        for (const PlanNode &node : group_plan(planned.options)) {
            RoleTally t;
            t.role = node.name;
            t.expected = node.key == QLatin1String("S") ? planned.receivers : std::optional<int>(1);
            for (const ReportModule &m : g->modules)
                if (m.role == node.name && (m.state == ModuleState::verified || m.state == ModuleState::held))
                    ++t.confirmed;
            g->tallies.push_back(t);
        }
    }
}

} // namespace

std::vector<ReportSite> report_sites(const std::vector<JournalRecord> &records, const std::vector<SiteFile> &plans)
{
    std::vector<const JournalRecord *> ordered;
    for (const JournalRecord &r : records)
        if (r.operation != Operation::read && r.outcome != Outcome::read && r.outcome != Outcome::conflict)
            ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const JournalRecord *a, const JournalRecord *b) { return a->at < b->at; });

    std::map<QString, ReportSite> by_site;
    std::map<QString, SiteModules> builders;
    for (const JournalRecord *r : ordered) {
        ReportSite &s = by_site[r->site];
        s.site = r->site;
        const QDate day = r->at.date();
        if (!s.first.isValid() || day < s.first)
            s.first = day;
        if (!s.last.isValid() || day > s.last)
            s.last = day;
        builders.try_emplace(r->site, s).first->second.add(*r);
    }
    for (const SiteFile &plan : plans) {
        if (!by_site.count(plan.name))
            by_site[plan.name].site = plan.name;
    }
    std::vector<ReportSite> out;
    for (auto &entry : by_site) {
        if (builders.count(entry.first))
            builders.at(entry.first).finish();
        for (const SiteFile &plan : plans)
            if (plan.name == entry.first)
                tally(entry.second, plan);
        out.push_back(std::move(entry.second));
    }
    return out;
}

QString tally_text(const RoleTally &t)
{
    if (!t.expected)
        return QStringLiteral("%1 已確認 %2").arg(t.role).arg(t.confirmed);
    return QStringLiteral("%1 已確認 %2／預計 %3").arg(t.role).arg(t.confirmed).arg(*t.expected);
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
    case ModuleState::held:
        return QStringLiteral("✓ 已確認（原本就是）");
    case ModuleState::to_check:
        return m.now_role.isEmpty() ? QStringLiteral("需確認") : QStringLiteral("需確認（可能已改寫為%1）").arg(quoted(m.now_role));
    case ModuleState::replaced:
        return QStringLiteral("已改寫為%1").arg(quoted(m.now_role));
    }
    return {};
}

} // namespace tavimor
