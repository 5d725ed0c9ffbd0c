#include "serial_port.h"

#include "clock.h"
#include "errors.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QFile>
#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace tavimor {

namespace {

constexpr int WRITE_TIMEOUT_MS = 1000;

#ifndef _WIN32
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
        if (!m_port.open(QIODevice::ReadWrite)) {
            QString hint;
            if (m_port.error() == QSerialPort::PermissionError)
                hint = open_hint(inspect_refused_open(port_device_path(port)));
            throw PortError(m_port.errorString(), hint);
        }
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

    bool set_rate(int baud) override
    {
        ensure_open();
        m_port.clearError();
        return m_port.setBaudRate(baud);
    }

    void wait_for_input(double seconds, Clock &clock) override
    {
        // Only real time can be spent blocking on the device; under any other clock fall back to
        // the clock's own sleep so that its time still moves.
        if (&clock != &monotonic_clock()) {
            SerialPort::wait_for_input(seconds, clock);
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

#else
// The port through the Windows communications functions, synchronously: the link only asks what
// is waiting, reads that, writes and waits for input, and none of that needs overlapped I/O.
// RTS and DTR are off in the settings the port opens with, so the adapter never sees them
// raised, not even for a moment.
class WinSerialPort : public SerialPort {
public:
    WinSerialPort(const QString &port, int baud)
    {
        const QString path = port.startsWith(QLatin1String("\\\\.\\")) ? port : QStringLiteral("\\\\.\\") + port;
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            const DWORD why = GetLastError();
            OpenDenial busy;
            busy.fault = OpenFault::busy;
            busy.device = port;
            // Windows refuses a port that another program holds as access denied.
            throw PortError(qt_error_string(int(why)), why == ERROR_ACCESS_DENIED ? open_hint(busy) : QString());
        }
        if (!set_rate(baud) || !SetupComm(m_handle, 4096, 4096) || !immediate_reads()) {
            const QString why = qt_error_string(int(GetLastError()));
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
            throw PortError(why);
        }
        PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    ~WinSerialPort() override { close(); }

    qint64 bytes_waiting() override
    {
        ensure_open();
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(m_handle, &errors, &stat))
            lost();
        return qint64(stat.cbInQue);
    }

    QByteArray read(qint64 n) override
    {
        ensure_open();
        QByteArray data(std::max<qint64>(n, 0), Qt::Uninitialized);
        DWORD got = 0;
        if (!data.isEmpty() && !ReadFile(m_handle, data.data(), DWORD(data.size()), &got, nullptr))
            lost();
        data.truncate(qsizetype(got));
        return data;
    }

    void write(const QByteArray &data) override
    {
        ensure_open();
        DWORD sent = 0;
        if (!WriteFile(m_handle, data.constData(), DWORD(data.size()), &sent, nullptr))
            lost();
        if (sent != DWORD(data.size()))
            throw PortError(QStringLiteral("Write timed out"));
    }

    void discard_input() override
    {
        ensure_open();
        if (!PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_RXABORT))
            lost();
    }

    void close() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    bool set_rate(int baud) override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return false;
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(m_handle, &dcb))
            return false;
        dcb.BaudRate = DWORD(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        return SetCommState(m_handle, &dcb) != 0;
    }

    void wait_for_input(double seconds, Clock &clock) override
    {
        if (&clock != &monotonic_clock()) {
            SerialPort::wait_for_input(seconds, clock);
            return;
        }
        // The driver is asked again every few milliseconds (the system's timer tick) until a
        // byte has come or the pause is over.
        const QDeadlineTimer deadline(std::max(1L, std::lround(seconds * 1000.0)));
        while (bytes_waiting() == 0 && !deadline.hasExpired())
            Sleep(1);
    }

private:
    // Reads return at once with what has arrived; a write gives up after the write time-out.
    bool immediate_reads()
    {
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, WRITE_TIMEOUT_MS};
        return SetCommTimeouts(m_handle, &t) != 0;
    }

    void ensure_open()
    {
        if (!m_lost.isEmpty())
            throw PortError(m_lost); // a lost device stays lost
        if (m_handle == INVALID_HANDLE_VALUE)
            throw PortError(QStringLiteral("Port is not open"));
    }

    // A call on an open port that fails is how an unplugged adapter shows.
    [[noreturn]] void lost()
    {
        m_lost = QStringLiteral("Device disconnected");
        throw PortError(m_lost);
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    QString m_lost;
};
#endif

} // namespace

