#pragma once

#include <QIcon>
#include <QPixmap>

namespace tavimor {

// The two built-in pictures, drawn by tools/draw_logo when the program is built and kept in its
// resources: the 109 × 109 application icon and the 628 × 109 footer logo.
inline constexpr char ICON_PICTURE[] = ":/pictures/icon.png";
inline constexpr char LOGO_PICTURE[] = ":/pictures/logo.png";

[[nodiscard]] QIcon company_icon();
// The logo scaled smoothly to `height` pixels, the width following the aspect ratio.
[[nodiscard]] QPixmap company_logo(int height = 26);

} // namespace tavimor
