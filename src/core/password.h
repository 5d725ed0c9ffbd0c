#pragma once

#include "errors.h"
#include "lora_link.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor {

// Proves the module's present radio password among the known candidates, sets `target_pw` and
// proves it in turn. Returns what changed on the module: nothing when `target_pw` was already in
// force, else the password; from the set command on, every failure carries the password as changed.
// No password ever appears in a progress line or a message.
[[nodiscard]] Changed ensure_password(LoraLink &link, const std::optional<QString> &target_pw, const Progress &progress,
                     AbortEvent *abort, const std::optional<QString> &rescue = std::nullopt);
void remember_pw(const QString &pw);
[[nodiscard]] QStringList &PW_CACHE(); // most recent first, at most 8; worker thread only
[[nodiscard]] QString factory_password();

} // namespace tavimor
