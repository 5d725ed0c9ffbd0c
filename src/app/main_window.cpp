#include "main_window.h"

#include "banner_band.h"
#include "build_mark.h"
#include "journal.h"
#include "journal_alarm.h"
#include "journal_writer.h"
#include "logo_assets.h"
#include "page_baud.h"
#include "page_check.h"
#include "page_help.h"
#include "page_home.h"
#include "page_id.h"
#include "page_journal.h"
#include "page_kit.h"
#include "scenario_pages.h"
#include "version.h"

#include "build_settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tavimor {

namespace {

template <class Page>
WizardPage *make_page(PageServices *main)
{
    return new Page(main);
}

struct PageRow {
    const char *key;
    WizardPage *(*make)(PageServices *);
};

// The only place where the window names page classes: one page per row, in the stack's order.
const PageRow PAGE_TABLE[] = {
    {"home", make_page<PageHome>},   {"p2p", make_page<PageP2P>},   {"p2mp", make_page<PageP2MP>},
    {"relay", make_page<PageRelay>}, {"id", make_page<PageID>},     {"baud", make_page<PageBaud>},
    {"check", make_page<PageCheck>}, {"help", make_page<PageHelp>},     {"journal", make_page<PageJournal>},
};

} // namespace

QSize initial_window_size(const QSize &available)
{
    if (available.isEmpty())
        return WINDOW_SIZE;
    const QSize room(available.width() - WINDOW_FRAME_ALLOWANCE / 2, available.height() - WINDOW_FRAME_ALLOWANCE);
    return WINDOW_SIZE.boundedTo(room);
}

const QString &MainWindow::NO_PORT_MSG = PortBar::NO_PORT_MSG;

MainWindow::MainWindow(PortLister lister, LinkAccess access, QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1  v%2%3").arg(QLatin1String(APP_TITLE), QLatin1String(APP_VERSION), settings_mark()));
    const QScreen *shown_on = screen();
    resize(initial_window_size(shown_on ? shown_on->availableGeometry().size() : QSize()));

    auto *central = new QWidget(this);
    auto *lay = new QVBoxLayout(central);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(4);
    setCentralWidget(central);

    m_runner = new FlowRunner(std::move(access), this);
    m_bar = new PortBar(std::move(lister), central);
    lay->addWidget(m_bar);
    m_journal_alarm = new JournalAlarm(central);
    lay->addWidget(m_journal_alarm);

    m_stack = new QStackedWidget(central);
    lay->addWidget(m_stack, 1);
    // A page, and the scroll area that holds it in the stack, are built when the page is first
    // opened; the home page at once.
    for (const PageRow &row : PAGE_TABLE) {
        const QString key = QString::fromLatin1(row.key);
        m_pages.insert(key, nullptr);
        m_page_order << key;
    }

    // The banners leave their pages, so that a banner never scrolls away with its page.
    m_band = new BannerBand(central);
    m_band->setVisible(false); // the home page, current at start, has no banner
    m_band->set_room([this] { return banner_room(); });
    lay->addWidget(m_band);

    ensurePolished();
    build_page(QStringLiteral("home"));

    m_log = new MessageLog(central);
    lay->addWidget(m_log);

    build_footer(lay);

    connect(m_bar, &PortBar::port_changed, this, &MainWindow::tell_pages_port);
    connect(m_bar, &PortBar::abort_requested, m_runner, &FlowRunner::abort);
    connect(m_runner, &FlowRunner::line, m_log, &MessageLog::add);
    connect(m_runner, &FlowRunner::held, this, &MainWindow::show_held);
    connect(m_runner, &FlowRunner::module_changed, this, &MainWindow::tell_pages_change);
    m_bar->start(this);
    log(QStringLiteral("就緒。選好 COM 埠，挑一個情境開始。"));
}

MainWindow::MainWindow(PortNameLister names, LinkAccess access, QWidget *parent)
    : MainWindow(names ? PortLister([names] { return ports_named(names()); }) : PortLister(), std::move(access), parent)
{
}

MainWindow::~MainWindow()
{
    // The bar may still tell of a port while the window's widgets are destroyed, after this.
    m_bar->disconnect(this);
    // A window destroyed without being closed must not destroy a running flow either.
    m_runner->release();
}

