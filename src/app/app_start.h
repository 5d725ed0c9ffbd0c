#pragma once

#include "link_access.h"

#include <QStringList>
#include <functional>
#include <memory>

class QApplication;
class QCoreApplication;
class QString;

namespace tavimor {

class MainWindow;

// Groups the window under the program's own identity in the Windows task bar; does nothing
// elsewhere and never fails. Call before the application object exists.
void set_taskbar_identity();

// Qt's own Traditional Chinese texts (standard buttons, context menus, dialogs) from `dir`, by
// default Qt's translation folder. False, and Qt stays in English, when the file is not there.
bool install_qt_translation(QCoreApplication &app, const QString &dir);
bool install_qt_translation(QCoreApplication &app);

// Qt's translation, theme, and the main window built and shown; the application icon follows its
// first paint. The wizard lists the machine's serial ports and opens them; the demo passes its own
// list and the way its flows reach those ports.
[[nodiscard]] std::unique_ptr<MainWindow> start_wizard(QApplication &app,
                                                       std::function<QStringList()> list_ports = {},
                                                       const QString &title_suffix = {}, LinkAccess access = {});

// The event loop's `code`, as main() returns it. When background work was left running at
// close (a flow that did not stop, a server that does not answer), the process ends here at
// once instead, with that code: its records are kept by then, and Qt and its drivers are never
// torn down under a thread that still runs.
[[nodiscard]] int after_event_loop(int code);

// Opens the installation journal at `path` once the window has been painted for the first time,
// hands it to the window and logs what opening it had to say.
void open_journal_after_first_paint(MainWindow &window, const QString &path);

} // namespace tavimor
