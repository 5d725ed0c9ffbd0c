// Cost of one port-list refresh when nothing changed: the enumeration of the platform's serial
// ports plus the comparison with the selector, as the 2.5 s timer does it.
//
//   bench_port_refresh [ticks]    (default 200)

#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    tavimor::MainWindow w; // the platform's own port listing
    w.port_timer()->stop();
    std::vector<double> ms;
    ms.reserve(ticks);
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer t;
        t.start();
        w.refresh_ports();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("ports listed: %d\n", w.port_selector()->count());
    std::printf("refresh_ports on an unchanged list, %d ticks: mean %.3f ms, median %.3f ms, max %.3f ms "
                "(goal: < 5 ms a tick)\n",
                ticks, sum / ticks, ms[ms.size() / 2], ms.back());
    return 0;
}
