#include "demo_rig.h"

#include "app_start.h"
#include "journal.h"
#include "main_window.h"
#include "plans.h"
#include "port_bar.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tavimor::demo {

namespace {

ModuleParams factory_at_19200()
{
    ModuleParams p = DEFAULTS();
    p.buad = 4;
    return p;
}

sim::SimModule &realistic(sim::SimModule &m)
{
    m.behaviour().reply_latency = REPLY_LATENCY;
    m.behaviour().byte_time = true;
    return m;
}

} // namespace

DemoRig::DemoRig(Clock &clock)
    : m_air(clock), sim1(factory_at_19200(), 19200),
      sim2(plan_p2p(1, 3, QStringLiteral("std")).at(1).params, 9600), sim3(DEFAULTS(), 9600), sim4(DEFAULTS(), 9600),
      m_ports({{QStringLiteral("SIM1"), &realistic(sim1)},
               {QStringLiteral("SIM2"), &realistic(sim2)},
               {QStringLiteral("SIM3"), &realistic(sim3)},
               {QStringLiteral("SIM4"), &realistic(sim4)}},
              clock)
{
    for (sim::SimModule *m : {&sim1, &sim2, &sim3, &sim4})
        m_air.join(*m);
}

void DemoRig::swap_all(std::function<void()> put_in)
{
    for (sim::SimModule *m : {&sim1, &sim2, &sim3, &sim4})
        m->take_away();
    QTimer::singleShot(SWAP_SILENCE_MS, &m_pending, [this, put_in] {
        for (sim::SimModule *m : {&sim1, &sim2, &sim3, &sim4})
            m->put_in(DEFAULTS(), 9600);
        if (put_in)
            put_in();
    });
}

sim::SimModule *DemoRig::module_on(const QString &port)
{
    const QStringList names = ports();
    sim::SimModule *modules[] = {&sim1, &sim2, &sim3, &sim4};
    const auto at = names.indexOf(port);
    return at < 0 ? nullptr : modules[at];
}

bool DemoRig::swap_next(const QString &port, std::function<void(int rate)> put_in)
{
    sim::SimModule *module = module_on(port);
    if (!module)
        return false;
    module->take_away();
    const int rate = SWAP_RATES[m_swaps % std::size(SWAP_RATES)];
    ++m_swaps;
    ModuleParams fresh = DEFAULTS();
    fresh.buad = baud_code(rate);
    QTimer::singleShot(SWAP_SILENCE_MS, &m_pending, [module, fresh, rate, put_in] {
        module->put_in(fresh, rate);
        if (put_in)
            put_in(rate);
    });
    return true;
}

namespace {

// A small demo button in the window's footer: a row of its own under the window would take the
// height every page needs at 920 × 640.
QPushButton *footer_button(MainWindow &window, const QString &text, const QString &name, const QString &tip)
{
    auto *btn = new QPushButton(text, &window);
    btn->setObjectName(name);
    btn->setToolTip(tip);
    btn->setProperty("compact", true);
    window.add_to_footer(btn);
    return btn;
}

} // namespace

QString swap_label(const QString &port)
{
    return port.isEmpty() ? QStringLiteral("模擬換下一台") : QStringLiteral("模擬換下一台（%1）").arg(port);
}

QPushButton *add_swap_button(MainWindow &window, DemoRig &rig)
{
    QPushButton *btn = footer_button(window, QString(), QStringLiteral("demo_swap"), QString());
    // The button follows the port selected in the window: it swaps that port's module.
    const auto follow = [btn, &rig](const QString &port) {
        const bool ours = rig.module_on(port) != nullptr;
        btn->setText(swap_label(ours ? port : QString()));
        btn->setEnabled(ours);
        btn->setToolTip(ours ? QStringLiteral("示範用：把 %1 上的模組拔下，%2 秒後接上另一台出廠設定的模組（鮑率不一定一樣）。"
                                              "配合一對多頁接收台的「連續寫入」試試看。")
                                   .arg(port)
                                   .arg(SWAP_SILENCE_MS / 1000)
                             : QStringLiteral("示範用：先在上方選一個 SIM 連接埠"));
    };
    follow(window.selected_port());
    QObject::connect(window.port_bar(), &PortBar::port_changed, btn, follow);
    QObject::connect(btn, &QPushButton::clicked, btn, [&rig, &window] {
        const QString port = window.selected_port();
        // The window may be gone by the time the next module goes in.
        const bool swapped = rig.swap_next(port, [log = QPointer<MainWindow>(&window), port](int rate) {
            if (log)
                log->log(QStringLiteral("（示範）%1 已接上下一台模組（出廠設定，%2 bps）").arg(port).arg(rate));
        });
        if (swapped)
            window.log(QStringLiteral("（示範）%1 的模組已拔下，%2 秒後換上下一台").arg(port).arg(SWAP_SILENCE_MS / 1000));
    });
    return btn;
}

QPushButton *add_swap_all_button(MainWindow &window, DemoRig &rig)
{
    QPushButton *btn = footer_button(window, QStringLiteral("模擬全部換下一台"), QStringLiteral("demo_swap_all"),
                                     QStringLiteral("示範用：把 SIM1～SIM4 上的模組全部拔下，%1 秒後每個都接上另一台出廠設定的模組。"
                                                    "配合一對多頁的「多個轉接器同時連續寫入」試試看。")
                                         .arg(SWAP_SILENCE_MS / 1000));
    QObject::connect(btn, &QPushButton::clicked, btn, [&rig, &window] {
        rig.swap_all([log = QPointer<MainWindow>(&window)] {
            if (log)
                log->log(QStringLiteral("（示範）SIM1～SIM4 都已接上下一台模組（出廠設定，9600 bps）"));
        });
        window.log(QStringLiteral("（示範）SIM1～SIM4 的模組都已拔下，%1 秒後換上下一台").arg(SWAP_SILENCE_MS / 1000));
    });
    return btn;
}

std::unique_ptr<MainWindow> start_demo_window(QApplication &app, const DemoRig &rig)
{
    auto window = start_wizard(app, &DemoRig::ports, TITLE_SUFFIX, rig.access());
    window->set_journal(Journal::open_in_memory());
    return window;
}

} // namespace tavimor::demo
