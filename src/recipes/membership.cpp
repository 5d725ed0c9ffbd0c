#include "membership.h"

#include "channels.h"
#include "plans.h"
#include "readout.h"

#include <algorithm>
#include <array>

namespace tavimor {

namespace {

// The keys that make a group and a role within it.
constexpr std::array<Key, 6> IDENTITY = {Key::tfrq, Key::rfrq, Key::addr, Key::ntid, Key::rely, Key::usad};

// True when both hold each key that `counts` accepts, alike in any letter case.
template <typename Keys, typename Counts>
bool alike(const ModuleParams &a, const ModuleParams &b, const Keys &keys, Counts counts)
{
    for (Key k : keys) {
        if (!counts(k))
            continue;
        const std::optional<QString> x = a.text(k);
        const std::optional<QString> y = b.text(k);
        if (!x || !y || x->toLower() != y->toLower())
            return false;
    }
    return true;
}

bool same_keys(const ModuleParams &a, const ModuleParams &b)
{
    return alike(a, b, IDENTITY, [](Key) { return true; });
}

const QString P2P = QStringLiteral("p2p");
const QString P2MP = QStringLiteral("p2mp");
const QString RELAY = QStringLiteral("relay");

// Every plan of one channel and code whose nodes could match, in page order, with its kind.
std::vector<std::pair<QString, Plan>> plans_of(int channel, int code)
{
    const QString dist = DIST_MODES().front().key; // the air codes are not compared
    std::vector<std::pair<QString, Plan>> plans = {{P2P, plan_p2p(channel, code, dist)},
                                                   {P2MP, plan_p2mp(channel, code, dist)}};
    if (code <= RELAY_PAIR_MAX) {
        plans.emplace_back(RELAY, plan_relay(channel, code, dist, 1));
        plans.emplace_back(RELAY, plan_relay(channel, code, dist, 2));
    }
    return plans;
}

// A plain pairing code on frequencies of no channel, as the pairing-code page leaves a module
// that held none: no relay flag, no channel of a plan.
bool pair_code_only(const ModuleParams &p)
{
    if (p.rely == 1)
        return false;
    return !p.tfrq || !p.rfrq || !detail::match_channel(*p.tfrq, *p.rfrq);
}

bool has_role(const std::vector<PlanRole> &roles, const PlanRole &role)
{
    return std::any_of(roles.begin(), roles.end(),
                       [&](const PlanRole &r) { return r.kind == role.kind && r.name == role.name; });
}

// "一對一「B 台」" for each page, a page's several nodes within one pair of brackets.
QString roles_text(const std::vector<PlanRole> &roles)
{
    QStringList kinds;
    for (const PlanRole &r : roles)
        if (!kinds.contains(r.kind))
            kinds << r.kind;
    QStringList parts;
    for (const QString &kind : kinds) {
        QStringList names;
        for (const PlanRole &r : roles)
            if (r.kind == kind)
                names << r.name;
        parts << QStringLiteral("%1「%2」").arg(plan_kind_text(kind), names.join(QStringLiteral("／")));
    }
    return parts.join(QStringLiteral("／"));
}

} // namespace

bool holds_node(const ModuleParams &module, const ModuleParams &node)
{
    return alike(module, node, WRIT_ORDER, [](Key k) { return k != Key::buad && k != Key::uamf; });
}

std::optional<Membership> membership_of(const ModuleParams &p)
{
    if (!p.tfrq || !p.rfrq)
        return std::nullopt;
    const std::optional<ChannelMatch> ch = detail::match_channel(*p.tfrq, *p.rfrq);
    if (!ch)
        return std::nullopt;

    std::optional<Membership> found;
    for (int code = PAIR_MIN; code <= PAIR_MAX; ++code) {
        for (const auto &[kind, plan] : plans_of(ch->channel, code)) {
            const bool relay = kind == RELAY;
            for (const PlanNode &node : plan) {
                if (!same_keys(p, node.params))
                    continue;
                if (!found)
                    found = Membership{relay, ch->channel, code, {}};
                // One set of values makes one group: the first match decides it.
                const PlanRole role{kind, node.name};
                if (found->same_group(Membership{relay, ch->channel, code, {}}) && !has_role(found->roles, role))
                    found->roles.push_back(role);
            }
        }
        if (found)
            return found;
    }
    return std::nullopt;
}

bool factory_identity(const ModuleParams &p)
{
    return same_keys(p, DEFAULTS());
}

QStringList ModuleIdentity::pages() const
{
    QStringList kinds;
    for (const PlanRole &r : roles)
        if (!kinds.contains(r.kind))
            kinds << r.kind;
    return kinds;
}

ModuleIdentity identify(const ModuleParams &p)
{
    ModuleIdentity id;
    if (factory_identity(p)) {
        id.kind = ModuleKind::factory;
    } else if (const std::optional<Membership> m = membership_of(p)) {
        id.kind = ModuleKind::plan_role;
        id.code = m->code;
        id.channel = m->channel;
        id.relay = m->relay;
        id.roles = m->roles;
    } else if (const std::optional<int> code = detail::plain_pair_code(p); code && pair_code_only(p)) {
        id.kind = ModuleKind::pair_code;
        id.code = *code;
    }
    return id;
}

QString plan_kind_text(const QString &kind)
{
    if (kind == P2P)
        return QStringLiteral("一對一");
    if (kind == P2MP)
        return QStringLiteral("一對多");
    if (kind == RELAY)
        return QStringLiteral("中繼延伸");
    return kind;
}

QString module_text(const ModuleParams &p)
{
    const ModuleIdentity id = identify(p);
    switch (id.kind) {
    case ModuleKind::factory:
        return QStringLiteral("出廠設定（還沒寫進任何一組）");
    case ModuleKind::pair_code:
        return QStringLiteral("配對碼 %1").arg(id.code);
    case ModuleKind::plan_role:
        return QStringLiteral("%1（頻道 %2，%3配對碼 %4%5）")
            .arg(roles_text(id.roles))
            .arg(id.channel)
            .arg(id.relay ? QStringLiteral("中繼組") : QString())
            .arg(id.code)
            .arg(id.pages().size() > 1 ? QStringLiteral("；兩頁寫的設定一樣") : QString());
    case ModuleKind::custom:
        break;
    }
    if (!p.tfrq || !p.rfrq || !p.addr || !p.ntid)
        return QStringLiteral("讀到的設定不完整，看不出是哪一組");
    auto shown = [&](Key k) { return p.text(k).value_or(QStringLiteral("—")); };
    return QStringLiteral("自訂的設定（發 %1／收 %2 MHz，位址 %3，網路 ID %4）")
        .arg(shown(Key::tfrq), shown(Key::rfrq), shown(Key::addr), shown(Key::ntid));
}

QStringList explain_module(const ModuleParams &p)
{
    return QStringList{QStringLiteral("這台是：") + module_text(p)} + interpret(p);
}

QString shared_roles_note(const ModuleParams &p, const QString &named)
{
    const ModuleIdentity id = identify(p);
    std::vector<PlanRole> named_roles;
    for (const PlanRole &r : id.roles)
        if (r.name == named)
            named_roles.push_back(r);
    std::vector<PlanRole> others;
    for (const PlanRole &r : id.roles) {
        const bool same_page = std::any_of(named_roles.begin(), named_roles.end(),
                                           [&](const PlanRole &n) { return n.kind == r.kind; });
        if (!same_page)
            others.push_back(r);
    }
    if (named_roles.empty() || others.empty())
        return {};
    QStringList pages;
    for (const PlanRole &r : others)
        if (!pages.contains(plan_kind_text(r.kind)))
            pages << plan_kind_text(r.kind);
    return QStringLiteral("（%1也是這組設定，可能是在%2頁寫的）")
        .arg(roles_text(others), pages.join(QStringLiteral("或")));
}

} // namespace tavimor
