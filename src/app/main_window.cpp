#include "main_window.h"

#include "after_first_paint.h"
#include "build_mark.h"
#include "errors.h"
#include "flow_thread.h"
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
#include "serial_port.h"
#include "version.h"

#include "build_settings.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#ifndef _WIN32
#include <dirent.h>
#endif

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

const char *level_colour(const QString &level)
{
    if (level == QLatin1String("ok"))
        return "#0a8f08";
    if (level == QLatin1String("warn"))
        return "#b06000";
    if (level == QLatin1String("err"))
        return "#c01818";
    return "#333";
}

QString tip_of(const QComboBox *cmb, int index)
{
    return cmb->itemData(index, Qt::ToolTipRole).toString();
}

const QString BUSY_REFUSED = QStringLiteral("上一個動作還在進行中，請稍候或按「中斷」");
const QString STATE_IDLE = QStringLiteral("● 待命");
const QString STATE_BUSY = QStringLiteral("● 通訊中…");
const QString STYLE_IDLE = QStringLiteral("color:#888;font-weight:bold;");
const QString STYLE_BUSY = QStringLiteral("color:#b06000;font-weight:bold;");

} // namespace

// The banner band is as tall as the current page's banner and no taller: a stack of all banners
// would be as tall as the tallest banner of any page and leave a blank strip on pages with a
// short one. A page with a banner keeps at least one line of it, so that the first message does
// not make the page jump. A long banner takes the room that the page leaves free under its
// content, and at least BANNER_LINES lines; the rest scrolls inside the band, so that a long
// message never pushes the page's buttons out of the window. A new message starts at its top.
class BannerBand : public QWidget {
public:
    explicit BannerBand(QWidget *parent)
        : QWidget(parent), m_area(new QScrollArea(this)), m_stack(new QStackedWidget)
    {
        m_area->setFrameShape(QFrame::NoFrame);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area->setWidgetResizable(false); // the stack is sized by fit(), to the current banner
        m_area->setWidget(m_stack);
        m_stack->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        m_stack->installEventFilter(this);
        connect(m_stack, &QStackedWidget::currentChanged, this, [this] { refit(); });
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    static constexpr int BANNER_LINES = 2;
    // The height the current page leaves free in the window when the band takes none.
    void set_room(std::function<int()> room) { m_room = std::move(room); }

    [[nodiscard]] QStackedWidget *stack() const { return m_stack; }
    [[nodiscard]] QScrollArea *area() const { return m_area; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const QLabel *label = current_label();
        if (!label)
            return 0;
        if (label->text().isEmpty())
            return lines_height(label, 1);
        const int content = content_height(w);
        const int two = lines_height(label, BANNER_LINES);
        const int room = m_room ? m_room() : 0;
        if (content <= std::max(two, room))
            return content;
        // Whole lines only: a line cut in half at the band's edge reads as the end of the text.
        const int line = two - lines_height(label, BANNER_LINES - 1);
        return room <= two ? two : two + (room - two) / line * line;
    }
    // Before the band has its width a narrow guess would ask for many wrapped lines; the layout
    // asks heightForWidth with the real width anyway.
    QSize sizeHint() const override { return {0, heightForWidth(WIDE)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(WIDE)}; }

protected:
    // A banner's new text reaches the stack as a layout request; the band's height follows, and
    // the new text is shown from its first line.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_stack && event->type() == QEvent::LayoutRequest) {
            refit();
            m_area->verticalScrollBar()->setValue(0);
        }
        return false;
    }
    void resizeEvent(QResizeEvent *) override
    {
        m_area->setGeometry(rect());
        fit();
    }

