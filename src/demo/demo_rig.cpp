#include "demo_rig.h"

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

} // namespace tavimor::demo
