#pragma once

#include "sim_module.h"

#include <QStringList>
#include <memory>

class QApplication;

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

private:
    sim::FactoryGuard m_guard;
};

// The wizard's window as the demo shows it, shown: the simulated ports, the demo's mark in the title,
// and a journal kept in memory only, so that nothing done in a demo reaches the installer's own
// records. The rig must outlive the window.
[[nodiscard]] std::unique_ptr<MainWindow> start_demo_window(QApplication &app);

} // namespace tavimor::demo
