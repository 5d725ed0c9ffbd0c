#pragma once

#include "lora_link.h"
#include "module_params.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor {

// Runs a step that comes after a command that changes the module went out (a write, a reset to
// defaults). The module may then already hold the new settings (a new serial rate, a new pairing
// code), so its failure says so: an abort stays an abort, a port failure becomes a message of its own.
void after_write(const std::function<void()> &step);

// Writes `params` on a link in command mode, restarts, reconnects at the written rate and compares.
// `before` is what the module reported when the flow read it before writing, absent when the flow
// wrote without reading; it decides which keys the read-back must hold to prove the write.
// Always closes `link`. Returns only when the read-back matched. Once the write command has gone
// out, every failure says that the module may already hold the new settings.
void writ_and_verify(LoraLink &link, const QString &port, const ModuleParams &params,
                     const std::optional<ModuleParams> &before, const Progress &progress, AbortEvent *abort);

// The keys a read-back must hold: those `before` holds, or every key but rely without a read.
[[nodiscard]] std::vector<Key> proof_keys(const std::optional<ModuleParams> &before);

// New link in command mode and the mismatch list; the caller closes the link. Fails, with the link
// closed, when the read-back lacks any of `required`.
[[nodiscard]] std::pair<std::unique_ptr<LoraLink>, QStringList>
verify_reconnect(const QString &port, const ModuleParams &params, const std::vector<Key> &required,
                 const Progress &progress, AbortEvent *abort);

} // namespace tavimor
