#include "continuous.h"

#include "abort_event.h"
#include "clock.h"
#include "flows.h"
#include "membership.h"
#include "parse.h"
#include "scan.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavimor {

namespace {

// Bytes of "+++" and of the longest command-mode reply a module gives ("Entered setup mode" and
// its line end, with room to spare).
constexpr int PROBE_BYTES = 3 + 24;
// The read record and its command, with room for an echo of the command: a probe's read-out is
// waited for this long at the rate probed, plus PROBE_READ.
constexpr int READ_BYTES = 128;
constexpr double PROBE_READ = 0.5;
const QString READ_CMD = QStringLiteral("AT+READ=<0000>");

// What one probe heard at one rate.
enum class Heard {
    no_port, // the adapter could not be opened: it is gone, or not back yet
    silence, // nothing came
    noise,   // something came, but no command-mode reply: a busy module, or one at another rate
    module,  // a module is in command mode on the link now
};

struct Probe {
    Heard heard = Heard::silence;
    std::optional<ModuleParams> values; // module: what it read, when the read-out was whole
};

// The adapter's line between two modules. Keeps one link open and moves it from rate to rate;
// opens it again only when the port itself was lost (an adapter pulled and plugged back).
// Worker thread only; never used while a module is being written.
class LineWatch {
public:
    LineWatch(QString port, LinkAccess access, AbortEvent *abort)
        : m_port(std::move(port)), m_access(std::move(access)), m_abort(abort)
    {
    }

    // "+++" at `rate`, listened to for as long as an answer takes at that rate. A module that
    // answers is read and stays in command mode: the caller lets it go (leave()) or takes the
    // link for a write (take()). A reply without the command-mode answer is noise: a module that
    // is busy, or one at another rate, whose framing errors come back as bytes. A port that
    // fails, on opening or during the exchange, is no_port.
    Probe probe(int rate)
    {
        if (!at_rate(rate))
            return {Heard::no_port, std::nullopt};
        const double listen = PROBE_ANSWER + PROBE_BYTES * 10.0 / rate;
        Probe p;
        const bool kept = guarded([&] {
            const auto [ok, reply] = m_link->enter_cmd(m_abort, listen);
            if (!ok) {
                p.heard = is_blank(reply) ? Heard::silence : Heard::noise;
                return;
            }
            // A module unplugged right after its answer leaves the read silent: that is silence
            // at this rate, found out within the read's short limit, never by waiting out every
            // fall-back query of a full read-out.
            const QString record = m_link->at_within(READ_CMD, PROBE_READ + READ_BYTES * 10.0 / rate, m_abort);
            if (is_blank(record)) {
                p.heard = Heard::silence;
                return;
            }
            p.heard = Heard::module;
            std::optional<ModuleParams> values = parse_read_csv(record);
            if (values)
                normalize_freqs(*values);
            else // a module without the one-line record: read it the long way
                values = read_params(*m_link, noop, m_abort);
            if (values->missing().isEmpty())
                p.values = values;
        });
        return kept ? p : Probe{Heard::no_port, std::nullopt};
    }

    // Command mode left again after a probe that found a module.
    void leave()
    {
        guarded([&] {
            // No abort flag: the module must not be left in command mode. Not stretched at slow
            // rates: "OK" is four bytes, and a module that left meanwhile answers nothing.
            m_link->at_within(QStringLiteral("AT+EXIT"), 0.8, nullptr);
        });
    }

    // The link of the probe that found a module, still in command mode, for its write.
    std::unique_ptr<LoraLink> take() { return std::move(m_link); }

private:
    bool at_rate(int rate)
    {
        try {
            if (m_link && m_link->set_baud(rate))
                return true;
            m_link.reset();
            m_link = std::make_unique<LoraLink>(m_port, rate, m_access);
            return true;
        } catch (const PortError &) {
            m_link.reset(); // no adapter (yet): tried again at the next probe
            return false;
        }
    }

