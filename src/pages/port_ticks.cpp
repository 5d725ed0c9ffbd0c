#include "port_ticks.h"

#include <QCheckBox>
#include <QGridLayout>

namespace tavimor {

PortTicks::PortTicks(QWidget *parent) : QWidget(parent), m_lay(new QGridLayout(this))
{
    m_lay->setContentsMargins(0, 0, 0, 0);
}

void PortTicks::refresh(const QList<PortInfo> &ports)
{
    const QStringList was = ticked();
    qDeleteAll(m_boxes);
    m_boxes.clear();
    m_order.clear();
    m_usb.clear();
    for (const PortInfo &port : ports) {
        auto *box = new QCheckBox(port.is_usb() ? QStringLiteral("%1（USB）").arg(port.name) : port.name, this);
        box->setChecked(was.contains(port.name));
        const int n = static_cast<int>(m_order.size());
        m_lay->addWidget(box, n / 4, n % 4);
        m_boxes.insert(port.name, box);
        m_order << port.name;
        if (port.is_usb())
            m_usb << port.name;
    }
}

QStringList PortTicks::ticked() const
{
    QStringList out;
    for (const QString &port : m_order)
        if (m_boxes.value(port)->isChecked())
            out << port;
    return out;
}

} // namespace tavimor
