// The whole wizard without a module in hand: four simulated adapters SIM1 to SIM4, each with a module.

#include "app_start.h"
#include "clock.h"
#include "demo_rig.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    tavimor::demo::DemoRig rig(tavimor::monotonic_clock());
    const auto window = tavimor::demo::start_demo_window(app, rig);
    tavimor::demo::add_swap_button(*window, rig);
    tavimor::demo::add_swap_all_button(*window, rig);
    return tavimor::after_event_loop(app.exec());
}
