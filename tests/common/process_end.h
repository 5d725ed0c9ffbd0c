#pragma once

// A child program's end, as a test waits for it.

#include <QProcess>

namespace tavimor::testing {

// QProcess::waitForFinished() is false for a process whose end has already been seen: any event
// loop run since (a QTRY_ wait for its output, say) may have taken it. True when `p` has ended,
// before this call or within `ms`.
inline bool has_ended(QProcess &p, int ms)
{
    return p.state() == QProcess::NotRunning || p.waitForFinished(ms);
}

} // namespace tavimor::testing
