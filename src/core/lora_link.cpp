#include "lora_link.h"

#include "abort_event.h"
#include "clock.h"
#include "errors.h"

#include <algorithm>

namespace tavimor {

namespace {

// Limits are compared with a little slack so that a clock that adds up 10 ms steps in floating
// point still stops on the poll where the limit is reached, not one poll later.
constexpr double SLACK = 1e-9;

// The module's command language is ASCII; anything else goes out as "?" (one per character).
QByteArray ascii(const QString &text)
{
    QByteArray out;
    const auto code_points = text.toUcs4();
    out.reserve(code_points.size());
    for (char32_t c : code_points)
        out.append(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace

void noop(const QString &) {}

void say(const Progress &progress, const QString &line)
{
    if (progress)
        progress(line);
}

std::optional<int> &PREFERRED_BAUD()
{
    static std::optional<int> baud;
    return baud;
}

LoraLink::LoraLink(const QString &port, int baud) : m_port(port), m_baud(baud)
{
    m_ser = SERIAL_FACTORY()(port, baud);
    if (!m_ser)
        throw PortError(QStringLiteral("Could not open %1").arg(port));
}

LoraLink::~LoraLink() { close(); }

void LoraLink::close()
{
    if (!m_ser)
        return;
    try {
        m_ser->close();
    } catch (...) {
        // The port is given up either way.
    }
    m_ser.reset();
}

QString LoraLink::read(double total, double idle, AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    Clock &clock = link_clock();
    QByteArray buf;
    const double start = clock.now();
    double last = start;
    for (;;) {
        if (abort && abort->is_set())
            throw FlowAborted();
        const qint64 waiting = m_ser->bytes_waiting();
        if (waiting > 0) {
            const QByteArray got = m_ser->read(waiting);
            if (!got.isEmpty()) {
                buf += got;
                last = clock.now();
                // A line that never falls silent (a module streaming radio data) must not hold
                // the exchange past its total; a reply that ends in time is read on at once.
                if (last - start >= total - SLACK)
                    break;
                continue;
            }
        }
        const double t = clock.now();
        if (!buf.isEmpty() && t - last >= idle - SLACK)
            break;
        if (t - start >= total - SLACK)
            break;
        m_ser->wait_for_input(POLL_SLICE);
    }
    return QString::fromLatin1(buf);
}

std::pair<bool, QString> LoraLink::enter_cmd(AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    m_ser->discard_input();
    m_ser->write(QByteArrayLiteral("+++"));
    const QString reply = read(ENTER_TOTAL, ENTER_IDLE, abort);
    return {reply.toLower().contains(QLatin1String("setup")), reply};
}

double LoraLink::effective_total(double total) const
{
    if (m_baud != 0 && m_baud < 9600)
        return std::max(total, 7300.0 / m_baud + 1.5);
    return total;
}

QString LoraLink::at(const QString &cmd, std::optional<double> total, std::optional<double> idle, AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    m_ser->discard_input();
    m_ser->write(ascii(cmd) + QByteArrayLiteral("\r\n"));
    return read(effective_total(total.value_or(AT_TOTAL)), idle.value_or(AT_IDLE), abort);
}

void wait_abortable(double sec, AbortEvent *abort)
{
    if (!abort) {
        link_clock().sleep(sec);
        return;
    }
    if (link_clock().wait(*abort, sec))
        throw FlowAborted();
}

void bail(LoraLink &link, double total)
{
    try {
        // No abort flag: an abort that is already set must not cut the exit short.
        link.at(QStringLiteral("AT+EXIT"), total, std::nullopt, nullptr);
    } catch (...) {
        // The module is left as it is; closing is all that matters now.
    }
    link.close();
}

} // namespace tavimor
