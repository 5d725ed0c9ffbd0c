#include "serial_port.h"

#include "clock.h"
#include "errors.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <cmath>

namespace tavimor {

namespace {

constexpr int WRITE_TIMEOUT_MS = 1000;

// QSerialPort used without an event loop: it only learns of received bytes through its wait
// calls, so every query of what is waiting first pulls in what the driver holds. The link only
// ever reads what is already waiting, so no read blocks and a read time-out has nothing to bound.
// Created, used and destroyed on the worker thread.
class QtSerialPort : public SerialPort {
public:
    QtSerialPort(const QString &port, int baud)
    {
        m_port.setPortName(port);
        m_port.setBaudRate(baud);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        if (!m_port.open(QIODevice::ReadWrite))
            throw PortError(m_port.errorString());
        // The adapter must not see RTS or DTR raised. A line that cannot be driven (a
        // pseudo-terminal has none) is no reason to refuse the port.
        m_port.setRequestToSend(false);
        m_port.setDataTerminalReady(false);
        m_port.clearError();
    }

    ~QtSerialPort() override { close(); }

    qint64 bytes_waiting() override
    {
        ensure_open();
        const qint64 buffered = m_port.bytesAvailable();
        if (buffered > 0)
            return buffered;
        poll_device(0);
        return m_port.bytesAvailable();
    }

    QByteArray read(qint64 n) override
    {
        ensure_open();
        m_port.clearError();
        QByteArray data = m_port.read(std::max<qint64>(n, 0));
        if (m_port.error() != QSerialPort::NoError)
            fail();
        return data;
    }

    void write(const QByteArray &data) override
    {
        ensure_open();
        m_port.clearError();
        if (m_port.write(data) != data.size())
            fail();
        // write() only queues; the bytes leave during the wait calls.
        QDeadlineTimer deadline(WRITE_TIMEOUT_MS);
        while (m_port.bytesToWrite() > 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                throw PortError(QStringLiteral("Write timed out"));
            m_port.clearError();
            if (!m_port.waitForBytesWritten(static_cast<int>(left))) {
                if (m_port.error() == QSerialPort::TimeoutError)
                    throw PortError(QStringLiteral("Write timed out"));
                if (m_port.bytesToWrite() > 0)
                    fail();
            }
        }
    }

    void discard_input() override
    {
        ensure_open();
        m_port.clearError();
        // clear() also flushes the driver's buffer; reading would only empty Qt's.
        if (!m_port.clear(QSerialPort::Input))
            fail();
    }

    void close() override
    {
        if (m_port.isOpen())
            m_port.close();
        m_closed = true;
    }

    void wait_for_input(double seconds) override
    {
        // Only real time can be spent blocking on the device; under any other clock fall back to
        // the clock's own sleep so that its time still moves.
        if (&link_clock() != &monotonic_clock()) {
            SerialPort::wait_for_input(seconds);
            return;
        }
        ensure_open();
        if (m_port.bytesAvailable() > 0)
            return;
        poll_device(std::max(0, static_cast<int>(std::lround(seconds * 1000.0))));
    }

private:
    void ensure_open()
    {
        if (!m_lost.isEmpty())
            throw PortError(m_lost); // a lost device stays lost
        if (m_closed || !m_port.isOpen())
            throw PortError(QStringLiteral("Port is not open"));
    }

    // A time-out is the normal silent poll. A wait that fails otherwise, including one that gives
    // up without a time-out, is how an unplugged adapter shows.
    void poll_device(int msecs)
    {
        m_port.clearError();
        if (m_port.waitForReadyRead(msecs))
            return;
        if (m_port.error() == QSerialPort::TimeoutError) {
            m_port.clearError();
            return;
        }
        fail();
    }

    [[noreturn]] void fail()
    {
        const auto err = m_port.error();
        m_lost = err == QSerialPort::NoError || err == QSerialPort::TimeoutError
                     ? QStringLiteral("Device disconnected")
                     : m_port.errorString();
        throw PortError(m_lost);
    }

    QSerialPort m_port;
    QString m_lost;
    bool m_closed = false;
};

} // namespace

void SerialPort::wait_for_input(double seconds) { link_clock().sleep(seconds); }

SerialFactory &SERIAL_FACTORY()
{
    static SerialFactory factory = real_serial;
    return factory;
}

std::unique_ptr<SerialPort> real_serial(const QString &port, int baud)
{
    return std::make_unique<QtSerialPort>(port, baud);
}

QStringList list_serial_ports()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names << info.portName();
    return names;
}

} // namespace tavimor
