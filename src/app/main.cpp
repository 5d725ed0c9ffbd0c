#include "app_start.h"
#include "journal.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    const auto window = tavimor::start_wizard(app);
    QString notice;
    window->set_journal(tavimor::Journal::open(tavimor::Journal::default_path(), &notice));
    if (!notice.isEmpty())
        window->log(notice, QStringLiteral("warn"));
    return app.exec();
}
