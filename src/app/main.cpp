#include "app_start.h"
#include "journal.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    const auto window = tavimor::start_wizard(app);
    tavimor::open_journal_after_first_paint(*window, tavimor::Journal::default_path());
    return tavimor::after_event_loop(app.exec());
}
