#pragma once

#include "port_list.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tavimor {

class Clock;

// An opened port as the link uses it. Every failure is thrown as PortError. Created, used and
// closed on the worker thread that runs the flow.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    [[nodiscard]] virtual qint64 bytes_waiting() = 0;
    virtual QByteArray read(qint64 n) = 0;
    virtual void write(const QByteArray &data) = 0; // PortError when not sent within the write time-out
    virtual void discard_input() = 0;
    virtual void close() = 0;
    // The link's pause between two polls of a silent line, on the link's clock. The default sleeps
    // on it; a port that can block on its device returns as soon as bytes arrive instead.
    virtual void wait_for_input(double seconds, Clock &clock);
    // Changes the rate of the open port. False when this port cannot, and the caller reopens it.
    virtual bool set_rate(int baud);
};

// (port name or full device path, baud) -> opened port, or PortError with the platform's text.
using SerialFactory = std::function<std::unique_ptr<SerialPort>(const QString &port, int baud)>;

// The platform's serial port: the opener every run uses unless it is given another (LinkAccess).
[[nodiscard]] std::unique_ptr<SerialPort> real_serial(const QString &port, int baud);

// Every serial port the platform reports, with what it knows of each, USB adapters first.
[[nodiscard]] QList<PortInfo> list_port_infos();
// Their device names (ttyUSB0, COM3) in the same order.
[[nodiscard]] QStringList list_serial_ports();

// Why the platform refused to open a port, as far as the device itself tells.
enum class OpenFault {
    unknown,   // no hint to give
    no_rights, // this account may not read and write the device
    busy,      // the account may, so another program holds the port
};

struct OpenDenial {
    OpenFault fault = OpenFault::unknown;
    QString device;               // /dev/ttyUSB0
    QString group;                // the group that owns the device
    bool group_may_use = false;   // that group may read and write it, and is not root's own
    bool joined_not_yet = false;  // the account is listed in the group, but this session lacks it
};

// Whether joining the group that owns a device with these permission bits lets an account use it:
// that group may both read and write it, and it is not root's own group.
[[nodiscard]] bool group_grants_use(unsigned mode, unsigned gid);

// One line with what the user can do about a refused open; empty when there is nothing to add.
[[nodiscard]] QString open_hint(const OpenDenial &denial);

// Looks at the device and at this process's account after the platform refused to open it for
// lack of permission. Unix only; elsewhere the fault stays unknown.
[[nodiscard]] OpenDenial inspect_refused_open(const QString &device);

// The device a port name stands for: a full path as given, otherwise under /dev.
[[nodiscard]] QString port_device_path(const QString &port);

} // namespace tavimor
