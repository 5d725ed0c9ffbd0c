#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tavimor {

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
    // The link's pause between two polls of a silent line. The default sleeps on the link clock; a
    // port that can block on its device returns as soon as bytes arrive instead.
    virtual void wait_for_input(double seconds);
};

// (port name or full device path, baud) -> opened port, or PortError with the platform's text.
using SerialFactory = std::function<std::unique_ptr<SerialPort>(const QString &port, int baud)>;

// Process-wide opener used by every link; tests and the demo replace it.
[[nodiscard]] SerialFactory &SERIAL_FACTORY();
[[nodiscard]] std::unique_ptr<SerialPort> real_serial(const QString &port, int baud);

// Device names (COM3, ttyUSB0) in the platform's order.
[[nodiscard]] QStringList list_serial_ports();

} // namespace tavimor
