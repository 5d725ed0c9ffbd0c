// The wizard's own start-up, ended at its first complete paint (see bench_startup).

#include "app_start.h"
#include "first_paint.h"
#include "main_window.h"

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    const auto window = tavimor::start_wizard(app);
    FirstPaint probe(window.get());
    return app.exec();
}
