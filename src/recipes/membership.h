#pragma once

#include "module_params.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor {

// True when `module` holds `node`'s radio identity: every key but the serial rate and format.
[[nodiscard]] bool holds_node(const ModuleParams &module, const ModuleParams &node);

// The group a module belongs to, as this tool's plans write groups: which frequencies it uses and
// whom it listens to. Distance, encryption and power are settings within a group, not part of it.
struct Membership {
    bool relay = false; // a relay chain's member: relay groups number their codes apart
    int channel = 0;
    int code = 0;
    QStringList names;  // every plan node these values make, for example "B 台" and "接收台"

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

// What the module is, in plain words for the installer, for example
// "配對碼 3 的「B 台」（頻道 1）" or "中繼組配對碼 2 的「中繼台」（頻道 1）"; for values of no plan
// "自訂的設定" with the frequencies, address and network ID it holds.
[[nodiscard]] QString membership_text(const ModuleParams &p);

} // namespace tavimor
