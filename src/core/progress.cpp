#include "progress.h"

namespace tavimor {

QString phase_words(FlowPhase p)
{
    return changes_module(p) ? QStringLiteral("寫入中，請不要拔線") : QStringLiteral("讀取中…");
}

Progress::Progress(Lines lines, PhaseSink phases) : m_lines(std::move(lines)), m_phases(std::move(phases)) {}

void Progress::phase(FlowPhase p) const
{
    Reported &r = *m_reported;
    if (r.any && (r.last == p || (changes_module(r.last) && p < r.last)))
        return;
    r.any = true;
    r.last = p;
    if (m_phases)
        m_phases(p);
}

Progress Progress::with_phases(PhaseSink phases) const
{
    return Progress(m_lines, std::move(phases));
}

void noop(const QString &) {}

void say(const Progress &progress, const QString &line)
{
    progress(line);
}

} // namespace tavimor
