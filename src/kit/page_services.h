#pragma once

#include "errors.h"
#include "flows.h"
#include "link_test.h"
#include "log_level.h"
#include "port_list.h"
#include "site_file.h"

#include <QString>
#include <functional>
#include <optional>

class QLabel;

namespace tavimor {

class JournalWriter;
class Runner;

// Why the window did not start a flow.
enum class FlowRefusal {
    busy,       // another flow still runs
    lanes,      // continuous writing on several adapters runs: single flows wait for every lane
    port_taken, // a lane already runs on that port
    closing,    // the window is closing
};

// What run_flow and run_lanes give back: started, or refused, with the reason and the line the
// log showed for it. A page changes nothing it shows for a refused press.
struct FlowStart {
    std::optional<FlowRefusal> refused;
    QString why; // empty when started

    explicit operator bool() const { return !refused; }
};

// What a page may ask of the main window. Pages know the window only through this interface,
// so a page can be tested alone and no page names another.
class PageServices {
public:
    using OnOk = std::function<void(const FlowResult &)>;
    using OnFail = std::function<void(const Failure &)>;
    using OnStart = std::function<void()>;

    virtual ~PageServices() = default;
    virtual void go_to(const QString &key) = 0; // "goto" is a C++ keyword
    virtual void go_home() = 0;
    // True when a port is selected; otherwise logs the no-port message and shows it in `banner`.
    virtual bool require_port(QLabel *banner = nullptr) = 0;
    // The port a flow started now would run on; empty when none is selected.
    [[nodiscard]] virtual QString selected_port() const = 0;
    // Runs `flow` on a worker thread with the selected port added to `args`, or refuses (a flow
    // still runs, lanes run, the window closes) and says why in the log; the refusal comes back.
    // Once started, `on_start` is called at once, before run_flow returns and before either of
    // the others: whatever the page shows of a running flow (its row, its banner) it shows there,
    // so that a refused press changes nothing. Later exactly one of `on_ok` and `on_fail` is
    // called on the GUI thread; none of the three for a refused flow.
    virtual FlowStart run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok = {}, OnFail on_fail = {},
                               OnStart on_start = {}) = 0;
    // Every port the window lists now (USB adapters first).
    [[nodiscard]] virtual QList<PortInfo> listed_ports() const { return {}; }
    // Continuous writing on several adapters at once: one run of `flow` with `args` per port of
    // `ports`, each with its own port state; `on_step` hears each run's steps with its port and
    // `on_end` each run's end, on the GUI thread, never before run_lanes has returned. Refused
    // (a port already runs, or a single flow does, or the window closes): nothing started then.
    // A window that cannot run lanes refuses as busy.
    using LaneStep = std::function<void(const QString &port, const SeriesEvent &e)>;
    using LaneEnd = std::function<void(const QString &port, const FlowResult *result, const Failure *failure)>;
    virtual FlowStart run_lanes(const Flow &flow, const FlowArgs &args, const QStringList &ports, LaneStep on_step,
                                LaneEnd on_end)
    {
        (void)flow, (void)args, (void)ports, (void)on_step, (void)on_end;
        return {FlowRefusal::busy, {}};
    }
    // The link test on `ports` (link_test.h), `kind` the page asking, which only names roles: run
    // as a flow is (its lines in the log, "中斷" stops it, the pages held meanwhile), one record
    // per pair it tested; refused as run_flow is, and `on_start` called as there. `on_end` hears,
    // on the GUI thread, what it found, or why it could not read the modules.
    using LinkTestEnd = std::function<void(const LinkTestResult *result, const Failure *failure)>;
    virtual FlowStart run_link_test(const QStringList &ports, const QString &kind, LinkTestEnd on_end,
                                    OnStart on_start = {})
    {
        (void)ports, (void)kind, (void)on_end, (void)on_start;
        return {FlowRefusal::busy, {}};
    }
    // The window's runner of background work (reading the journal, sending to the company's
    // server), which closes with the window; none in a window that has none.
    [[nodiscard]] virtual Runner *background() const { return nullptr; }
    // As the "中斷" button: the running flow stops at its next poll (every lane's too).
    virtual void request_abort() {}
    // One line in the window's message log.
    virtual void log(const QString &msg, LogLevel level) = 0;
    // What keeps every ended flow's record and the site: never waits.
    [[nodiscard]] virtual JournalWriter *journal_writer() const { return nullptr; }
    // A site file was opened: the record page's site becomes the file's, and the scenario page
    // of the chosen group shows that group's options and comes to the front.
    virtual void open_site(const OpenedSite &site) { Q_UNUSED(site); }
    // A scenario page saved its options as a group of the site file `site` (as it now is on
    // disk): that file is the window's site file from now on, and every page showing a group of
    // it keeps the file as saved.
    virtual void site_saved(const OpenedSite &site) { Q_UNUSED(site); }
    // The site file last opened or saved, or none.
    [[nodiscard]] virtual const OpenedSite *opened_site() const { return nullptr; }
};

} // namespace tavimor
