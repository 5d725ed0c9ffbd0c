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

// Two simulated modules behind the serial opener: "SIM1" at 19200 bps with factory parameters,
// "SIM2" at 9600 bps holding the one-to-one B role of pairing code 3 on channel 1, distance "std".
class DemoRig {
public:
    explicit DemoRig(Clock &clock);
    [[nodiscard]] static QStringList ports() { return {QStringLiteral("SIM1"), QStringLiteral("SIM2")}; }

    sim::SimModule sim1;
    sim::SimModule sim2;

    // The module on SIM1 is taken off now; after SWAP_SILENCE_MS another one, fresh from the
    // factory, is put in its place, each time at the next rate of SWAP_RATES, and `put_in` is
    // told its rate.
    void swap_next(std::function<void(int rate)> put_in = {});
    [[nodiscard]] int swaps() const { return m_swaps; }

private:
    sim::FactoryGuard m_guard;
    int m_swaps = 0;
    QObject m_pending; // a swap's timer ends with the rig, never after it
};

inline constexpr int SWAP_SILENCE_MS = 3000;
inline constexpr int SWAP_RATES[] = {9600, 19200, 9600, 38400};

// The demo's "模擬換下一台" button, in the window's status bar so that it stays usable while a
// flow runs (continuous writing waits for exactly this).
QPushButton *add_swap_button(MainWindow &window, DemoRig &rig);

// The wizard's window as the demo shows it, shown: the simulated ports, the demo's mark in the title,
// and a journal kept in memory only, so that nothing done in a demo reaches the installer's own
// records. The rig must outlive the window.
[[nodiscard]] std::unique_ptr<MainWindow> start_demo_window(QApplication &app);

} // namespace tavimor::demo
