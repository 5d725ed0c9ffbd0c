#include "app_start.h"

#include "logo_assets.h"
#include "main_window.h"
#include "theme.h"
#include "version.h"

#include <QApplication>

#ifdef _WIN32
#include <shobjidl.h>
#include <string>
#endif

namespace tavimor {

void set_taskbar_identity()
{
#ifdef _WIN32
    const std::wstring id = L"HOLVERN.Tavimor." + QString::fromLatin1(APP_VERSION).toStdWString();
    (void)SetCurrentProcessExplicitAppUserModelID(id.c_str());
#endif
}

std::unique_ptr<MainWindow> start_wizard(QApplication &app, std::function<QStringList()> list_ports,
                                         const QString &title_suffix)
{
    apply_light_theme(app);
    app.setWindowIcon(company_icon());
    auto window = list_ports ? std::make_unique<MainWindow>(std::move(list_ports)) : std::make_unique<MainWindow>();
    window->setWindowTitle(window->windowTitle() + title_suffix);
    window->show();
    return window;
}

} // namespace tavimor
