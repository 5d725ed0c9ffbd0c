#pragma once

#include <functional>

class QWidget;

namespace tavimor {

// Runs `then` once on the GUI thread, right after `window` or one of its children has been painted
// for the first time: for start-up work that the first picture does not need. Nothing runs when
// the window is destroyed before it is painted.
void after_first_paint(QWidget *window, std::function<void()> then);

} // namespace tavimor