private:
    [[nodiscard]] const QLabel *current_label() const { return qobject_cast<const QLabel *>(m_stack->currentWidget()); }
    // The height of `lines` lines of the label's text, its padding included.
    static int lines_height(const QLabel *label, int lines)
    {
        // Chinese text, whose stand-in font is taller than the family's own line.
        QString probe = QStringLiteral("中");
        for (int i = 1; i < lines; ++i)
            probe += QStringLiteral("\n中");
        const QMargins m = label->contentsMargins();
        const int text = label->fontMetrics().boundingRect(QRect(0, 0, WIDE, WIDE), Qt::TextWordWrap, probe).height();
        return text + m.top() + m.bottom() + 2 * label->margin();
    }
    // The current banner's whole height at width `w`.
    [[nodiscard]] int content_height(int w) const
    {
        const QLabel *label = current_label();
        if (!label)
            return 0;
        if (label->text().isEmpty())
            return lines_height(label, 1);
        return label->heightForWidth(w);
    }
    void refit()
    {
        updateGeometry();
        fit();
    }
    // The stack as wide as the band, less a scroll bar when the banner is taller than the band.
    void fit()
    {
        int w = m_area->width();
        int h = content_height(w);
        if (h > height()) {
            w -= m_area->verticalScrollBar()->sizeHint().width();
            h = content_height(w);
        }
        m_stack->resize(std::max(w, 0), std::max(h, height()));
    }

    static constexpr int WIDE = 4096;
    QScrollArea *m_area;
    QStackedWidget *m_stack;
    std::function<int()> m_room;
};

