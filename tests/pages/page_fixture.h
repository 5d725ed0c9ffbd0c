#pragma once

// The set-up shared by the single-page suites: one page of type `Page` against a fake window, with
// one simulated module on port SIM1 on a virtual clock. A suite mixes it in and calls
// `set_up_page()` from its init() and `tear_down_page()` from its cleanup().

#include "clock.h"
#include "fake_services.h"
#include "module_fixture.h"
#include "module_params.h"
#include "sim_module.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QString>
#include <QTime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace tavimor::testing {

// Banner colours: red for a failure, green for a success, orange while an operation runs.
inline const QString RED = QStringLiteral("#c01818");
inline const QString GREEN = QStringLiteral("#0a8f08");
inline const QString ORANGE = QStringLiteral("#b06000");

// An int column's stand-in for "absent" in the data tables, and its reading.
constexpr int ABSENT = std::numeric_limits<int>::min();

inline std::optional<int> opt(int v)
{
    return v == ABSENT ? std::nullopt : std::optional<int>(v);
}

// A read-out's line "HH:MM:SS 從 PORT 讀出" naming `port`, with a time within a few seconds of now.
inline bool fresh_stamp(const QString &text, const QString &port)
{
    static const QRegularExpression re(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d) 從 (\\S+) 讀出$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || m.captured(2) != port)
        return false;
    const QTime t = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss"));
    return t.isValid() && qAbs(t.secsTo(QTime::currentTime())) <= 5;
}

// Module A of a one-to-one group: channel 1, pairing code 5, distance "std", address filtering on;
// encrypted when `uspw` is 1. The rest are the defaults.
inline ModuleParams node_a(int uspw = 0)
{
    ModuleParams p = DEFAULTS();
    p.tfrq = 920;
    p.rfrq = 923;
    p.usad = 1;
    p.uspw = uspw;
    p.addr = QStringLiteral("0005");
    p.ntid = QStringLiteral("05");
    return p;
}

template <class Page>
class PageFixture {
protected:
    VirtualClock m_clock;
    std::unique_ptr<sim::SimModule> m_mod;
    std::unique_ptr<sim::SimPorts> m_sims; // SIM1, on m_clock
    std::unique_ptr<FakeServices> m_fake;
    std::unique_ptr<Page> m_page;

    QLabel *banner() const { return m_page->banner; }
    bool banner_red() const { return banner()->styleSheet().contains(RED); }
    bool banner_green() const { return banner()->styleSheet().contains(GREEN); }
    bool banner_running() const { return banner()->styleSheet().contains(ORANGE); }

    // Puts a new module holding `params` at `bps` behind SIM1, in place of the one there.
    void attach(const ModuleParams &params, int bps)
    {
        auto next = std::make_unique<sim::SimModule>(params, bps);
        m_sims->put(QStringLiteral("SIM1"), next.get());
        m_mod = std::move(next);
    }

    // What happens after the page showed SIM1's module: "port X" selects port X; "fail" makes a
    // press of `read` find no module; "succeed" lets `swap` put another module in its place and
    // presses `read`.
    void happen(const QString &event, QAbstractButton *read, const std::function<void()> &swap)
    {
        if (event.startsWith(QStringLiteral("port "))) {
            m_page->port_changed(event.mid(5));
        } else if (event == QLatin1String("fail")) {
            m_fake->hold = true;
            read->click();
            m_fake->fail_pending(FlowError(NOT_FOUND));
            m_fake->hold = false;
        } else {
            swap();
            read->click();
        }
    }
    inline static const QString NOT_FOUND = QStringLiteral("找不到模組（各種鮑率都沒回應）。");

    // A module with the defaults at 9600 bps, a fresh fake window and page.
    void set_up_page()
    {
        m_sims = std::make_unique<sim::SimPorts>(std::map<QString, sim::SimModule *>{}, m_clock);
        attach(DEFAULTS(), 9600);
        m_fake = std::make_unique<FakeServices>();
        m_fake->reach(m_sims->access());
        m_page = std::make_unique<Page>(m_fake.get()); // owns its banner while no window takes it
    }

    void tear_down_page()
    {
        m_page.reset();
        m_fake.reset();
        m_sims.reset();
        m_mod.reset();
    }
};

} // namespace tavimor::testing
