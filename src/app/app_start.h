#pragma once

#include <memory>

class QApplication;

namespace tavimor {

class MainWindow;

// Groups the window under the program's own identity in the Windows task bar; does nothing
// elsewhere and never fails. Call before the application object exists.
void set_taskbar_identity();

// Theme, application icon, and the main window built and shown.
[[nodiscard]] std::unique_ptr<MainWindow> start_wizard(QApplication &app);

} // namespace tavimor
