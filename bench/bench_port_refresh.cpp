// Cost of one port-list timer tick when nothing changed (the device stamp, and the enumeration
// only when the stamp moved), beside the cost of a full enumeration as the refresh button does it.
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
#include <functional>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    tavimor::MainWindow w; // the platform's own port listing and device stamp
    w.port_timer()->stop();

    struct Figures {
        double mean, median, max;
    };
    const auto measure = [ticks](const std::function<void()> &step) {
        std::vector<double> ms;
        ms.reserve(ticks);
        for (int i = 0; i < ticks; ++i) {
            QElapsedTimer t;
            t.start();
            step();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double v : ms)
            sum += v;
        return Figures{sum / ticks, ms[ms.size() / 2], ms.back()};
    };
    const Figures tick = measure([&w] { w.on_port_timer(); });
    const Figures full = measure([&w] { w.refresh_ports(); });

    std::printf("ports listed: %d\n", w.port_selector()->count());
    std::printf("timer tick, unchanged devices (%d ticks): mean %.3f ms, median %.3f ms, max %.3f ms  "
                "(goal: < 5 ms a tick)\n",
                ticks, tick.mean, tick.median, tick.max);
    std::printf("full enumeration (refresh button): mean %.3f ms, median %.3f ms, max %.3f ms\n", full.mean,
                full.median, full.max);
    return 0;
}
