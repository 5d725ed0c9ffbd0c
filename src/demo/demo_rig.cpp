#include "demo_rig.h"

#include "app_start.h"
#include "journal.h"
#include "main_window.h"
#include "plans.h"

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

void DemoRig::swap_next(std::function<void(int rate)> put_in)
{
    sim1.take_away();
    const int rate = SWAP_RATES[m_swaps % std::size(SWAP_RATES)];
    ++m_swaps;
    ModuleParams fresh = DEFAULTS();
    fresh.buad = baud_code(rate);
    QTimer::singleShot(SWAP_SILENCE_MS, &m_pending, [this, fresh, rate, put_in] {
        sim1.put_in(fresh, rate);
        if (put_in)
            put_in(rate);
    });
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

QPushButton *add_swap_button(MainWindow &window, DemoRig &rig)
{
    QPushButton *btn = footer_button(window, QStringLiteral("模擬換下一台"), QStringLiteral("demo_swap"),
                                     QStringLiteral("示範用：把 SIM1 上的模組拔下，%1 秒後接上另一台出廠設定的模組（鮑率不一定一樣）。"
                                                    "配合一對多頁接收台的「連續寫入」試試看。")
                                         .arg(SWAP_SILENCE_MS / 1000));
    QObject::connect(btn, &QPushButton::clicked, btn, [&rig, &window] {
        // The window may be gone by the time the next module goes in.
        rig.swap_next([log = QPointer<MainWindow>(&window)](int rate) {
            if (log)
                log->log(QStringLiteral("（示範）SIM1 已接上下一台模組（出廠設定，%1 bps）").arg(rate));
        });
        window.log(QStringLiteral("（示範）SIM1 的模組已拔下，%1 秒後換上下一台").arg(SWAP_SILENCE_MS / 1000));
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
