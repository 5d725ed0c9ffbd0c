#pragma once

#include "flow_result.h"
#include "lora_link.h"
#include "module_params.h"

#include <memory>

namespace tavimor {

// Baud scan: an open link whose module is in command mode. FlowError / FlowAborted.
[[nodiscard]] std::unique_ptr<LoraLink> connect(const QString &port, const Progress &progress, AbortEvent *abort);
[[nodiscard]] ModuleParams read_params(LoraLink &link, const Progress &progress, AbortEvent *abort);
[[nodiscard]] ModuleParams read_full(LoraLink &link, const Progress &progress, AbortEvent *abort);

FlowResult flow_read_info(const QString &port, const Progress &progress = noop, AbortEvent *abort = nullptr);

} // namespace tavimor