namespace {

#ifndef _WIN32
// Names in one directory, sorted; nothing when it does not exist.
QByteArray dir_names(const char *path)
{
    QList<QByteArray> names;
    if (DIR *d = opendir(path)) {
        while (const dirent *e = readdir(d))
            names << QByteArray(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names.join('/');
}
#endif

} // namespace

DeviceStamp platform_device_stamp()
{
#ifdef _WIN32
    return {};
#else
    // A device node appears or goes in /dev when an adapter is plugged or pulled; the links under
    // /dev/serial follow once the device manager has finished with it.
    return [] {
        return dir_names("/dev") + '|' + dir_names("/dev/serial/by-id") + '|' + dir_names("/dev/serial/by-path");
    };
#endif
}

QSize initial_window_size(const QSize &available)
{
    if (available.isEmpty())
        return WINDOW_SIZE;
    const QSize room(available.width() - WINDOW_FRAME_ALLOWANCE / 2, available.height() - WINDOW_FRAME_ALLOWANCE);
    return WINDOW_SIZE.boundedTo(room);
}

const QString MainWindow::NO_PORT_MSG = QStringLiteral(
    "沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");

MainWindow::MainWindow(PortLister lister, QWidget *parent)
    : QMainWindow(parent),
      m_list_ports(std::move(lister)),
      m_abort_ev(std::make_shared<AbortEvent>())
{
    const bool platform_ports = !m_list_ports;
    if (platform_ports) {
        m_list_ports = list_port_infos;
        m_stamp = platform_device_stamp();
    }

    setWindowTitle(QStringLiteral("%1  v%2%3").arg(QLatin1String(APP_TITLE), QLatin1String(APP_VERSION), settings_mark()));
    const QScreen *shown_on = screen();
    resize(initial_window_size(shown_on ? shown_on->availableGeometry().size() : QSize()));

    auto *central = new QWidget(this);
    auto *lay = new QVBoxLayout(central);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(4);
    setCentralWidget(central);

    build_conn_bar(lay);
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
    m_banner_stack = m_band->stack();
    m_banner_stack->addWidget(new QLabel(QString()));
    m_band->set_room([this] { return banner_room(); });
    lay->addWidget(m_band);

    ensurePolished();
    build_page(QStringLiteral("home"));

    build_log(lay);

    build_footer(lay);

    m_port_timer = new QTimer(this);
    connect(m_port_timer, &QTimer::timeout, this, &MainWindow::on_port_timer);
    m_port_timer->start(PORT_REFRESH_MS);
    if (platform_ports)
        after_first_paint(this, [this] { list_first_ports(); });
    else
        refresh_ports();
    log(QStringLiteral("就緒。選好 COM 埠，挑一個情境開始。"));
}

MainWindow::MainWindow(PortNameLister names, QWidget *parent)
    : MainWindow(names ? PortLister([names] { return ports_named(names()); }) : PortLister(), parent)
{
}

MainWindow::~MainWindow()
{
    // The selector's text loses focus while the window's widgets are destroyed, after this.
    m_cmb_port->lineEdit()->disconnect(this);
    m_cmb_port->disconnect(this);
    // A window destroyed without being closed must not destroy a running runner either.
    m_abort_ev->set();
    release_runner();
    if (m_first_lister)
        m_first_lister->wait(); // one enumeration: tens of milliseconds at most
}

void MainWindow::build_conn_bar(QLayout *into)
{
    auto *box = new QGroupBox(QStringLiteral("連接（只要選對 COM 埠，其餘全自動）"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(9, 0, 9, 4); // the title above already separates it from the window edge
    row->addWidget(new QLabel(QStringLiteral("COM 埠")));

    m_cmb_port = new QComboBox;
    m_cmb_port->setMinimumWidth(180);
    // A port the list does not show (a pseudo-terminal, a device the system does not enumerate)
    // can be typed in; it stays the user's choice until an adapter is plugged in.
    m_cmb_port->setEditable(true);
    m_cmb_port->setInsertPolicy(QComboBox::NoInsert);
    m_cmb_port->lineEdit()->setPlaceholderText(QStringLiteral("選擇或輸入埠"));
    // The selector's own tooltip tells about the selected port; each entry tells about itself.
    connect(m_cmb_port, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_cmb_port->setToolTip(tip_of(m_cmb_port, index));
        tell_pages_port();
    });
    connect(m_cmb_port, &QComboBox::activated, this, [this] { m_typed_port.clear(); });
    connect(m_cmb_port->lineEdit(), &QLineEdit::editingFinished, this, &MainWindow::take_typed_port);
    row->addWidget(m_cmb_port);

    m_btn_refresh = new QPushButton(QStringLiteral("重新整理"));
    m_btn_refresh->setObjectName(QStringLiteral("refresh"));
    m_btn_refresh->setProperty("compact", true);
    connect(m_btn_refresh, &QPushButton::clicked, this, &MainWindow::refresh_ports);
    row->addWidget(m_btn_refresh);

    m_btn_abort = new QPushButton(QStringLiteral("中斷"));
    m_btn_abort->setObjectName(QStringLiteral("danger"));
    m_btn_abort->setProperty("compact", true);
    m_btn_abort->setToolTip(QStringLiteral("卡住時按這裡，立即停止目前動作"));
    m_btn_abort->setEnabled(false);
    connect(m_btn_abort, &QPushButton::clicked, this, &MainWindow::on_abort);
    row->addWidget(m_btn_abort);

    row->addStretch(1);
    m_lbl_state = new QLabel(STATE_IDLE);
    m_lbl_state->setStyleSheet(STYLE_IDLE);
    row->addWidget(m_lbl_state);
    into->addWidget(box);
}

void MainWindow::build_log(QLayout *into)
{
    auto *band = new QWidget;
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_msg_log = new QPlainTextEdit(band);
    m_msg_log->setReadOnly(true);
    m_msg_log->setMaximumBlockCount(LOG_MAX_ENTRIES);
    m_msg_log->setStyleSheet(
        QStringLiteral("font-family:Consolas,'Courier New',monospace;font-size:12px;background:#fbfbfc;"));
    row->addWidget(m_msg_log, 1);

    m_btn_log = new QPushButton(band);
    m_btn_log->setObjectName(QStringLiteral("log_toggle"));
    m_btn_log->setProperty("compact", true);
    m_btn_log->setCheckable(true);
    connect(m_btn_log, &QPushButton::toggled, this, &MainWindow::show_log_open);
    row->addWidget(m_btn_log, 0, Qt::AlignTop);
    into->addWidget(band);
    m_msg_log->ensurePolished();
    show_log_open(false);
}

void MainWindow::show_log_open(bool open)
{
    // Folded, the log shows its newest line only, so that the pages keep their room; opened, it
    // shows the last few lines, wrapped, and scrolls.
    m_btn_log->setText(open ? QStringLiteral("收起紀錄") : QStringLiteral("展開紀錄"));
    m_btn_log->setToolTip(open ? QStringLiteral("只留最新一行") : QStringLiteral("看前面幾行訊息"));
    m_msg_log->setLineWrapMode(open ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    m_msg_log->setVerticalScrollBarPolicy(open ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_msg_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A line of Chinese text, whose stand-in font is taller than the monospace family's own line.
    const QFontMetrics metrics(m_msg_log->font());
    const int line = std::max(metrics.lineSpacing(), metrics.boundingRect(QStringLiteral("中")).height()) + 2;
    const int chrome = 2 * m_msg_log->frameWidth() + int(2 * m_msg_log->document()->documentMargin());
    m_msg_log->setFixedHeight(open ? LOG_OPEN_HEIGHT : line + chrome);
    m_msg_log->horizontalScrollBar()->setValue(0);
    QScrollBar *bar = m_msg_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::take_typed_port()
{
    const QString typed = m_cmb_port->currentText().trimmed();
    const int listed = typed.isEmpty() ? -1 : m_cmb_port->findText(typed);
    if (listed >= 0) {
        m_typed_port.clear();
        m_cmb_port->setCurrentIndex(listed);
    } else {
        // No entry is selected: the text is the port.
        m_typed_port = typed;
        const QSignalBlocker block(m_cmb_port);
        m_cmb_port->setCurrentIndex(-1);
        m_cmb_port->setEditText(typed);
        m_cmb_port->setToolTip(typed.isEmpty() ? QString() : QStringLiteral("自己輸入的埠：%1").arg(typed));
    }
    tell_pages_port();
}

void MainWindow::tell_pages_port()
{
    const QString port = selected_port();
    if (port == m_told_port)
        return;
    m_told_port = port;
    for (const auto &[key, page] : built_pages())
        page->port_changed(port);
}

QList<std::pair<QString, WizardPage *>> MainWindow::built_pages() const
{
    QList<std::pair<QString, WizardPage *>> built;
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (auto *page = it.value() ? qobject_cast<WizardPage *>(it.value()->widget()) : nullptr)
            built.append({it.key(), page});
    return built;
}

void MainWindow::build_footer(QLayout *into)
{
    auto *foot = new QWidget;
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
    m_footer_row->insertWidget(1, w); // after the caption, left of the logo
}

void MainWindow::list_first_ports()
{
    // The platform's enumeration takes tens of milliseconds on Linux: the first one runs once the
    // window has been painted, on a thread of its own, and its list is shown when it comes, unless
    // a refresh has listed the ports since.
    if (m_stamp)
        m_last_stamp = m_stamp(); // taken first: a change during the enumeration shows next tick
    auto listed = std::make_shared<QList<PortInfo>>();
    m_first_lister = QThread::create([listed] { *listed = list_port_infos(); });
    m_first_lister->setParent(this);
    connect(m_first_lister, &QThread::finished, this, [this, listed] {
        if (!m_ports_listed)
            show_ports(*listed);
        m_first_lister->deleteLater();
    });
    m_first_lister->start();
}

void MainWindow::refresh_ports()
{
    m_ports_listed = true;
    if (m_stamp)
        m_last_stamp = m_stamp(); // taken first: a change during the enumeration shows next tick
    show_ports(m_list_ports());
}

void MainWindow::on_port_timer()
{
    if (m_stamp && m_stamp() == m_last_stamp)
        return;
    refresh_ports();
}

void MainWindow::set_device_stamp(DeviceStamp stamp)
{
    m_stamp = std::move(stamp);
    m_last_stamp = m_stamp ? m_stamp() : QByteArray();
}

void MainWindow::show_ports(const QList<PortInfo> &listed)
{
    const QString current = m_cmb_port->currentText();
    PortChoice choice = arrange_ports(listed, m_shown, current, m_held_port);
    if (!m_typed_port.isEmpty() && m_held_port.isEmpty()) {
        // A typed port stays selected, unless an adapter was plugged in just now or the list
        // now shows it like any other.
        const bool plugged = !choice.selected.isEmpty() && !port_names(m_shown).contains(choice.selected);
        if (plugged || port_names(choice.ports).contains(m_typed_port))
            m_typed_port.clear();
        else
            choice.selected = m_typed_port;
    }
    if (choice.ports == m_shown && choice.selected == current)
        return;

    const bool same_names = port_names(choice.ports) == port_names(m_shown) && choice.selected == current;
    m_shown = choice.ports;
    const QSignalBlocker block(m_cmb_port);
    if (same_names) {
        // Only what is known of the ports changed (the system names an adapter a moment after it
        // appears): the entries stay as they are, an open popup included.
        for (int i = 0; i < m_shown.size(); ++i)
            m_cmb_port->setItemData(i, port_tooltip(m_shown[i]), Qt::ToolTipRole);
        m_cmb_port->setToolTip(tip_of(m_cmb_port, m_cmb_port->currentIndex()));
        return;
    }
    m_cmb_port->clear();
    for (const PortInfo &port : m_shown) {
        m_cmb_port->addItem(port.name);
        m_cmb_port->setItemData(m_cmb_port->count() - 1, port_tooltip(port), Qt::ToolTipRole);
    }
    const int index = m_cmb_port->findText(choice.selected);
    m_cmb_port->setCurrentIndex(index);
    m_cmb_port->setToolTip(tip_of(m_cmb_port, index));
    if (index < 0)
        m_cmb_port->setEditText(choice.selected); // a typed port, or nothing
    tell_pages_port();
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

    QLabel *blank = qobject_cast<QLabel *>(m_banner_stack->widget(0));
    if (page->banner)
        m_banner_stack->addWidget(page->banner);
    m_banner_of.insert(key, page->banner ? page->banner.data() : blank);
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
    QLabel *banner = m_banner_of.value(key);
    m_banner_stack->setCurrentWidget(banner);
    m_band->setVisible(m_banner_stack->currentIndex() != 0);
    m_band->updateGeometry();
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
    const QList<QWidget *> chain = tab_chain(page, {});
    QWidget *start = back_button(page);
    if (!start && !chain.isEmpty())
        start = chain.first(); // the home page: its first card
    if (start)
        start->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // Tab goes from the page's way back to the port, then through the page.
    QWidget *page = m_stack->currentWidget() ? qobject_cast<QScrollArea *>(m_stack->currentWidget())->widget() : nullptr;
    if (move_focus(tab_chain(page, {m_cmb_port, m_btn_refresh, m_btn_abort}, {m_btn_log}), next))
        return true;
    return QMainWindow::focusNextPrevChild(next);
}

void MainWindow::go_home()
{
    go_to(QStringLiteral("home"));
}

bool MainWindow::require_port(QLabel *banner)
{
    const QString port = selected_port();
    QString problem;
    if (port.isEmpty())
        problem = NO_PORT_MSG;
    else if (!port_names(m_shown).contains(port) && !typed_port_usable(port))
        problem = typed_port_message(port);
    if (problem.isEmpty())
        return true;
    log(problem, QStringLiteral("warn"));
    if (banner)
        set_banner(banner, QStringLiteral("❌ ") + problem, false);
    return false;
}

QString MainWindow::selected_port() const
{
    return m_cmb_port->currentText().trimmed();
}

void MainWindow::log(const QString &msg, const QString &level)
{
    // A message may carry a module's reply line: it is shown as text, never as markup.
    const QString html = QStringLiteral("<span style=\"color:#999\">%1</span> <span style=\"color:%2\">%3</span>")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                  QLatin1String(level_colour(level)), msg.toHtmlEscaped());
    m_msg_log->appendHtml(html);
    QScrollBar *bar = m_msg_log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok, OnFail on_fail)
{
    if (m_thread && m_thread->isRunning()) {
        log(BUSY_REFUSED, QStringLiteral("warn"));
        return;
    }
    FlowArgs record = args;
    record.port = selected_port();
    m_abort_ev->clear();

    // What the record of this flow needs from its start: the adapter may be gone by its end.
    // The selector already holds the port's details; enumerating the ports again here would cost
    // the GUI thread tens of milliseconds on Linux.
    AdapterInfo adapter;
    for (const PortInfo &shown : m_shown) {
        if (shown.name == record.port) {
            adapter = {shown.description, shown.serial};
            break;
        }
    }
    const RunRecords noted(flow.kind, record, adapter);

    auto *runner = new FlowThread(flow.fn, record, m_abort_ev, this);
    connect(runner, &FlowThread::progress, this, [this](const QString &line) { log(line); }, Qt::QueuedConnection);
    // Continuous writing keeps one record per module, each as a single press would, and none for
    // the run itself; other pages learn of each module as it ends.
    const SeriesSink on_series = args.on_series;
    const bool per_module = static_cast<bool>(on_series);
    if (per_module)
        connect(
            runner, &FlowThread::series, this,
            [this, on_series, noted](const SeriesEvent &e) {
                if (std::optional<JournalRecord> module = noted.module(e)) {
                    tell_other_pages(e.result ? &*e.result : nullptr, e.failure ? &*e.failure : nullptr);
                    keep_record(std::move(*module));
                }
                on_series(e);
            },
            Qt::QueuedConnection);
    connect(
        runner, &FlowThread::ok, this,
        [this, on_ok, on_fail, noted, per_module](const FlowResult &r) {
            flow_end(&r, nullptr, on_ok, on_fail, !per_module);
            if (!per_module)
                keep_record(noted.ended(&r, nullptr));
        },
        Qt::QueuedConnection);
    connect(
        runner, &FlowThread::fail, this,
        [this, on_ok, on_fail, noted, per_module](const Failure &f) {
            flow_end(nullptr, &f, on_ok, on_fail, !per_module);
            if (!per_module)
                keep_record(noted.ended(nullptr, &f));
        },
        Qt::QueuedConnection);

    // The previous runner has ended (checked above); only the newest one is kept.
    if (m_thread)
        m_thread->deleteLater();
    m_thread = runner;
    m_held_port = record.port;
    m_flow_page = current_page();
    set_busy(true);
    runner->start();
}

void MainWindow::flow_end(const FlowResult *result, const Failure *failure, const OnOk &on_ok,
                          const OnFail &on_fail, bool tell)
{
    set_busy(false);
    m_held_port.clear();
    // The held port may have been kept in the list although it is gone: the next tick re-reads
    // the list even when no device has come or gone since.
    m_last_stamp.clear();
    if (tell)
        tell_other_pages(result, failure);
    if (result) {
        log(QStringLiteral("完成"), QStringLiteral("ok"));
        if (on_ok)
            on_ok(*result);
        return;
    }
    log(failure->message, failure->kind == FailKind::conflict ? QStringLiteral("warn") : QStringLiteral("err"));
    if (on_fail)
        on_fail(*failure);
}

// The page a flow ran from keeps its own rows; every other page learns which module changed. A flow
// that changed nothing, or that never read the module, has nothing to tell.
void MainWindow::tell_other_pages(const FlowResult *result, const Failure *failure)
{
    std::optional<ModuleChange> change;
    if (result && result->before && result->readback)
        change = ModuleChange{*result->before, result->readback};
    else if (failure && failure->maybe_written() && failure->readout)
        change = ModuleChange{*failure->readout, std::nullopt};
    if (!change)
        return;
    for (const auto &[key, page] : built_pages())
        if (key != m_flow_page)
            page->module_changed(*change);
}

void MainWindow::set_journal(std::shared_ptr<JournalWriter> journal)
{
    if (m_journal)
        m_journal->disconnect(this);
    m_journal = std::move(journal);
    m_journal_alarm->watch(m_journal.get());
    if (m_journal)
        connect(m_journal.get(), &JournalWriter::notice, this, [this](const QString &line) {
            log(line, line.startsWith(QStringLiteral("✅")) ? QStringLiteral("ok") : QStringLiteral("warn"));
        });
}

void MainWindow::set_journal(std::shared_ptr<Journal> journal)
{
    set_journal(std::make_shared<JournalWriter>(std::move(journal)));
}

void MainWindow::open_journal(const QString &path)
{
    set_journal(std::make_shared<JournalWriter>(path));
}

Journal *MainWindow::journal() const
{
    return m_journal ? m_journal->reader() : nullptr;
}

void MainWindow::keep_record(JournalRecord record)
{
    // After the page has had its result. The window never waits for the journal: a journal
    // that cannot be written costs a line in the log, and the record waits.
    if (m_journal)
        m_journal->add(std::move(record));
}

void MainWindow::set_busy(bool busy)
{
    m_busy = busy;
    m_stack->setEnabled(!busy);
    m_cmb_port->setEnabled(!busy);
    m_btn_refresh->setEnabled(!busy); // the port list stays as it is while a module is being talked to
    m_btn_abort->setEnabled(busy);
    m_lbl_state->setText(busy ? STATE_BUSY : STATE_IDLE);
    m_lbl_state->setStyleSheet(busy ? STYLE_BUSY : STYLE_IDLE);
}

void MainWindow::on_abort()
{
    m_abort_ev->set();
    log(QStringLiteral("已要求中斷…"), QStringLiteral("warn"));
}

void MainWindow::release_runner()
{
    FlowThread *runner = m_thread;
    if (!runner || runner->parent() != this || !runner->isRunning())
        return; // nothing runs, or it was already left to end on its own
    if (runner->wait(CLOSE_WAIT_MS))
        return;
    // Still running: it must not be destroyed with the window. It keeps the shared abort flag
    // alive and deletes itself once it has ended.
    runner->setParent(nullptr);
    connect(runner, &QThread::finished, runner, &QObject::deleteLater);
    if (runner->isFinished())
        runner->deleteLater();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_abort_ev->set();
    release_runner();
    if (m_journal) {
        m_journal->finish();
        m_journal_alarm->at_close(*m_journal);
    }
    event->accept();
}

} // namespace tavimor
