#pragma once

// Module parameter sets shared by the suites that run flows against the module simulator
// (tests/core and tests/pages).

#include "module_params.h"
#include "plans.h"

#include <QString>
#include <QtGlobal>

namespace tavimor::testing {

// Values chosen away from the defaults so that a value taken from the wrong place shows.
inline ModuleParams distinct_params()
{
    ModuleParams p;
    p.tfrq = 922;
    p.rfrq = 923;
    p.buad = 3;
    p.uamf = 2;
    p.rapw = 17;
    p.band = 7;
    p.spft = 9;
    p.cdrt = 3;
    p.usad = 1;
    p.uspw = 0;
    p.addr = QStringLiteral("0a1f");
    p.ntid = QStringLiteral("b2");
    p.rely = 1;
    return p;
}

// The parameters of the node `key` of `plan`; the test stops when the plan has none.
inline ModuleParams node(const Plan &plan, const QString &key)
{
    const PlanNode *n = plan_node(plan, key);
    if (!n)
        qFatal("no node %s", qPrintable(key));
    return n->params;
}

// `p` with rate code `buad` (and, in the second form, serial format code `uamf`).
inline ModuleParams with_rate_code(ModuleParams p, int buad)
{
    p.buad = buad;
    return p;
}

inline ModuleParams with_serial(ModuleParams p, int buad, int uamf)
{
    p.buad = buad;
    p.uamf = uamf;
    return p;
}

} // namespace tavimor::testing
