#pragma once

#include <QIcon>
#include <QPixmap>

namespace tavimor {

// The two built-in pictures as Base64 PNG text (drawn by tools/draw_logo): the 109 × 109
// application icon and the 628 × 109 footer logo.
extern const char ICON_PNG_B64[];
extern const char LOGO_PNG_B64[];

// Decodes anew on every call (nothing is cached); data that is no picture gives a null pixmap.
[[nodiscard]] QPixmap pixmap_from_b64(const char *text);
[[nodiscard]] QIcon company_icon();
// The logo scaled smoothly to `height` pixels, the width following the aspect ratio.
[[nodiscard]] QPixmap company_logo(int height = 26);

} // namespace tavimor
