#include "continuous.h"

#include "abort_event.h"
#include "clock.h"
#include "flows.h"
#include "membership.h"
#include "parse.h"
#include "scan.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavimor {

namespace {

// The adapter's line between two modules. Keeps one link open and moves it from rate to rate;
// opens it again only when the port itself was lost (an adapter pulled and plugged back).
// Worker thread only; never used while a module is being written.
class LineWatch {
public:
    LineWatch(QString port, AbortEvent *abort) : m_port(std::move(port)), m_abort(abort) {}

    // One light probe at `rate`: "+++", and "AT+EXIT" again when the module answered, unless
    // `stay` keeps it in command mode for read_and_leave(). `strict` counts only the command-mode
    // reply as an answer; otherwise any reply at this rate does (a module that is there but busy
    // must never count as gone). Port failures count as silence.
    bool probe(int rate, bool strict, bool stay = false)
    {
        if (!at_rate(rate))
            return false;
        return guarded([&] {
            const auto [ok, reply] = m_link->enter_cmd(m_abort);
            if (ok && !stay)
                leave();
            return ok || (!strict && !is_blank(reply));
        });
    }

    // After a probe that stayed: the module's values, then command mode left again.
    std::optional<ModuleParams> read_and_leave()
    {
        if (!m_link)
            return std::nullopt;
        std::optional<ModuleParams> p;
        guarded([&] {
            p = read_params(*m_link, noop, m_abort);
            leave();
            return true;
        });
        return p;
    }

    void leave()
    {
        // No abort flag: the module must not be left in command mode.
        if (m_link)
            m_link->at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, nullptr);
    }

    // Gives the port up for a write, which opens it on its own.
    void release() { m_link.reset(); }

private:
    bool at_rate(int rate)
    {
        try {
            if (m_link && m_link->set_baud(rate))
                return true;
            m_link.reset();
            m_link = std::make_unique<LoraLink>(m_port, rate);
            return true;
        } catch (const PortError &) {
            m_link.reset(); // no adapter (yet): tried again at the next probe
            return false;
        }
    }

    // Runs an exchange on the open link. An abort leaves command mode first; a lost port is
    // opened again at the next probe.
    bool guarded(const std::function<bool()> &exchange)
    {
        try {
            return exchange();
        } catch (const FlowAborted &) {
            bail(*m_link);
            m_link.reset();
            throw;
        } catch (const PortError &) {
            m_link.reset();
            return false;
        }
    }

    QString m_port;
    AbortEvent *m_abort;
    std::unique_ptr<LoraLink> m_link;
};

// Keeps probes PROBE_PERIOD apart, counted from the start of the last one.
void pace(double started, AbortEvent *abort)
{
    const double left = PROBE_PERIOD - (link_clock().now() - started);
    if (left > 0)
        wait_abortable(left, abort);
    else if (abort && abort->is_set())
        throw FlowAborted();
}

// The rates of one round of watching for a module: the last module's rate, 9600, and one more
// of the scan list, a different one each round, so that a module at any rate is found within a
// few rounds.
class RateRounds {
public:
    explicit RateRounds(int last) : m_last(last)
    {
        for (int r : SCAN_BAUDS)
            if (r != last && r != 9600)
                m_others.push_back(r);
    }

    int next()
    {
        std::vector<int> round{m_last};
        if (m_last != 9600)
            round.push_back(9600);
        round.push_back(m_others[m_round % m_others.size()]);
        const int rate = round[m_pos++];
        if (m_pos == round.size()) {
            m_pos = 0;
            ++m_round;
        }
        return rate;
    }

private:
    int m_last;
    std::vector<int> m_others;
    size_t m_round = 0;
    size_t m_pos = 0;
};

void emit_step(const SeriesSink &sink, SeriesEvent event)
{
    if (sink)
        sink(event);
}

} // namespace

