#pragma once

#include "module_params.h"

#include <QMetaType>
#include <optional>

namespace tavimor {

// What a flow returns. A read-out flow fills `readout`; the writing flows fill the other keys.
// A flow that returns nothing returns the empty record.
struct FlowResult {
    std::optional<bool> verified;
    std::optional<int> baud;
    std::optional<int> uamf;
    std::optional<bool> unchanged;
    std::optional<ModuleParams> readout;
};

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::FlowResult)
