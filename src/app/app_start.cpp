#include "app_start.h"

#include "after_first_paint.h"
#include "journal.h"
#include "logo_assets.h"
#include "main_window.h"
#include "runner.h"
#include "theme.h"
#include "version.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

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

bool install_qt_translation(QCoreApplication &app, const QString &dir)
{
    auto *tr = new QTranslator(&app);
    if (!tr->load(QStringLiteral("qtbase_zh_TW"), dir)) {
        delete tr;
        return false;
    }
    QCoreApplication::installTranslator(tr);
    return true;
}

bool install_qt_translation(QCoreApplication &app)
{
    return install_qt_translation(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int after_event_loop(int code)
{
    if (Runner::left_running() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

std::unique_ptr<MainWindow> start_wizard(QApplication &app, std::function<QStringList()> list_ports,
                                         const QString &title_suffix, LinkAccess access)
{
    apply_light_theme(app);
    auto window = list_ports ? std::make_unique<MainWindow>(PortNameLister(std::move(list_ports)), std::move(access))
                             : std::make_unique<MainWindow>(PortLister(), std::move(access));
    window->setWindowTitle(window->windowTitle() + title_suffix);
    window->show();
    // Neither belongs to the first picture of the window: the icon is for the task bar and the
    // title bar, and Qt's own texts (its dialogs' buttons, a text field's menu) are not on the
    // home page.
    after_first_paint(window.get(), [&app] {
        install_qt_translation(app);
        app.setWindowIcon(company_icon());
    });
    return window;
}

void open_journal_after_first_paint(MainWindow &window, const QString &path)
{
    after_first_paint(&window, [&window, path] { window.open_journal(path); });
}

} // namespace tavimor