QString series_text(const SeriesEvent &e)
{
    switch (e.step) {
    case SeriesStep::waiting:
        return QStringLiteral("⏳ 等待下一台模組…接上就會自動寫入");
    case SeriesStep::arrived:
        return QStringLiteral("偵測到模組（%1 bps）").arg(e.baud);
    case SeriesStep::writing:
        return QStringLiteral("⏳ 第 %1 台寫入中，請不要拔線…").arg(e.count + 1);
    case SeriesStep::done:
        return QStringLiteral("✅ 第 %1 台完成，請換下一台").arg(e.count);
    case SeriesStep::held:
        return QStringLiteral("✅ 第 %1 台本來就是這個設定，不重寫，請換下一台").arg(e.count);
    case SeriesStep::failed:
        return QStringLiteral("❌ 這台沒寫成：%1\n拔下這台，接上下一台（或重新接上這台）就會繼續。")
            .arg(e.failure ? e.failure->message : QString());
    case SeriesStep::gone:
        return QStringLiteral("模組已拔下");
    }
    return {};
}

FlowResult flow_write_series(const QString &port, const ModuleParams &params, const WriteOne &write_one,
                             const SeriesSink &sink, PortState &state, std::optional<int> count,
                             const Progress &progress, AbortEvent *abort)
{
    if (port.trimmed().isEmpty())
        throw FlowError(QStringLiteral("請先選擇 COM 埠"));

    LineWatch line(port, abort);
    FlowResult last_result;
    int done = 0;
    int rate = state.preferred_baud().value_or(9600);
    bool first = true;
    std::optional<QDateTime> arrived; // of the module on the adapter now
    const auto report = [&](SeriesStep step, std::optional<FlowResult> result = std::nullopt,
                            std::optional<Failure> failure = std::nullopt) {
        SeriesEvent e{step, done, rate, std::move(result), std::move(failure), arrived};
        if (step != SeriesStep::writing)
            say(progress, series_text(e));
        emit_step(sink, std::move(e));
    };

    for (;;) {
        bool held = false;
        if (!first) {
            // Watch the line until a module answers, then see whether it is already done.
            report(SeriesStep::waiting);
            RateRounds rounds(rate);
            for (;;) {
                const double started = link_clock().now();
                const int r = rounds.next();
                if (line.probe(r, true, true)) {
                    rate = r;
                    arrived = QDateTime::currentDateTime();
                    break;
                }
                pace(started, abort);
            }
            report(SeriesStep::arrived);
            if (params.uspw.value_or(0) == 1) {
                // Encrypted groups are always written: a read-out cannot show the radio password.
                line.leave();
            } else {
                const std::optional<ModuleParams> there = line.read_and_leave();
                held = there && holds_node(*there, params) && there->uamf == 2;
                if (held) {
                    ++done;
                    FlowResult r;
                    r.readout = there;
                    r.before = there;
                    r.already_held = true;
                    r.baud = rate;
                    r.uamf = 2;
                    last_result = r;
                    report(SeriesStep::held, r);
                }
            }
        }

        if (!held) {
            line.release();
            state.set_preferred_baud(rate); // the write's scan tries the rate the probe found first
            report(SeriesStep::writing);
            try {
                last_result = write_one(first);
                ++done;
                rate = last_result.baud.value_or(rate);
                report(SeriesStep::done, last_result);
            } catch (...) {
                const Failure f = failure_of(std::current_exception());
                rate = state.preferred_baud().value_or(rate);
                report(SeriesStep::failed, std::nullopt, f);
                // A question for the user and the user's abort end the run, as after a single press.
                if (f.kind != FailKind::failed)
                    throw;
            }
        }
        first = false;
        if (count && done >= *count)
            return last_result;

        // The same module is never written twice: wait until it has left.
        int misses = 0;
        while (misses < GONE_AFTER) {
            const double started = link_clock().now();
            misses = line.probe(rate, false) ? 0 : misses + 1;
            pace(started, abort);
        }
        report(SeriesStep::gone);
        arrived.reset();
    }
}

FlowResult bound::flow_write_series(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    if (!a.params)
        throw std::invalid_argument("flow_write_series needs the node's parameters");
    // The run and its writes share the port's state, one of their own when none is given.
    const std::shared_ptr<PortState> state = a.state ? a.state : std::make_shared<PortState>();
    const WriteOne one = [&](bool first) {
        return tavimor::flow_write_node(a.port, *a.params, progress, abort, a.password, a.keep_serial, a.others,
                                        first && a.force, first ? a.warned : std::nullopt, state.get());
    };
    return tavimor::flow_write_series(a.port, *a.params, one, a.on_series, *state, a.count, progress, abort);
}

Flow flow_series()
{
    return {FlowKind::write, bound::flow_write_series};
}

} // namespace tavimor
