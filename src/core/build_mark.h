#pragma once

#include <QString>

namespace tavimor {

// "（開發版設定）" when this build carries the made-up development values of the radio-password
// settings, otherwise empty. Shown right after the version wherever the version is shown, so that
// such a build is never mistaken for one to hand to installers.
[[nodiscard]] QString settings_mark();

} // namespace tavimor
