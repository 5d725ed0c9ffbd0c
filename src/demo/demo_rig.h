#pragma once

#include "sim_module.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QApplication;
class QPushButton;

namespace tavimor {
class Clock;
class MainWindow;
}

namespace tavimor::demo {

inline const QString TITLE_SUFFIX = QStringLiteral("（示範模式）");
inline constexpr double REPLY_LATENCY = 0.04; // seconds, about what a real module takes

// Four simulated adapters, each with its module, for the window's flows to open (access()): "SIM1" at 19200 bps with
// factory parameters, "SIM2" at 9600 bps holding the one-to-one B role of pairing code 3 on channel
// 1, distance "std", "SIM3" and "SIM4" at 9600 bps with factory parameters (a hub of adapters for
// continuous writing on several at once). The four share one air, on the rig's clock: modules
// written into one group hear each other in the link test.
class DemoRig {
    sim::Air m_air; // first: it outlives the modules on it

public:
    explicit DemoRig(Clock &clock);
    [[nodiscard]] static QStringList ports()
    {
        return {QStringLiteral("SIM1"), QStringLiteral("SIM2"), QStringLiteral("SIM3"), QStringLiteral("SIM4")};
    }

    sim::SimModule sim1;
    sim::SimModule sim2;
    sim::SimModule sim3;
    sim::SimModule sim4;

    // How a flow reaches the four adapters, on the rig's clock.
    [[nodiscard]] LinkAccess access() const { return m_ports.access(); }

    // Every adapter's module is taken off now; after SWAP_SILENCE_MS a module fresh from the
    // factory at 9600 bps is put in on each, and `put_in` is told so.
    void swap_all(std::function<void()> put_in = {});

    // The module on `port` is taken off now; after SWAP_SILENCE_MS another one, fresh from the
    // factory, is put in its place, each time at the next rate of SWAP_RATES, and `put_in` is
    // told its rate. False for a port that is none of the rig's.
    bool swap_next(const QString &port, std::function<void(int rate)> put_in = {});
    [[nodiscard]] int swaps() const { return m_swaps; }
    // The module on the rig's port `port`; none for another port.
    [[nodiscard]] sim::SimModule *module_on(const QString &port);

private:
    sim::SimPorts m_ports;
    int m_swaps = 0;
    QObject m_pending; // a swap's timer ends with the rig, never after it
};

inline constexpr int SWAP_SILENCE_MS = 3000;
inline constexpr int SWAP_RATES[] = {9600, 19200, 9600, 38400};

// The demo's "模擬換下一台" button, in the window's footer so that it stays usable while a flow
// runs (continuous writing waits for exactly this). It swaps the module of the port selected in
// the window, and its label names that port ("模擬換下一台（SIM2）").
QPushButton *add_swap_button(MainWindow &window, DemoRig &rig);
// The swap button's label for the selected port `port`.
[[nodiscard]] QString swap_label(const QString &port);
// "模擬全部換下一台" beside it: every adapter's module swapped at once (DemoRig::swap_all).
QPushButton *add_swap_all_button(MainWindow &window, DemoRig &rig);

// The wizard's window as the demo shows it, shown: the rig's simulated ports, the demo's mark in the
// title, and a journal kept in memory only, so that nothing done in a demo reaches the installer's
// own records. The rig must outlive the window.
[[nodiscard]] std::unique_ptr<MainWindow> start_demo_window(QApplication &app, const DemoRig &rig);

} // namespace tavimor::demo
