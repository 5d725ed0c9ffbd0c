#pragma once

#include "module_params.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <vector>

namespace tavimor {

inline constexpr int PAIR_MIN = 1;
inline constexpr int PAIR_MAX = 80;
inline constexpr int RELAY_PAIR_MAX = 58;

struct PlanNode {
    QString key;  // "A", "B", "M", "S", "R1", "R2"
    QString name;
    QString desc;
    ModuleParams params; // complete: all 13 keys
};
using Plan = std::vector<PlanNode>;

[[nodiscard]] QString pair_addr(int code); // "%04x"
[[nodiscard]] QString pair_ntid(int code); // "%02x"
[[nodiscard]] QString pair_password(int code); // first 8 hex of SHA-256(prefix + code); never shown
[[nodiscard]] std::array<QString, 3> relay_seg_ids(int code);

[[nodiscard]] Plan plan_p2p(int channel, int code, const QString &dist, bool encrypt = false);
[[nodiscard]] Plan plan_p2mp(int channel, int code, const QString &dist, bool encrypt = false);
[[nodiscard]] Plan plan_relay(int channel, int code, const QString &dist, int levels = 1, bool encrypt = false);
// The node of `plan` with `key`; none when the plan has no such node.
[[nodiscard]] const PlanNode *plan_node(const Plan &plan, const QString &key);

namespace detail {
void check_pair(int code); // ValueError "配對碼需在 1~80"
ModuleParams base_params(const QString &dist, bool encrypt);
// pair_password with the prefix given: the first 8 hex digits of SHA-256(prefix + code).
[[nodiscard]] QString group_password(const QByteArray &prefix, int code);
} // namespace detail

} // namespace tavimor