    // Runs an exchange on the open link; false when the port failed (it is opened again at the
    // next probe). An abort leaves command mode first.
    bool guarded(const std::function<void()> &exchange)
    {
        if (!m_link)
            return false;
        try {
            exchange();
            return true;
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
    LinkAccess m_access;
    AbortEvent *m_abort;
    std::unique_ptr<LoraLink> m_link;
};

// Waits until PROBE_PERIOD has passed since `started` on `clock`.
void pace(double started, AbortEvent *abort, Clock &clock)
{
    const double left = PROBE_PERIOD - (clock.now() - started);
    if (left > 0)
        wait_abortable(left, abort, clock);
    else if (abort && abort->is_set())
        throw FlowAborted();
}

// The rates of the scan list other than the last module's, 9600 first, taken in turn.
class OtherRates {
public:
    explicit OtherRates(int last)
    {
        if (last != 9600)
            m_rates.push_back(9600);
        for (int r : SCAN_BAUDS)
            if (r != last && r != 9600)
                m_rates.push_back(r);
    }

    int next() { return m_rates[m_next++ % m_rates.size()]; }

private:
    std::vector<int> m_rates;
    size_t m_next = 0;
};

bool same_values(const ModuleParams &a, const ModuleParams &b)
{
    return std::all_of(WRIT_ORDER.begin(), WRIT_ORDER.end(), [&](Key k) { return a.text(k) == b.text(k); });
}

// The module the run handled last, as far as the line and its values tell it from the next one.
struct LastModule {
    int rate = 9600;
    std::vector<ModuleParams> values; // what it may hold now; none known when empty
    bool left = false;                // it has left the line

    // Whether a module that answered at this module's rate with `read` may be this one: a module
    // that could not be read whole, or one whose values nobody knows, is taken to be.
    [[nodiscard]] bool may_be(const std::optional<ModuleParams> &read) const
    {
        if (left)
            return false;
        if (!read || values.empty())
            return true;
        return std::any_of(values.begin(), values.end(), [&](const ModuleParams &v) { return same_values(v, *read); });
    }
};

// One run of continuous writing: its line, its count and the module it handled last. Worker thread.
class SeriesRun {
public:
    SeriesRun(const QString &port, const ModuleParams &params, const WriteOne &write_one, const SeriesSink &sink,
              PortState &state, const Progress &progress, AbortEvent *abort, SeriesAnswers *answers)
        : m_port(port), m_params(params), m_write_one(write_one), m_sink(sink), m_state(state),
          m_progress(progress), m_abort(abort), m_answers(answers), m_line(port, state.access(), abort)
    {
        m_last.rate = state.preferred_baud().value_or(9600);
    }

    FlowResult go(std::optional<int> count)
    {
        write(std::nullopt);
        while (!count || m_done < *count) {
            Arrival next = watch();
            m_arrived = QDateTime::currentDateTime();
            m_last.rate = next.rate;
            m_state.set_preferred_baud(next.rate); // a module answered there
            report(SeriesStep::arrived);
            if (!next.confirmed && is_held(next.readout))
                hold(*next.readout);
            else
                write(Found{m_line.take(), next.readout, next.confirmed, m_asked_values});
        }
        return m_result;
    }

private:
    struct Arrival {
        int rate;
        std::optional<ModuleParams> readout;
        bool confirmed = false; // the module asked about, to be overwritten
    };

    // The module asked about has left (or another answered in its place): its question no longer
    // stands.
    void withdraw_question()
    {
        if (!m_asked)
            return;
        m_asked = false;
        m_answers->withdraw(m_port);
    }

    void report(SeriesStep step, std::optional<FlowResult> result = std::nullopt,
                std::optional<Failure> failure = std::nullopt, FlowPhase phase = FlowPhase::reading)
    {
        SeriesEvent e{step, m_done, m_last.rate, std::move(result), std::move(failure), m_arrived, phase};
        // A failure that ends the run is said by whoever ran it, once it has ended; a question the
        // run waits on is said by write(), as a question.
        const bool ends = e.failure && e.failure->kind != FailKind::failed;
        if (step != SeriesStep::writing && !ends)
            say(m_progress, series_text(e));
        if (m_sink)
            m_sink(e);
    }

    // Watches the line until a module other than the last one answers; it is then in command mode
    // on the line's link. While the last module stays, only its rate is probed, once a period;
    // otherwise every probe at its rate is followed by probes at other rates of the list, without
    // a pause, so that a module at any rate answers within a round or two.
    Arrival watch()
    {
        OtherRates others(m_last.rate);
        int misses = 0;
        for (;;) {
            const double started = m_state.clock().now();
            const Probe p = m_line.probe(m_last.rate);
            if (p.heard == Heard::module) {
                if (!m_last.may_be(p.values)) {
                    withdraw_question();
                    return {m_last.rate, p.values};
                }
                // Still the module asked about: overwritten once the user says so.
                if (m_asked && m_answers->take_overwrite(m_port)) {
                    m_asked = false;
                    return {m_last.rate, p.values, true};
                }
                m_line.leave(); // still the last module
                misses = 0;
                pace(started, m_abort, m_state.clock());
                continue;
            }
            if (p.heard == Heard::noise) {
                misses = 0; // something is there: never counted as gone
            } else if (++misses == GONE_AFTER && !m_last.left) {
                m_last.left = true;
                withdraw_question();
                report(SeriesStep::gone);
                m_arrived.reset();
                report(SeriesStep::waiting);
            }
            if (p.heard == Heard::no_port) {
                pace(started, m_abort, m_state.clock()); // tried again a period later
                continue;
            }
            // The last module's own rate found nobody it knows: the next one may run at another.
            for (int i = 0; i < OTHER_RATES_PER_ROUND; ++i) {
                const int rate = others.next();
                const Probe q = m_line.probe(rate);
                if (q.heard == Heard::module) {
                    withdraw_question();
                    return {rate, q.values}; // the last module runs at its own rate: another one
                }
                if (q.heard == Heard::no_port)
                    break;
            }
        }
    }

    // Encrypted groups are always written: a read-out cannot show the radio password.
    [[nodiscard]] bool is_held(const std::optional<ModuleParams> &readout) const
    {
        return m_params.uspw.value_or(0) != 1 && readout && holds_node(*readout, m_params) && readout->uamf == 2;
    }

    void hold(const ModuleParams &readout)
    {
        m_line.leave();
        ++m_done;
        FlowResult r;
        r.readout = readout;
        r.before = readout;
        r.already_held = true;
        r.baud = m_last.rate;
        r.uamf = 2;
        m_result = r;
        m_last = {m_last.rate, {readout}, false};
        report(SeriesStep::held, r);
    }

    void write(std::optional<Found> found)
    {
        const bool first = !found;
        const std::optional<ModuleParams> before = found ? found->readout : std::nullopt;
        // The module's write in its phases, from reading (the scan first, for the module that was
        // there at the start) to what it changes on the module.
        const Progress one = m_progress.with_phases(
            [this](FlowPhase p) { report(SeriesStep::writing, std::nullopt, std::nullopt, p); });
        one.phase(first ? FlowPhase::connecting : FlowPhase::reading);
        try {
            m_result = m_write_one(std::move(found), one);
            ++m_done;
            m_last.rate = m_result.baud.value_or(m_last.rate);
            m_last.values = {m_result.readback.value_or(m_params)};
            m_last.left = false;
            report(SeriesStep::done, m_result);
        } catch (const PortError &e) {
            // The adapter was lost before anything that changes the module went out (a lost port
            // after that is the write's own failure, saying what may have changed): as if the
            // probe had not found it. The port is opened again at the next probe, and the module,
            // still as it was, is written once it answers there.
            if (first) {
                m_last.rate = m_state.preferred_baud().value_or(m_last.rate);
                m_last.left = true;
            }
            m_arrived.reset();
            say(m_progress, QStringLiteral("轉接器連線中斷（%1），這台還沒寫；接回來就會接著寫").arg(e.message()));
            report(SeriesStep::waiting);
        } catch (...) {
            const Failure f = failure_of(std::current_exception());
            if (first) // the scan of the first module found its rate
                m_last.rate = m_state.preferred_baud().value_or(m_last.rate);
            m_last.values.clear();
            for (const auto &v : {before, f.readout})
                if (v)
                    m_last.values.push_back(*v);
            if (f.maybe_written() && !m_last.values.empty()) {
                // It may hold what the write sent, at its own serial rate.
                ModuleParams sent = m_params;
                sent.buad = m_last.values.front().buad;
                sent.uamf = 2;
                m_last.values.push_back(sent);
            }
            m_last.left = false;
            report(SeriesStep::failed, std::nullopt, f);
            if (asks(f)) {
                // Asked where the run's answers are given: the run waits on this module.
                m_asked = true;
                m_asked_values = f.readout;
                say(m_progress, (f.question ? f.question->ask : f.message) + QStringLiteral("（等回答，或換上下一台）"));
                return;
            }
            // A question for the user and the user's abort end the run, as after a single press.
            if (f.kind != FailKind::failed)
                throw;
        }
    }

    // A question that the run waits on instead of ending.
    [[nodiscard]] bool asks(const Failure &f) const { return m_answers && f.kind == FailKind::conflict; }

    QString m_port;
    const ModuleParams &m_params;
    const WriteOne &m_write_one;
    const SeriesSink &m_sink;
    PortState &m_state;
    const Progress &m_progress;
    AbortEvent *m_abort;
    SeriesAnswers *m_answers;
    bool m_asked = false; // the module on the line now was asked about, and the question stands
    std::optional<ModuleParams> m_asked_values; // what it showed when asked
    LineWatch m_line;
    LastModule m_last;
    FlowResult m_result;
    int m_done = 0;
    std::optional<QDateTime> m_arrived; // when the module on the adapter now was seen arriving
};

} // namespace

QString series_text(const SeriesEvent &e)
{
    switch (e.step) {
    case SeriesStep::waiting:
        return QStringLiteral("⏳ 等待下一台模組…接上就會自動寫入");
    case SeriesStep::arrived:
        return QStringLiteral("偵測到模組（%1 bps）").arg(e.baud);
    case SeriesStep::writing:
        return QStringLiteral("⏳ 這一輪第 %1 台%2").arg(e.count + 1).arg(phase_words(e.phase));
    case SeriesStep::done:
        return QStringLiteral("✅ 這一輪第 %1 台完成，請換下一台").arg(e.count);
    case SeriesStep::held:
        return QStringLiteral("✅ 這一輪第 %1 台本來就是這個設定，不重寫，請換下一台").arg(e.count);
    case SeriesStep::failed:
        if (e.failure && e.failure->kind != FailKind::failed)
            return series_ended_text(&*e.failure, e.count);
        if (e.failure && e.failure->maybe_written())
            return series_failed_head(*e.failure) + QStringLiteral("：%1\n這台先放一邊，之後用「檢查這台」確認；接上下一台就會繼續。")
                                                        .arg(e.failure->message);
        return QStringLiteral("❌ 這台沒寫成：%1\n拔下這台，接上下一台（或重新接上這台）就會繼續。")
            .arg(e.failure ? e.failure->message : QString());
    case SeriesStep::gone:
        return QStringLiteral("模組已拔下");
    }
    return {};
}

QString series_failed_head(const Failure &failure)
{
    return failure.maybe_written() ? QStringLiteral("⚠ 這台可能已經寫入，但沒能確認") : QStringLiteral("❌ 這台沒寫成");
}

QString series_ended_text(const Failure *failure, int count)
{
    if (failure && failure->kind == FailKind::conflict)
        return QStringLiteral("⏹ 連續寫入已停止在這台（要先確認），這一輪完成 %1 台").arg(count);
    if (failure && failure->kind == FailKind::aborted)
        return QStringLiteral("⏹ 連續寫入已中斷，這一輪完成 %1 台").arg(count);
    return QStringLiteral("⏹ 連續寫入已結束，這一輪完成 %1 台").arg(count);
}

void SeriesAnswers::overwrite(const QString &port)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_overwrite.insert(port);
}

void SeriesAnswers::withdraw(const QString &port)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_overwrite.remove(port);
}

