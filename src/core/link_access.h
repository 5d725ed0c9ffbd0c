#pragma once

#include "clock.h"
#include "serial_port.h"

namespace tavimor {

// How a run reaches its module: the opener of its serial port and the clock of its time limits,
// polls and pauses. Travels with the run (in its PortState), so that a test or the demo gives its
// own runs a simulator and a virtual clock without touching what any other run uses. The default is
// the platform's serial port on the monotonic clock.
struct LinkAccess {
    SerialFactory open = real_serial;
    Clock *clock = &monotonic_clock(); // never null; outlives every run given it
};

} // namespace tavimor
