#include "demo_rig.h"

#include "app_start.h"
#include "journal.h"
#include "main_window.h"
#include "plans.h"

namespace tavimor::demo {

namespace {

ModuleParams factory_at_19200()
{
    ModuleParams p = DEFAULTS();
    p.buad = 4;
    return p;
}

sim::SimModule &realistic(sim::SimModule &m)
{
    m.behaviour().reply_latency = REPLY_LATENCY;
    m.behaviour().byte_time = true;
    return m;
}

} // namespace

DemoRig::DemoRig(Clock &clock)
    : sim1(factory_at_19200(), 19200),
      sim2(plan_p2p(1, 3, QStringLiteral("std")).at(1).params, 9600),
      m_guard({{QStringLiteral("SIM1"), &realistic(sim1)}, {QStringLiteral("SIM2"), &realistic(sim2)}}, clock)
{
}

std::unique_ptr<MainWindow> start_demo_window(QApplication &app)
{
    auto window = start_wizard(app, &DemoRig::ports, TITLE_SUFFIX);
    window->set_journal(Journal::open_in_memory());
    return window;
}

} // namespace tavimor::demo
