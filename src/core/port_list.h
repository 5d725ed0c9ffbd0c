#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor {

// What the system knows about one serial port. Only `name` is sure; every other field is empty
// where the platform does not say (built-in ports, pseudo-terminals, some drivers).
struct PortInfo {
    QString name;     // as listed and as selected: COM3, ttyUSB0
    QString location; // the device itself: /dev/ttyUSB0, \\.\COM3
    QString description;
    QString manufacturer;
    QString serial;
    std::optional<quint16> vid;
    std::optional<quint16> pid;

    // A USB adapter, as opposed to a port built into the computer.
    [[nodiscard]] bool is_usb() const;
    bool operator==(const PortInfo &o) const;
    bool operator!=(const PortInfo &o) const { return !(*this == o); }
};

// Ports that are known by name alone (the demo's simulated ports, tests).
[[nodiscard]] QList<PortInfo> ports_named(const QStringList &names);
[[nodiscard]] QStringList port_names(const QList<PortInfo> &ports);

// USB adapters first, otherwise in the given order. A newcomer's first choice is then the
// adapter, not a built-in port that no module sits on.
[[nodiscard]] QList<PortInfo> usb_first(QList<PortInfo> ports);

// Several lines for the port's tooltip: its name, what kind of port it is, and whatever the
// system knows of the adapter.
[[nodiscard]] QString port_tooltip(const PortInfo &port);

// The same details for scripts: "name", "usb", and "location", "description", "manufacturer",
// "vid", "pid" (four hexadecimal digits) and "serial" where known.
[[nodiscard]] QJsonObject port_json(const PortInfo &port);

// Whether a port name typed by the user can name a device: on Windows a COM port name (COM3,
// \\.\COM12), elsewhere the path of a device that exists (/dev/pts/5). A port the system lists
// needs no such check.
[[nodiscard]] bool typed_port_usable(const QString &name);
// The message for a typed port name that is not usable.
[[nodiscard]] QString typed_port_message(const QString &name);

// Vendor or product ID as four lower-case hexadecimal digits.
[[nodiscard]] QString usb_id_text(quint16 id);

struct PortChoice {
    QList<PortInfo> ports; // what the selector lists, in order
    QString selected;      // empty when the list is empty
};

// The selector's next state after an enumeration. `listed` is the platform's list, `shown` what
// the selector lists now, `current` its selection and `held` the port a running flow was started
// with (empty when none runs).
// - USB adapters come first.
// - A held port stays listed where it stands, as it was shown, even when the platform leaves it
//   out (an open port can vanish from the listing), and stays selected.
// - Otherwise a port that was not shown before (an adapter just plugged in) becomes the
//   selection; among several, the first in the new order.
// - Otherwise the selection stays; when it is gone, the first entry, or nothing.
[[nodiscard]] PortChoice arrange_ports(const QList<PortInfo> &listed, const QList<PortInfo> &shown,
                                       const QString &current, const QString &held);

} // namespace tavimor
