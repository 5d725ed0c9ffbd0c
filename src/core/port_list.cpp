#include "port_list.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tavimor {

bool PortInfo::is_usb() const
{
    if (vid)
        return true;
    // Names that only USB serial drivers give, for a system that reports no IDs.
    static const char *const USB_PREFIXES[] = {"ttyUSB", "ttyACM", "cu.usb", "tty.usb"};
    return std::any_of(std::begin(USB_PREFIXES), std::end(USB_PREFIXES),
                       [&](const char *prefix) { return name.startsWith(QLatin1String(prefix)); });
}

bool PortInfo::operator==(const PortInfo &o) const
{
    return name == o.name && location == o.location && description == o.description &&
           manufacturer == o.manufacturer && serial == o.serial && vid == o.vid && pid == o.pid;
}

QList<PortInfo> ports_named(const QStringList &names)
{
    QList<PortInfo> ports;
    ports.reserve(names.size());
    for (const QString &name : names)
        ports.append(PortInfo{name, {}, {}, {}, {}, {}, {}});
    return ports;
}

QStringList port_names(const QList<PortInfo> &ports)
{
    QStringList names;
    names.reserve(ports.size());
    for (const PortInfo &p : ports)
        names << p.name;
    return names;
}

QList<PortInfo> usb_first(QList<PortInfo> ports)
{
    std::stable_partition(ports.begin(), ports.end(), [](const PortInfo &p) { return p.is_usb(); });
    return ports;
}

QString usb_id_text(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

QString port_tooltip(const PortInfo &port)
{
    QStringList lines;
    lines << (port.is_usb() ? QStringLiteral("%1：USB 轉接線").arg(port.name)
                            : QStringLiteral("%1：電腦內建或虛擬的序列埠（模組通常接在 USB 轉接線上）").arg(port.name));
    if (!port.location.isEmpty() && port.location != port.name)
        lines << QStringLiteral("裝置：%1").arg(port.location);
    if (!port.description.isEmpty())
        lines << QStringLiteral("說明：%1").arg(port.description);
    if (!port.manufacturer.isEmpty())
        lines << QStringLiteral("製造商：%1").arg(port.manufacturer);
    if (port.vid || port.pid) {
        const QString vid = port.vid ? usb_id_text(*port.vid) : QStringLiteral("?");
        const QString pid = port.pid ? usb_id_text(*port.pid) : QStringLiteral("?");
        lines << QStringLiteral("VID:PID：%1:%2").arg(vid, pid);
    }
    if (!port.serial.isEmpty())
        lines << QStringLiteral("序號：%1").arg(port.serial);
    return lines.join(QLatin1Char('\n'));
}

QJsonObject port_json(const PortInfo &port)
{
    QJsonObject o{{QStringLiteral("name"), port.name}, {QStringLiteral("usb"), port.is_usb()}};
    const std::pair<const char *, const QString *> texts[] = {{"location", &port.location},
                                                             {"description", &port.description},
                                                             {"manufacturer", &port.manufacturer},
                                                             {"serial", &port.serial}};
    for (const auto &[key, value] : texts) {
        if (!value->isEmpty())
            o.insert(QLatin1String(key), *value);
    }
    if (port.vid)
        o.insert(QStringLiteral("vid"), usb_id_text(*port.vid));
    if (port.pid)
        o.insert(QStringLiteral("pid"), usb_id_text(*port.pid));
    return o;
}

bool typed_port_usable(const QString &name)
{
#ifdef _WIN32
    static const QRegularExpression com(QStringLiteral(R"(^(\\\\\.\\)?COM[1-9][0-9]{0,2}$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
#else
    return name.startsWith(QLatin1Char('/')) && QFileInfo::exists(name) && !QFileInfo(name).isDir();
#endif
}

QString typed_port_message(const QString &name)
{
#ifdef _WIN32
    const QString example = QStringLiteral("COM3");
#else
    const QString example = QStringLiteral("/dev/ttyUSB0");
#endif
    return QStringLiteral("找不到「%1」這個埠：請從清單選一個，或輸入完整的埠名稱（例如 %2）。").arg(name, example);
}

PortChoice arrange_ports(const QList<PortInfo> &listed, const QList<PortInfo> &shown, const QString &current,
                         const QString &held)
{
    PortChoice out{usb_first(listed), {}};
    const QStringList before = port_names(shown);
    QStringList names = port_names(out.ports);

    if (!held.isEmpty()) {
        if (!names.contains(held)) {
            const int at = before.indexOf(held);
            const int pos = at < 0 || at > out.ports.size() ? int(out.ports.size()) : at;
            out.ports.insert(pos, at < 0 ? PortInfo{held, {}, {}, {}, {}, {}, {}} : shown.at(at));
            names.insert(pos, held);
        }
        out.selected = held;
        return out;
    }

    for (const QString &name : names) {
        if (!before.contains(name)) {
            out.selected = name;
            return out;
        }
    }
    if (names.contains(current))
        out.selected = current;
    else if (!names.isEmpty())
        out.selected = names.first();
    return out;
}

} // namespace tavimor