void MainWindow::build_footer(QLayout *into)
{
    auto *foot = new QWidget;
    m_footer = foot;
    auto *row = new QHBoxLayout(foot);
    m_footer_row = row;
    row->setContentsMargins(4, 0, 4, 0);

    auto *caption = new QLabel(QStringLiteral("Tavimor\u3000v%1%2").arg(QLatin1String(APP_VERSION), settings_mark()));
    caption->setStyleSheet(QStringLiteral("color:#9a9a9a;font-size:11px;"));
    row->addWidget(caption);
    row->addStretch(1);

    auto *logo = new QLabel;
    logo->setPixmap(company_logo(24));
    row->addWidget(logo);

    const QString url = QString::fromLatin1(build::COMPANY_URL);
    auto *link = new QLabel(
        QStringLiteral("<a href=\"https://%1\" style=\"color:#888;text-decoration:none\">%1</a>").arg(url));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setStyleSheet(QStringLiteral("font-size:11px;"));
    row->addWidget(link);
    into->addWidget(foot);
}

void MainWindow::add_to_footer(QWidget *w)
{
    // After the caption and the widgets added before, left of the logo: in the order Tab visits them.
    m_footer_row->insertWidget(1 + m_footer_added++, w);
}

void MainWindow::build_page(const QString &key)
{
    if (!m_pages.contains(key) || m_pages.value(key))
        return;
    const auto row = std::find_if(std::begin(PAGE_TABLE), std::end(PAGE_TABLE),
                                  [&key](const PageRow &r) { return key == QLatin1String(r.key); });
    auto *area = new QScrollArea;
    area->setObjectName(key);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The stack keeps the built pages in the order of the page table.
    int place = 0;
    for (const QString &other : std::as_const(m_page_order)) {
        if (other == key)
            break;
        place += m_pages.value(other) ? 1 : 0;
    }
    m_stack->insertWidget(place, area);
    m_pages.insert(key, area);
    WizardPage *page = row->make(this);
    // A scroll area measures its page as soon as it receives it, and with the application style
    // sheet every move of a styled widget tree restyles all of it. So the page first joins the
    // window in its final place and is styled there top-down, as showing the window would do, and
    // only then handed to its scroll area: it is styled and measured once, with its final fonts,
    // instead of being measured unstyled, moved, restyled and measured again.
    page->setParent(area->viewport());
    area->ensurePolished();
    page->ensurePolished();
    area->setWidget(page);
    page->installEventFilter(this); // its content's height decides the banner's room

    if (!m_runner->lane_ports().isEmpty())
        page->hold_presses(LANES_HOLD);
    if (page->banner)
        m_band->add(page->banner);
    m_banner_of.insert(key, page->banner ? page->banner.data() : m_band->blank());
}

int MainWindow::banner_room() const
{
    // The stack and the band share what the window's fixed parts leave; the page asks for its
    // content's height at the width it has.
    QLayout *lay = centralWidget()->layout();
    const QMargins margins = lay->contentsMargins();
    int shared = centralWidget()->height() - margins.top() - margins.bottom();
    int gaps = 1; // between the stack and the band
    for (int i = 0; i < lay->count(); ++i) {
        QLayoutItem *item = lay->itemAt(i);
        const QWidget *w = item->widget();
        if (!w || w == m_stack || w == m_band || w->isHidden())
            continue;
        // What the part asks for, not its present height, which the layout pass that asks this
        // may be about to change (the log opened or folded).
        shared -= item->sizeHint().height();
        ++gaps;
    }
    shared -= lay->spacing() * gaps;
    const auto *area = qobject_cast<const QScrollArea *>(m_stack->currentWidget());
    const QWidget *page = area ? area->widget() : nullptr;
    if (!page)
        return 0;
    const int width = area->viewport()->width();
    const int needed = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    return shared - needed;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The current page grew or shrank (step 1 opened or folded, the detail table ticked): the
    // banner's room changed with it.
    if (event->type() == QEvent::LayoutRequest && m_stack->currentWidget()
        && static_cast<QScrollArea *>(m_stack->currentWidget())->widget() == watched)
        m_band->updateGeometry();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_band->updateGeometry(); // the room it may take has changed with the window
}

