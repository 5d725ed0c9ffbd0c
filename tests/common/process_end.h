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

// What became of a child program that did not answer, for a failed check's message: still
// running, or how it ended and what it wrote to its error output.
inline QByteArray what_became_of(QProcess &p)
{
    if (p.state() != QProcess::NotRunning)
        return QByteArrayLiteral("still running, nothing written yet");
    const QByteArray how = p.exitStatus() == QProcess::CrashExit
                               ? QByteArrayLiteral("crashed: ") + p.errorString().toUtf8()
                               : QByteArrayLiteral("ended with exit code ") + QByteArray::number(p.exitCode());
    return how + ' ' + p.readAllStandardError().trimmed();
}

} // namespace tavimor::testing
