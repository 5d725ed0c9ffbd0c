#pragma once

#include "module_params.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tavimor {

// True when `module` holds `node`'s radio identity: every key but the serial rate and format.
[[nodiscard]] bool holds_node(const ModuleParams &module, const ModuleParams &node);

// One plan node these values make: the page's plan kind ("p2p", "p2mp", "relay") and the node.
struct PlanRole {
    QString kind;
    QString name;
};

// The group a module belongs to, as this tool's plans write groups: which frequencies it uses and
// whom it listens to. Distance, encryption and power are settings within a group, not part of it.
struct Membership {
    bool relay = false; // a relay chain's member: relay groups number their codes apart
    int channel = 0;
    int code = 0;
    std::vector<PlanRole> roles; // every plan node these values make, for example B and the receivers

    [[nodiscard]] bool same_group(const Membership &o) const
    {
        return relay == o.relay && channel == o.channel && code == o.code;
    }
};

// The plan group and role that these values make; none for values that no plan of this tool gives
// (factory values, a hand-made set).
[[nodiscard]] std::optional<Membership> membership_of(const ModuleParams &p);

// True when the module still carries the factory identity (frequencies, address, network ID,
// filtering, relay flag): it belongs to no group yet.
[[nodiscard]] bool factory_identity(const ModuleParams &p);

// What a module is, from its values alone: the one explanation every page, the command line
// and the report give of a module.
enum class ModuleKind {
    factory,   // the factory identity: written into no group yet (fresh, or just restored)
    pair_code, // a plain pairing code, on no plan's channel (what the pairing-code page writes)
    plan_role, // the values of one or more nodes of this tool's plans
    custom,    // values no page of this tool writes
};

struct ModuleIdentity {
    ModuleKind kind = ModuleKind::custom;
    int code = 0;    // pair_code, plan_role
    int channel = 0; // plan_role
    bool relay = false;
    // plan_role: every node these values make, in page order. The one-to-one and one-to-many
    // pages write the same values for A and the master, and for B and the receivers.
    std::vector<PlanRole> roles;

    // The pages whose plans give these values: more than one when two pages share them.
    [[nodiscard]] QStringList pages() const;
};

[[nodiscard]] ModuleIdentity identify(const ModuleParams &p);

// The page name of a plan kind: "一對一", "一對多", "中繼延伸"; the kind itself otherwise.
[[nodiscard]] QString plan_kind_text(const QString &kind);

// What the module is, in plain words for the installer: "出廠設定（還沒寫進任何一組）",
// "配對碼 7", "一對一「B 台」（頻道 1，配對碼 3）", values two pages share as
// "一對一「B 台」／一對多「接收台」（頻道 1，配對碼 3；兩頁寫的設定一樣）", and for values of no
// page "自訂的設定" with the frequencies, address and network ID it holds.
[[nodiscard]] QString module_text(const ModuleParams &p);

// The explanation pages show: "這台是：" with module_text, then the lines of interpret.
[[nodiscard]] QStringList explain_module(const ModuleParams &p);

// For a module found holding the node `named`: the other pages' nodes its values also make, as
// "（一對一的「B 台」也是這組設定，可能是在一對一頁寫的）"; empty when no other page shares them.
[[nodiscard]] QString shared_roles_note(const ModuleParams &p, const QString &named);

} // namespace tavimor
