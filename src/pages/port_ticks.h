#pragma once

// The ports the window lists, as boxes to tick, four a line; what is ticked stays ticked while its
// port stays listed.

#include "port_list.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QGridLayout;

namespace tavimor {

class PortTicks : public QWidget {
    Q_OBJECT
public:
    explicit PortTicks(QWidget *parent = nullptr);

    // One box a port of `ports`, in their order (USB adapters marked), keeping the ticks of ports
    // still listed.
    void refresh(const QList<PortInfo> &ports);
    // The ticked ports, in the list's order.
    [[nodiscard]] QStringList ticked() const;
    // The USB adapters listed, in the list's order.
    [[nodiscard]] QStringList usb() const { return m_usb; }
    [[nodiscard]] QCheckBox *box(const QString &port) const { return m_boxes.value(port); }

private:
    QGridLayout *m_lay;
    QMap<QString, QCheckBox *> m_boxes;
    QStringList m_order;
    QStringList m_usb;
};

} // namespace tavimor
