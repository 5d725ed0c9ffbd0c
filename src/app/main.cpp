#include "app_start.h"
#include "journal.h"
#include "main_window.h"

#include <QApplication>
#include <utility>

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    auto window = tavimor::start_wizard(app);
    tavimor::open_journal_after_first_paint(*window, tavimor::Journal::default_path());
    const int code = app.exec();
    return tavimor::end_wizard(std::move(window), code);
}