void SerialPort::wait_for_input(double seconds, Clock &clock) { clock.sleep(seconds); }

bool SerialPort::set_rate(int) { return false; }

std::unique_ptr<SerialPort> real_serial(const QString &port, int baud)
{
#ifdef _WIN32
    return std::make_unique<WinSerialPort>(port, baud);
#else
    return std::make_unique<QtSerialPort>(port, baud);
#endif
}

QList<PortInfo> list_port_infos()
{
    QList<PortInfo> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortInfo p{info.portName(), info.systemLocation(), info.description(), info.manufacturer(),
                   info.serialNumber(), {}, {}};
        if (info.hasVendorIdentifier())
            p.vid = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.pid = info.productIdentifier();
        ports.append(p);
    }
    return usb_first(ports);
}

QStringList list_serial_ports()
{
    return port_names(list_port_infos());
}

QString port_device_path(const QString &port)
{
#ifdef _WIN32
    return port;
#else
    return port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
#endif
}

bool group_grants_use(unsigned mode, unsigned gid)
{
    constexpr unsigned group_read = 040, group_write = 020;
    return gid != 0 && (mode & group_read) && (mode & group_write);
}

QString open_hint(const OpenDenial &denial)
{
    switch (denial.fault) {
    case OpenFault::unknown:
        return {};
    case OpenFault::busy:
        return QStringLiteral("這個埠正被其他程式佔用（例如終端機程式或另一個 Tavimor）：請先關掉那個程式，再按一次。");
    case OpenFault::no_rights:
        break;
    }
    if (!denial.group_may_use)
        return QStringLiteral("這個帳號沒有使用 %1 的權限，這個裝置也沒有開放給一般群組：請系統管理員開放它的權限。")
            .arg(denial.device);
    if (denial.joined_not_yet)
        return QStringLiteral("這個帳號已加入 %1 群組，但要登出再登入才生效：請登出再登入後再試一次。").arg(denial.group);
    return QStringLiteral("這個帳號沒有使用 %1 的權限：請在終端機執行 sudo usermod -aG %2 $USER，然後登出再登入。")
        .arg(denial.device, denial.group);
}

#ifndef _WIN32
namespace {

bool has_group(const std::vector<gid_t> &groups, gid_t gid)
{
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The groups this session runs with (given at log-in).
std::vector<gid_t> session_groups()
{
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(int(groups.size()), groups.data()), 0)));
    groups.push_back(getegid());
    return groups;
}

// The groups the account is listed in now, which a new log-in would give.
std::vector<gid_t> listed_groups()
{
    const passwd *pw = getpwuid(getuid());
    if (!pw)
        return {};
    int n = 0;
    getgrouplist(pw->pw_name, pw->pw_gid, nullptr, &n);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
        return {};
    groups.resize(static_cast<size_t>(n));
    return groups;
}

} // namespace
#endif

OpenDenial inspect_refused_open(const QString &device)
{
    OpenDenial d;
    d.device = device;
#ifndef _WIN32
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0) {
        // The account may use the device, so the refusal came from whoever has it open.
        d.fault = OpenFault::busy;
        return d;
    }
    const int why = errno;
    struct stat st {};
    if (why != EACCES || ::stat(path.constData(), &st) != 0)
        return d;
    d.fault = OpenFault::no_rights;
    if (const group *g = getgrgid(st.st_gid))
        d.group = QString::fromLocal8Bit(g->gr_name);
    d.group_may_use = group_grants_use(st.st_mode, st.st_gid) && !d.group.isEmpty();
    if (d.group_may_use)
        d.joined_not_yet = has_group(listed_groups(), st.st_gid) && !has_group(session_groups(), st.st_gid);
#endif
    return d;
}

} // namespace tavimor