QScrollArea *MainWindow::page_area(const QString &key)
{
    build_page(key);
    return m_pages.value(key);
}

QLabel *MainWindow::banner_of(const QString &key)
{
    build_page(key);
    return m_banner_of.value(key);
}

QString MainWindow::current_page() const
{
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        if (it.value() && it.value() == m_stack->currentWidget())
            return it.key();
    }
    return {};
}

void MainWindow::go_to(const QString &key)
{
    if (!m_pages.contains(key))
        return;
    build_page(key);
    QScrollArea *area = m_pages.value(key);
    // A page opens at its top, its title and way back in view; the keyboard starts there.
    open_at_top(area);
    m_stack->setCurrentWidget(area);
    m_band->show_banner(m_banner_of.value(key));
    focus_page_start();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_focus_placed) {
        m_focus_placed = true;
        focus_page_start(); // the first card, not the port selector one could type into
    }
}

void MainWindow::focus_page_start()
{
    QWidget *page = m_stack->currentWidget() ? qobject_cast<QScrollArea *>(m_stack->currentWidget())->widget() : nullptr;
    if (QWidget *start = focus_start(page))
        start->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // Tab goes from the page's way back to the port (and the journal's alarm when it shows), then
    // through the page, then the log's button and the footer's (the demo's): every button of the
    // window, round again.
    auto *area = qobject_cast<QScrollArea *>(m_stack->currentWidget());
    QWidget *page = area ? area->widget() : nullptr;
    const QList<QWidget *> after = QList<QWidget *>{m_log->toggle()} + tab_chain(m_footer, {});
    if (!move_focus(tab_chain(page, tab_chain(m_bar, {}) + tab_chain(m_journal_alarm, {}), after), next, page))
        return QMainWindow::focusNextPrevChild(next);
    // Wherever the focus went on the page, it is in view, and stays there while the banner below
    // grows or shrinks.
    QWidget *focus = QApplication::focusWidget();
    if (page && focus && page->isAncestorOf(focus))
        keep_in_view(focus);
    return true;
}

void MainWindow::go_home()
{
    go_to(QStringLiteral("home"));
}

bool MainWindow::require_port(QLabel *banner)
{
    const std::optional<QString> problem = m_bar->port_problem();
    if (!problem)
        return true;
    log(*problem, LogLevel::warn);
    if (banner)
        set_banner(banner, QStringLiteral("❌ ") + *problem, false);
    return false;
}

QString MainWindow::selected_port() const
{
    return m_bar->selected_port();
}

QStackedWidget *MainWindow::banner_band() const
{
    return m_band->stack();
}

FlowStart MainWindow::run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok, OnFail on_fail, OnStart on_start)
{
    // What the record of this flow needs from its start: the adapter may be gone by its end.
    // The selector already holds the port's details; enumerating the ports again here would cost
    // the GUI thread tens of milliseconds on Linux.
    const QString port = selected_port();
    AdapterInfo adapter;
    if (const std::optional<PortInfo> shown = m_bar->shown(port))
        adapter = {shown->description, shown->serial};
    return m_runner->run(flow, args, port, adapter, current_page(), std::move(on_ok), std::move(on_fail),
                         std::move(on_start));
}

QList<PortInfo> MainWindow::listed_ports() const
{
    return m_bar->shown_ports();
}

QList<std::pair<QString, AdapterInfo>> MainWindow::adapters_of(const QStringList &ports) const
{
    QList<std::pair<QString, AdapterInfo>> adapters;
    for (const QString &port : ports) {
        AdapterInfo adapter;
        if (const std::optional<PortInfo> shown = m_bar->shown(port))
            adapter = {shown->description, shown->serial};
        adapters.append({port, adapter});
    }
    return adapters;
}

FlowStart MainWindow::run_lanes(const Flow &flow, const FlowArgs &args, const QStringList &ports, LaneStep on_step,
                                LaneEnd on_end)
{
    return m_runner->run_lanes(flow, args, adapters_of(ports), current_page(), std::move(on_step), std::move(on_end));
}

