/*
 * Picks the mark's text from one flag in the build settings.
 */
#include "build_mark.h"

#include "build_settings.h"

namespace tavimor {

QString settings_mark()
{
    return build::PLACEHOLDER_SETTINGS ? QStringLiteral("（開發版設定）") : QString();
}

} // namespace tavimor