bool SeriesAnswers::take_overwrite(const QString &port)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_overwrite.remove(port);
}

FlowResult flow_write_series(const QString &port, const ModuleParams &params, const WriteOne &write_one,
                             const SeriesSink &sink, PortState &state, std::optional<int> count,
                             const Progress &progress, AbortEvent *abort, SeriesAnswers *answers)
{
    if (port.trimmed().isEmpty())
        throw FlowError(QStringLiteral("請先選擇 COM 埠"));

    // What ends the run (a question, an abort) propagates; the caller says that the run has ended
    // and what to do next, in its own words.
    return SeriesRun(port, params, write_one, sink, state, progress, abort, answers).go(count);
}

FlowResult bound::flow_write_series(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    if (!a.params)
        throw std::invalid_argument("flow_write_series needs the node's parameters");
    // The run and its writes share the port's state, one of their own when none is given.
    const std::shared_ptr<PortState> state = a.state ? a.state : std::make_shared<PortState>();
    const WriteOne one = [&](std::optional<Found> found, const Progress &module) {
        state->habits().forget(); // another module: its link knows it, or its scan learns it
        if (found)
            return tavimor::flow_write_found(std::move(found->link), found->readout, *a.params, module, abort,
                                             a.password, a.others, state.get(), found->confirmed, found->asked);
        // The module that was there at the start: a confirmation given for it holds.
        return tavimor::flow_write_node(a.port, *a.params, module, abort, a.password, a.keep_serial, a.others,
                                        a.force, a.warned, state.get());
    };
    return tavimor::flow_write_series(a.port, *a.params, one, a.on_series, *state, a.count, progress, abort,
                                      a.answers.get());
}

Flow flow_series()
{
    return {FlowKind::write, bound::flow_write_series};
}

} // namespace tavimor
