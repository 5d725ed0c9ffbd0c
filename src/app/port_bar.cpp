#include "port_bar.h"

#include "after_first_paint.h"
#include "serial_port.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace tavimor {

namespace {

QString tip_of(const QComboBox *cmb, int index)
{
    return cmb->itemData(index, Qt::ToolTipRole).toString();
}

const QString STATE_IDLE = QStringLiteral("● 待命");
const QString STATE_BUSY = QStringLiteral("● 通訊中…");
const QString STYLE_IDLE = QStringLiteral("color:#888;font-weight:bold;");
const QString STYLE_BUSY = QStringLiteral("color:#b06000;font-weight:bold;");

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

const QString PortBar::NO_PORT_MSG = QStringLiteral(
    "沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。");

PortBar::PortBar(PortLister lister, QWidget *parent)
    : QGroupBox(QStringLiteral("連接（只要選對 COM 埠，其餘全自動）"), parent), m_list_ports(std::move(lister))
{
    m_platform = !m_list_ports;
    if (m_platform) {
        m_list_ports = list_port_infos;
        m_stamp = platform_device_stamp();
    }

    auto *row = new QHBoxLayout(this);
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
        tell_port();
    });
    connect(m_cmb_port, &QComboBox::activated, this, [this] { m_typed_port.clear(); });
    connect(m_cmb_port->lineEdit(), &QLineEdit::editingFinished, this, &PortBar::take_typed_port);
    row->addWidget(m_cmb_port);

    m_btn_refresh = new QPushButton(QStringLiteral("重新整理"));
    m_btn_refresh->setObjectName(QStringLiteral("refresh"));
    m_btn_refresh->setProperty("compact", true);
    connect(m_btn_refresh, &QPushButton::clicked, this, &PortBar::refresh_ports);
    row->addWidget(m_btn_refresh);

    m_btn_abort = new QPushButton(QStringLiteral("中斷"));
    m_btn_abort->setObjectName(QStringLiteral("danger"));
    m_btn_abort->setProperty("compact", true);
    m_btn_abort->setToolTip(QStringLiteral("卡住時按這裡，立即停止目前動作"));
    m_btn_abort->setEnabled(false);
    connect(m_btn_abort, &QPushButton::clicked, this, &PortBar::abort_requested);
    row->addWidget(m_btn_abort);

    row->addStretch(1);
    m_lbl_state = new QLabel(STATE_IDLE);
    m_lbl_state->setStyleSheet(STYLE_IDLE);
    row->addWidget(m_lbl_state);

    m_port_timer = new QTimer(this);
    connect(m_port_timer, &QTimer::timeout, this, &PortBar::on_port_timer);
}

PortBar::~PortBar()
{
    // The selector's text loses focus while the bar's widgets are destroyed, after this.
    m_cmb_port->lineEdit()->disconnect(this);
    m_cmb_port->disconnect(this);
    if (m_first_lister)
        m_first_lister->wait(); // one enumeration: tens of milliseconds at most
}

void PortBar::start(QWidget *window)
{
    m_port_timer->start(PORT_REFRESH_MS);
    if (m_platform)
        after_first_paint(window, [this] { list_first_ports(); });
    else
        refresh_ports();
}

void PortBar::list_first_ports()
{
    // The platform's enumeration takes tens of milliseconds on Linux: the first one runs on a
    // thread of its own, and its list is shown when it comes, unless a refresh has listed the
    // ports since.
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

void PortBar::refresh_ports()
{
    m_ports_listed = true;
    if (m_stamp)
        m_last_stamp = m_stamp(); // taken first: a change during the enumeration shows next tick
    show_ports(m_list_ports());
}

void PortBar::on_port_timer()
{
    if (m_stamp && m_stamp() == m_last_stamp)
        return;
    refresh_ports();
}

void PortBar::set_device_stamp(DeviceStamp stamp)
{
    m_stamp = std::move(stamp);
    m_last_stamp = m_stamp ? m_stamp() : QByteArray();
}

QString PortBar::selected_port() const
{
    return m_cmb_port->currentText().trimmed();
}

std::optional<QString> PortBar::port_problem() const
{
    const QString port = selected_port();
    if (port.isEmpty())
        return NO_PORT_MSG;
    if (!port_names(m_shown).contains(port) && !typed_port_usable(port))
        return typed_port_message(port);
    return std::nullopt;
}

std::optional<PortInfo> PortBar::shown(const QString &port) const
{
    for (const PortInfo &p : m_shown)
        if (p.name == port)
            return p;
    return std::nullopt;
}

void PortBar::hold(const QString &held)
{
    const bool busy = !held.isEmpty();
    if (!busy && !m_held_port.isEmpty()) {
        // The held port may have been kept in the list although it is gone: the next tick re-reads
        // the list even when no device has come or gone since.
        m_last_stamp.clear();
    }
    m_held_port = held;
    m_cmb_port->setEnabled(!busy);
    m_btn_refresh->setEnabled(!busy); // the port list stays as it is while a module is being talked to
    // "中斷" pressed: the focus goes to its neighbour, not on to the page's first button, which
    // would scroll the page to its top and out of what the run showed last.
    if (!busy && m_btn_abort->hasFocus())
        m_btn_refresh->setFocus(Qt::OtherFocusReason);
    m_btn_abort->setEnabled(busy);
    m_lbl_state->setText(busy ? STATE_BUSY : STATE_IDLE);
    m_lbl_state->setStyleSheet(busy ? STYLE_BUSY : STYLE_IDLE);
}

void PortBar::show_ports(const QList<PortInfo> &listed)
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
    tell_port();
}

void PortBar::take_typed_port()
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
    tell_port();
}

void PortBar::tell_port()
{
    const QString port = selected_port();
    if (port == m_told_port)
        return;
    m_told_port = port;
    emit port_changed(port);
}

} // namespace tavimor
