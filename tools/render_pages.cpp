// Renders every page of the wizard's window to PNG files for review:
//
//   render_pages [OUT_DIR]        (default: page-shots)
//
// Runs on the offscreen platform; install the CJK and emoji fonts (fonts-noto-cjk,
// fonts-noto-color-emoji) first or the texts show as boxes. The window keeps its default size of
// 920 × 700. Every page is shown idle; every page with an operation is shown again while the
// operation runs, once it has succeeded on a simulated module on COM3, and once it has failed on
// COM4, where nothing answers. A few extra pictures follow: the pages in a tall window, the
// relay page with two relays, and the confirmation box of the check page.

#include "app_start.h"
#include "clock.h"
#include "errors.h"
#include "logo_assets.h"
#include "main_window.h"
#include "page_baud.h"
#include "page_check.h"
#include "page_id.h"
#include "scenario_page.h"
#include "sim_module.h"
#include "theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <cstdio>
#include <functional>

using namespace tavimor;

namespace {

class Shots {
public:
    Shots(MainWindow &w, QDir dir) : m_w(w), m_dir(std::move(dir)) {}

    void save(const QString &name)
    {
        // A new text is measured, then its box, then the page: a few rounds of the event loop.
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        write(m_w.grab(), name);
    }
    // Lays out what is pending without delivering a finished flow's result, so that a running
    // operation can be caught.
    void save_running(const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        write(m_w.grab(), name);
    }
    void save_widget(QWidget &widget, const QString &name) { write(widget.grab(), name); }
    [[nodiscard]] bool good() const { return m_good; }

private:
    void write(const QPixmap &pm, const QString &name)
    {
        const QString path = m_dir.filePath(QStringLiteral("%1-%2.png").arg(++m_n, 2, 10, QLatin1Char('0')).arg(name));
        if (!pm.save(path)) {
            std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(path));
            m_good = false;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }

    MainWindow &m_w;
    QDir m_dir;
    int m_n = 0;
    bool m_good = true;
};

// Waits for the running flow, if any, to end and deliver its result.
void settle(MainWindow &w)
{
    QElapsedTimer t;
    t.start();
    while ((w.busy() || (w.runner() && w.runner()->isRunning())) && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

template <class Page>
Page *page_of(MainWindow &w, const QString &key)
{
    return qobject_cast<Page *>(w.page_area(key)->widget());
}

// The main action of each page that has one.
std::function<void()> main_action(MainWindow &w, const QString &key, int row)
{
    if (auto *s = page_of<ScenarioPage>(w, key)) {
        return [s, row] {
            if (s->rows && row < int(s->rows->size()))
                (*s->rows)[size_t(row)].second->btn->click();
        };
    }
    if (auto *p = page_of<PageID>(w, key))
        return [p] { p->btn_pair->click(); };
    if (auto *p = page_of<PageBaud>(w, key))
        return [p] { p->btn_set->click(); };
    if (auto *p = page_of<PageCheck>(w, key))
        return [p] { p->btn_read->click(); };
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_qt_translation(app);
    apply_light_theme(app);
    app.setWindowIcon(company_icon());

    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("page-shots"));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "render_pages: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    // A module that answers at once on COM3, with replies timed on a clock that only moves when
    // the link waits. COM4 has nothing behind it.
    ModuleParams a = DEFAULTS();
    a.rfrq = 923;
    a.usad = 1;
    a.addr = QStringLiteral("0005");
    a.ntid = QStringLiteral("05");
    a.band = 9;
    sim::SimModule module(a, 9600);
    VirtualClock clock;
    set_link_clock(&clock);
    sim::FactoryGuard guard({{QStringLiteral("COM3"), &module}}, clock);

    MainWindow w([] { return QStringList{QStringLiteral("COM3"), QStringLiteral("COM4")}; });
    w.show();
    QComboBox *ports = w.port_selector();
    Shots shots(w, dir);

    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        ports->setCurrentText(QStringLiteral("COM3"));
        shots.save(key + QStringLiteral("-idle"));
        const auto act = main_action(w, key, 0);
        if (!act)
            continue; // home and help run no operation

        act();
        shots.save_running(key + QStringLiteral("-running"));
        settle(w);
        shots.save(key + QStringLiteral("-done"));

        ports->setCurrentText(QStringLiteral("COM4"));
        main_action(w, key, 1)();
        settle(w);
        shots.save(key + QStringLiteral("-failed"));
        ports->setCurrentText(QStringLiteral("COM3"));
    }

    // The pairing-code page with a read-out beside its read button.
    if (auto *id = page_of<PageID>(w, QStringLiteral("id"))) {
        w.go_to(QStringLiteral("id"));
        id->btn_read->click();
        settle(w);
        shots.save(QStringLiteral("id-read"));
    }

    // The relay page with two relays.
    if (auto *relay = page_of<ScenarioPage>(w, QStringLiteral("relay")); relay && relay->rad_l2) {
        w.go_to(QStringLiteral("relay"));
        relay->rad_l2->setChecked(true);
        w.page_area(QStringLiteral("relay"))->ensureVisible(0, 0);
        shots.save(QStringLiteral("relay-two-relays"));
    }

    // The home page comes back at its top after it was scrolled.
    w.resize(920, 480);
    w.go_to(QStringLiteral("home"));
    QApplication::processEvents();
    w.page_area(QStringLiteral("home"))->ensureVisible(0, 2000);
    w.go_to(QStringLiteral("help"));
    w.go_to(QStringLiteral("home"));
    shots.save(QStringLiteral("home-back-low-window"));

    // Everything below the fold, in a tall window.
    w.resize(920, 1200);
    for (const QString &key : w.page_keys()) {
        w.go_to(key);
        shots.save(key + QStringLiteral("-tall"));
    }
    w.resize(920, 700);

    // The check page's confirmation box, in Qt's own words for its buttons.
    QMessageBox ask(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("確定把接著的這台恢復預設值？\n所有設定會清掉並設成：台灣 920 MHz、鮑率 9600/8N1。"),
                    QMessageBox::Yes | QMessageBox::No);
    ask.show();
    QApplication::processEvents();
    shots.save_widget(ask, QStringLiteral("check-confirm"));
    ask.hide();

    set_link_clock(nullptr);
    return shots.good() ? 0 : 1;
}
