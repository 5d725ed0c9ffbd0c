#pragma once

#include "lora_link.h"
#include "module_params.h"

#include <QStringList>
#include <memory>
#include <utility>

namespace tavimor {

// Writes `params` on a link in command mode, restarts, reconnects at the written rate and compares.
// Always closes `link`. Returns only when the read-back matched.
void writ_and_verify(LoraLink &link, const QString &port, const ModuleParams &params,
                     const Progress &progress, AbortEvent *abort);
// New link in command mode and the mismatch list; the caller closes the link.
[[nodiscard]] std::pair<std::unique_ptr<LoraLink>, QStringList>
verify_reconnect(const QString &port, const ModuleParams &params, const Progress &progress, AbortEvent *abort);

} // namespace tavimor
