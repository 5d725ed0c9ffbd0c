#pragma once

// A stand-in for the main window, so that one page can be tested alone. Flows run synchronously
// on the test's thread (with the simulator on a virtual clock they take milliseconds), unless
// `hold` is set: then the call is kept in `pending` until the test finishes it with complete().
// With `refuse` set it refuses every flow as the window would for that reason: nothing runs and
// no callback is called.

#include "abort_event.h"
#include "errors.h"
#include "link_test.h"
#include "page_services.h"
#include "page_kit.h"
#include "port_state.h"

#include <QLabel>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace tavimor::testing {

class FakeServices : public PageServices {
public:
    struct Call {
        Flow flow;
        FlowArgs args;
        OnOk on_ok;
        OnFail on_fail;
    };

    // The window's words for each refusal, as the log shows them.
    static QString refusal_text(FlowRefusal why)
    {
        switch (why) {
        case FlowRefusal::busy: return QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」");
        case FlowRefusal::lanes: return QStringLiteral("多個轉接器正在同時連續寫入");
        case FlowRefusal::port_taken: return QStringLiteral("SIM1 已經在連續寫入中");
        case FlowRefusal::closing: return QStringLiteral("視窗正在關閉");
        }
        return {};
    }

    QString port = QStringLiteral("SIM1"); // empty: no port selected
    bool hold = false;
    std::optional<FlowRefusal> refuse;
    int refusals = 0; // run_flow and run_lanes calls refused
    std::optional<Call> pending;
    QList<FlowArgs> calls;  // every accepted run_flow, with the port filled in
    QList<FlowKind> kinds;  // the kind each of them named
    QStringList progress;   // progress lines of every flow run
    QList<FlowPhase> phases; // phases every flow run reported, in order
    QStringList visited;    // go_to / go_home keys
    int no_port_refusals = 0;
    AbortEvent abort;
    int abort_requests = 0;
    // Sees every step of continuous writing after the page has (plays the installer in tests).
    std::function<void(const SeriesEvent &)> series_hook;

    QStringList logged; // lines a page logged itself, as "<level> <text>"
    QList<PortInfo> listed; // the ports the window lists

    QList<PortInfo> listed_ports() const override { return listed; }

    bool refuse_link_test = false; // run_link_test refused, as while another flow runs
    QList<QStringList> link_tests; // every link test started, its ports

    // Runs the link test at once on the test's thread, each port with its state.
    FlowStart run_link_test(const QStringList &ports, const QString &kind, LinkTestEnd on_end,
                            OnStart on_start = {}) override
    {
        if (refuse_link_test)
            return {FlowRefusal::busy, QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」")};
        link_tests << ports;
        if (on_start)
            on_start();
        abort.clear();
        std::vector<LinkPort> link_ports;
        for (const QString &p : ports)
            link_ports.push_back({p, m_ports->of(p).get()});
        try {
            const LinkTestResult r =
                flow_link_test(link_ports, LINK_FRAMES, kind, [this](const QString &line) { progress << line; }, &abort);
            on_end(&r, nullptr);
        } catch (...) {
            const Failure f = failure_of(std::current_exception());
            on_end(nullptr, &f);
        }
        return {};
    }

    // From now on the flows reach their ports through `access` (the platform's until a test gives
    // its simulated ports), every port with a fresh state.
    void reach(LinkAccess access) { m_ports = std::make_unique<PortStates>(std::move(access)); }
    // One state per port, as the window's runner keeps them.
    [[nodiscard]] PortStates &ports() { return *m_ports; }

    void go_to(const QString &key) override { visited << key; }
    void log(const QString &msg, LogLevel level) override
    {
        const char *name = level == LogLevel::ok ? "ok" : level == LogLevel::warn ? "warn" : level == LogLevel::err ? "err" : "info";
        logged << QLatin1String(name) + QLatin1Char(' ') + msg;
    }
    void request_abort() override
    {
        ++abort_requests;
        abort.set();
    }
    QString selected_port() const override { return port; }
    void go_home() override { visited << QStringLiteral("home"); }

    bool require_port(QLabel *banner) override
    {
        if (!port.isEmpty())
            return true;
        ++no_port_refusals;
        if (banner)
            set_banner(banner, QStringLiteral("❌ ") + NO_PORT_MSG, false);
        return false;
    }

    FlowStart run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok, OnFail on_fail, OnStart on_start) override
    {
        if (refuse)
            return refused();
        FlowArgs a = args;
        a.port = port;
        a.state = m_ports->of(port);
        calls << a;
        if (a.on_series && series_hook)
            a.on_series = [page = a.on_series, hook = series_hook](const SeriesEvent &e) {
                page(e);
                hook(e);
            };
        kinds << flow.kind;
        Call call{flow, a, std::move(on_ok), std::move(on_fail)};
        if (on_start)
            on_start();
        if (hold) {
            pending = std::move(call);
            return {};
        }
        finish(call);
        return {};
    }

    FlowStart run_lanes(const Flow &, const FlowArgs &, const QStringList &, LaneStep, LaneEnd) override
    {
        if (refuse)
            return refused();
        return PageServices::run_lanes({}, {}, {}, {}, {}); // this stand-in runs no lanes
    }

    // Runs the held call now.
    void complete()
    {
        if (!pending)
            return;
        Call call = std::move(*pending);
        pending.reset();
        finish(call);
    }

    // The held call's flow reports that it has reached phase `p`, as the runner would hand it over.
    void phase_pending(FlowPhase p)
    {
        if (pending && pending->args.on_phase)
            pending->args.on_phase(p);
    }

    // Fails the held call without running it, as the flow would have thrown `failure`.
    void fail_pending(const FlowFailure &failure)
    {
        if (!pending)
            return;
        Call call = std::move(*pending);
        pending.reset();
        if (call.on_fail)
            call.on_fail(failure.failure());
    }

    static inline const QString NO_PORT_MSG = QStringLiteral(
        "沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");

private:
    FlowStart refused()
    {
        ++refusals;
        const QString why = refusal_text(*refuse);
        log(why, LogLevel::warn);
        return {*refuse, why};
    }

    std::unique_ptr<PortStates> m_ports = std::make_unique<PortStates>();

    void finish(Call &call)
    {
        abort.clear();
        Failure failure;
        std::optional<FlowResult> result;
        try {
            const Progress report([this](const QString &line) { progress << line; },
                                  [this, on_phase = call.args.on_phase](FlowPhase p) {
                                      phases << p;
                                      if (on_phase)
                                          on_phase(p);
                                  });
            result = call.flow.fn(call.args, report, &abort);
        } catch (...) {
            failure = failure_of(std::current_exception());
        }
        if (result) {
            if (call.on_ok)
                call.on_ok(*result);
        } else if (call.on_fail) {
            call.on_fail(failure);
        }
    }
};

} // namespace tavimor::testing