FlowStart MainWindow::run_link_test(const QStringList &ports, const QString &kind, LinkTestEnd on_end, OnStart on_start)
{
    return m_runner->run_link_test(adapters_of(ports), kind, current_page(), std::move(on_end), std::move(on_start));
}

void MainWindow::show_held(const QString &port)
{
    // While lanes run the page stays usable: a lane's question is answered on it, and a lane
    // may be started again; every page's single presses are held until every lane has ended.
    const bool lanes = !m_runner->lane_ports().isEmpty();
    m_stack->setEnabled(port.isEmpty() || lanes);
    for (const auto &[key, page] : built_pages())
        page->hold_presses(lanes ? LANES_HOLD : QString());
    // A run on several ports leaves the selection where the installer put it: a page's question,
    // the module a page shows, the demo's swap button go by the selected port.
    const QString selected = m_bar->selected_port();
    m_bar->hold(port.isEmpty() || !m_runner->on_several_ports() || selected.isEmpty() ? port : selected);
}

void MainWindow::tell_pages_port(const QString &port)
{
    for (const auto &[key, page] : built_pages())
        page->port_changed(port);
}

// Every page learns which module changed, the page the flow ran from as such.
void MainWindow::tell_pages_change(const ModuleChange &change, const QString &from)
{
    for (const auto &[key, page] : built_pages())
        page->module_changed(change, key == from);
}

QList<std::pair<QString, WizardPage *>> MainWindow::built_pages() const
{
    QList<std::pair<QString, WizardPage *>> built;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (auto *page = it.value() ? qobject_cast<WizardPage *>(it.value()->widget()) : nullptr)
            built.append({it.key(), page});
    return built;
}

void MainWindow::set_journal(std::shared_ptr<JournalWriter> journal)
{
    if (JournalWriter *old = m_runner->journal())
        old->disconnect(this);
    m_journal_alarm->watch(journal.get());
    if (journal) {
        connect(journal.get(), &JournalWriter::notice, this, [this](const QString &line) { log(line, LogLevel::warn); });
        connect(journal.get(), &JournalWriter::caught_up, this,
                [this] { log(QStringLiteral("✅ 等待中的安裝紀錄已補寫進去。"), LogLevel::ok); });
    }
    m_runner->set_journal(std::move(journal));
}

void MainWindow::set_journal(std::shared_ptr<Journal> journal)
{
    set_journal(std::make_shared<JournalWriter>(std::move(journal)));
}

void MainWindow::open_journal(const QString &path)
{
    // The writing and the sending are works of the window's runner, closed with it.
    set_journal(std::make_shared<JournalWriter>(path, nullptr, &m_runner->background()));
}

void MainWindow::open_site(const OpenedSite &site)
{
    if (site.group < 0 || static_cast<size_t>(site.group) >= site.file.groups.size())
        return;
    m_site = site;
    if (JournalWriter *writer = journal_writer())
        writer->set_site(site.file.name);
    const QString key = site.file.groups[static_cast<size_t>(site.group)].options.scenario;
    build_page(key);
    for (const auto &[k, page] : built_pages())
        if (k == key)
            page->site_opened(site);
    go_to(key);
    log(QStringLiteral("已開啟案場檔 %1（案場「%2」）：%3")
            .arg(site.file_name(), site.file.name, site_group_line(site.file, site.group)));
}

void MainWindow::site_saved(const OpenedSite &site)
{
    // The record page's report tallies the groups of this file as saved; the records of a write
    // from it are kept on its site, as after opening it.
    m_site = site;
    if (JournalWriter *writer = journal_writer(); writer && writer->site() != site.file.name)
        writer->set_site(site.file.name);
    for (const auto &[key, page] : built_pages())
        page->site_saved(site);
}

Journal *MainWindow::journal() const
{
    JournalWriter *writer = m_runner->journal();
    return writer ? writer->reader() : nullptr;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The flows first, so that the records of those that end now reach the writer; then the
    // writer; then whatever background work is left.
    m_runner->release();
    if (JournalWriter *writer = m_runner->journal()) {
        writer->finish();
        m_journal_alarm->at_close(*writer);
    }
    m_runner->close();
    event->accept();
}

} // namespace tavimor
