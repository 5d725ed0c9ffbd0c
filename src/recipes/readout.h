#pragma once

#include "channels.h"
#include "module_params.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor {

struct ChannelMatch {
    int channel;
    QString side; // "去程（A 台／主機側）" or "回程（B 台／接收側）"
};

// Plain-language explanation of a read-out, one line per entry, never failing.
[[nodiscard]] QStringList interpret(const ModuleParams &p);

namespace detail {
std::optional<ChannelMatch> match_channel(int tfrq, int rfrq);
std::optional<DistMode> match_dist(const ModuleParams &p);
std::optional<int> plain_pair_code(const ModuleParams &p);
} // namespace detail

} // namespace tavimor

namespace tavimor {

// The raw read-out line: "TFRQ=920、RFRQ=923、…" in WRIT_ORDER, values as read (no zero-fill);
// an absent value shows as "—".
[[nodiscard]] QString raw_line(const ModuleParams &p);

} // namespace tavimor
