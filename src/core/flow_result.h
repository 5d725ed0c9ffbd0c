#pragma once

#include "module_params.h"

#include <QMetaType>
#include <optional>

#include <memory>

namespace tavimor {

struct LinkTestResult;

// What a flow returns. A read-out flow fills `readout`; the writing flows fill the other keys.
// A flow that returns nothing returns the empty record.
struct FlowResult {
    std::optional<bool> verified;
    std::optional<int> baud;
    std::optional<int> uamf;
    std::optional<bool> unchanged;
    std::optional<ModuleParams> readout;
    // Scenario writes: the name of the other plan node whose parameters the module held before
    // this write (it no longer holds them), and whether it already held the written node's own.
    std::optional<QString> replaced;
    std::optional<bool> already_held;
    // The writing flows: the module's 13 values as read before the write (absent when the flow
    // wrote without reading) and as read back after it, which proved the write.
    std::optional<ModuleParams> before;
    std::optional<ModuleParams> readback;
    // The link test: what it found and measured, pair by pair (link_test.h).
    std::shared_ptr<const LinkTestResult> link;
};

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::FlowResult)
