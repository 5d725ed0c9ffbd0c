#pragma once

#include "errors.h"
#include "lora_link.h"
#include "module_params.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor {

// Runs a step that comes after a command that changes the module went out (a new radio password,
// a write, a reset to defaults). The module may then already hold what that command set, so the
// step's failure says so (`changed`): an abort stays an abort, a port failure becomes a message of
// its own.
void after_change(Changed changed, const std::function<void()> &step);

// Writes `params` on a link in command mode, restarts, reconnects (as the link was reached) at the
// written rate and compares.
// `before` is what the module reported when the flow read it before writing, absent when the flow
// wrote without reading; it decides which keys the read-back must hold to prove the write.
// `changed` is what the flow already changed on the module (a new radio password), which every
// failure carries. Always closes `link`. Returns the read-back, only when it matched. Once the write
// command has gone out, every failure says that the module may already hold the new settings.
ModuleParams writ_and_verify(LoraLink &link, const QString &port, const ModuleParams &params,
                             const std::optional<ModuleParams> &before, Changed changed, const Progress &progress,
                             AbortEvent *abort);

// The keys a read-back must hold: those `before` holds, or every key but rely without a read.
[[nodiscard]] std::vector<Key> proof_keys(const std::optional<ModuleParams> &before);

// A reconnection after a write: the new link in command mode (the caller closes it), what the module
// read back and where that differs from what was written.
struct Reconnected {
    std::unique_ptr<LoraLink> link;
    ModuleParams back;
    QStringList mismatches;
};
// Fails, with the link closed, when the read-back lacks any of `required`.
[[nodiscard]] Reconnected verify_reconnect(const QString &port, const LinkAccess &access, const ModuleParams &params,
                                         const std::vector<Key> &required, const Progress &progress,
                                         AbortEvent *abort);

} // namespace tavimor
