#pragma once

class QApplication;

namespace tavimor {

// Light theme for the whole application: Fusion style, a fixed palette and one style sheet.
void apply_light_theme(QApplication &app);

} // namespace tavimor
