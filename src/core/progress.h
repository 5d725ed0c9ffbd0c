#pragma once

// What a flow tells while it runs: its progress lines for the log, and the phase it is in as a
// value, so that a page never has to guess from a line whether the module is only being read or
// already being changed.

#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavimor {

// Where a flow stands with its module. In this order: a later phase never gives way to an earlier
// one once the module may be changing.
enum class FlowPhase {
    connecting, // finding the module (the baud scan)
    reading,    // reading its values: nothing that changes it has gone out
    writing,    // a command that changes the module is about to go out, or has
    restarting, // the module restarts with what was written
    verifying,  // reconnecting and reading back what was written
};

// True from the first command that changes the module on: unplugging it now may leave it half-written.
[[nodiscard]] constexpr bool changes_module(FlowPhase p)
{
    return p >= FlowPhase::writing;
}

// The phase in a few words, as a row or a lane shows it: "讀取中…" until the first command that
// changes the module is about to go out, "寫入中，請不要拔線" from then on.
[[nodiscard]] QString phase_words(FlowPhase p);

using PhaseSink = std::function<void(FlowPhase)>;

// Where a flow's progress goes: one line at a time, and each new phase. A sink made of a plain
// callable hears the lines only. The phases a flow reports reach the phase sink once each, in the
// order of FlowPhase once the module may be changing: a scan or a read after a change (the
// reconnection after a reset, say) is part of that change and is not reported as reading again.
// One flow's sink and its copies share what was reported; used on one thread at a time.
class Progress {
public:
    using Lines = std::function<void(const QString &)>;

    Progress() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Progress>
                                                      && std::is_invocable_v<F &, const QString &>>>
    Progress(F &&lines) : m_lines(std::forward<F>(lines))
    {
    }
    Progress(Lines lines, PhaseSink phases);

    void operator()(const QString &line) const
    {
        if (m_lines)
            m_lines(line);
    }
    // The flow has reached phase `p`.
    void phase(FlowPhase p) const;
    explicit operator bool() const { return static_cast<bool>(m_lines); }

    // The same lines, with the phases of a new flow going to `phases` (a continuous run's next
    // module starts from reading again).
    [[nodiscard]] Progress with_phases(PhaseSink phases) const;

private:
    struct Reported {
        bool any = false;
        FlowPhase last = FlowPhase::connecting;
    };
    Lines m_lines;
    PhaseSink m_phases;
    std::shared_ptr<Reported> m_reported = std::make_shared<Reported>();
};

void noop(const QString &line); // the default progress sink
// Sends one progress line, when there is a sink.
void say(const Progress &progress, const QString &line);

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::FlowPhase)
