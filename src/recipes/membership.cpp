#include "membership.h"

#include "channels.h"
#include "plans.h"
#include "readout.h"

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

// Every plan of one channel and code whose nodes could match, with whether it is a relay chain.
std::vector<std::pair<bool, Plan>> plans_of(int channel, int code)
{
    const QString dist = DIST_MODES().front().key; // the air codes are not compared
    std::vector<std::pair<bool, Plan>> plans = {{false, plan_p2p(channel, code, dist)},
                                                {false, plan_p2mp(channel, code, dist)}};
    if (code <= RELAY_PAIR_MAX) {
        plans.emplace_back(true, plan_relay(channel, code, dist, 1));
        plans.emplace_back(true, plan_relay(channel, code, dist, 2));
    }
    return plans;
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
        for (const auto &[relay, plan] : plans_of(ch->channel, code)) {
            for (const PlanNode &node : plan) {
                if (!same_keys(p, node.params))
                    continue;
                if (!found)
                    found = Membership{relay, ch->channel, code, {}};
                // One set of values makes one group: the first match decides it.
                if (found->same_group(Membership{relay, ch->channel, code, {}}) && !found->names.contains(node.name))
                    found->names << node.name;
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

QString membership_text(const ModuleParams &p)
{
    if (const std::optional<Membership> m = membership_of(p))
        return QStringLiteral("%1配對碼 %2 的「%3」（頻道 %4）")
            .arg(m->relay ? QStringLiteral("中繼組") : QString())
            .arg(m->code)
            .arg(m->names.join(QStringLiteral("／")))
            .arg(m->channel);
    auto shown = [&](Key k) { return p.text(k).value_or(QStringLiteral("—")); };
    return QStringLiteral("自訂的設定（發 %1／收 %2 MHz，位址 %3，網路 ID %4）")
        .arg(shown(Key::tfrq), shown(Key::rfrq), shown(Key::addr), shown(Key::ntid));
}

} // namespace tavimor
