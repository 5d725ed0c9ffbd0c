#pragma once

#include "errors.h"
#include "lora_link.h"
#include "port_state.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor {

// Proves the module's present radio password among the known candidates, sets `target_pw` and
// proves it in turn. Returns what changed on the module: nothing when `target_pw` was already in
// force, else the password; from the set command on, every failure carries the password as changed.
// No password ever appears in a progress line or a message. The passwords of `cache` are tried
// after the factory password and the target, and every password proven or set is remembered there;
// without a cache nothing is remembered.
[[nodiscard]] Changed ensure_password(LoraLink &link, const std::optional<QString> &target_pw, const Progress &progress,
                     AbortEvent *abort, const std::optional<QString> &rescue = std::nullopt,
                     PasswordCache *cache = nullptr);
[[nodiscard]] QString factory_password();

} // namespace tavimor
