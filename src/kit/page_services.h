#pragma once

#include "errors.h"
#include "flows.h"
#include "link_test.h"
#include "log_level.h"
#include "port_list.h"
#include "site_file.h"

#include <QString>
#include <functional>

class QLabel;

namespace tavimor {

class Journal;
class JournalWriter;

// What a page may ask of the main window. Pages know the window only through this interface,
// so a page can be tested alone and no page names another.
class PageServices {
public:
    using OnOk = std::function<void(const FlowResult &)>;
    using OnFail = std::function<void(const Failure &)>;

    virtual ~PageServices() = default;
    virtual void go_to(const QString &key) = 0; // "goto" is a C++ keyword
    virtual void go_home() = 0;
    // True when a port is selected; otherwise logs the no-port message and shows it in `banner`.
    virtual bool require_port(QLabel *banner = nullptr) = 0;
    // The port a flow started now would run on; empty when none is selected.
    [[nodiscard]] virtual QString selected_port() const = 0;
    // Runs `flow` on the worker thread with the selected port added to `args`; later calls exactly
    // one callback on the GUI thread (neither, when refused because a flow still runs).
    virtual void run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok = {}, OnFail on_fail = {}) = 0;
    // Every port the window lists now (USB adapters first).
    [[nodiscard]] virtual QList<PortInfo> listed_ports() const { return {}; }
    // Continuous writing on several adapters at once: one run of `flow` with `args` per port of
    // `ports`, each with its own port state; `on_step` hears each run's steps with its port and
    // `on_end` each run's end, on the GUI thread. False when refused (a port already runs, or a
    // single flow does): nothing started then. A window that cannot run lanes refuses.
    using LaneStep = std::function<void(const QString &port, const SeriesEvent &e)>;
    using LaneEnd = std::function<void(const QString &port, const FlowResult *result, const Failure *failure)>;
    virtual bool run_lanes(const Flow &flow, const FlowArgs &args, const QStringList &ports, LaneStep on_step,
                           LaneEnd on_end)
    {
        (void)flow, (void)args, (void)ports, (void)on_step, (void)on_end;
        return false;
    }
    // The link test on `ports` (link_test.h), `kind` the page asking, which only names roles: run
    // as a flow is (its lines in the log, "中斷" stops it, the pages held meanwhile), one record
    // per pair it tested. `on_end` hears, on the GUI thread, what it found, or why it could not
    // read the modules. False when refused (another flow or lanes run): nothing started then.
    using LinkTestEnd = std::function<void(const LinkTestResult *result, const Failure *failure)>;
    virtual bool run_link_test(const QStringList &ports, const QString &kind, LinkTestEnd on_end)
    {
        (void)ports, (void)kind, (void)on_end;
        return false;
    }
    // As the "中斷" button: the running flow stops at its next poll (every lane's too).
    virtual void request_abort() {}
    // One line in the window's message log.
    virtual void log(const QString &msg, LogLevel level) = 0;
    // The installation journal, for reading; none when nothing is kept or nothing is there yet.
    [[nodiscard]] virtual Journal *journal() const { return nullptr; }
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
