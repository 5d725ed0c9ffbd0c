#include "lora_link.h"

#include "abort_event.h"
#include "clock.h"
#include "errors.h"
#include "parse.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

namespace tavimor {

namespace {

// Off unless asked for (QT_LOGGING_RULES="tavimor.link.debug=true"): what the line said out of turn.
Q_LOGGING_CATEGORY(lcLink, "tavimor.link", QtInfoMsg)

// The read command, whose reply may end with the record itself instead of "OK".
const QLatin1String READ_CMD("AT+READ=<0000>");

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

// Bytes dropped out of turn as loggable text: a module that echoes a password command late must
// not put the password into the log.
QString loggable(const QByteArray &bytes)
{
    thread_local const QRegularExpression password(QStringLiteral("(VFPW|STPW)=<[^>\\r\\n]*>?"),
                                                   QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromLatin1(bytes);
    text.replace(password, QStringLiteral("\\1=<…>"));
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

namespace {

// "+RSSI:-92", "RSSI = -92", "+ADDR:0x0a1f": the key asked for, then a whole value. An echo of the
// query or another key's line is not the answer. Checked on every poll, so without a regex.
bool is_value_line(QStringView line, const QString &key)
{
    if (key.isEmpty())
        return false;
    if (line.startsWith(u'+'))
        line = line.mid(1);
    if (!line.startsWith(key, Qt::CaseInsensitive))
        return false;
    line = line.mid(key.size()).trimmed();
    if (!line.startsWith(u':') && !line.startsWith(u'='))
        return false;
    line = line.mid(1).trimmed();
    if (line.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        line = line.mid(2);
    else if (line.startsWith(u'-'))
        line = line.mid(1);
    if (line.isEmpty())
        return false;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

} // namespace

bool reply_complete(const QByteArray &reply, ReplyEnd end, const QString &key)
{
    if (end == ReplyEnd::silence || !reply.endsWith("\r\n"))
        return false;
    const QString text = QString::fromLatin1(reply);
    const QString last = last_line(text);
    if (is_final_line(last))
        return true;
    if (end == ReplyEnd::value_line)
        return is_value_line(last.trimmed(), key);
    return end == ReplyEnd::read_record && parse_read_csv(text).has_value();
}

void noop(const QString &) {}

void say(const Progress &progress, const QString &line)
{
    if (progress)
        progress(line);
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

bool LoraLink::set_baud(int baud)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    if (baud != m_baud && !m_ser->set_rate(baud))
        return false;
    m_baud = baud;
    return true;
}

QString LoraLink::read(double total, double idle, AbortEvent *abort, ReplyEnd end, const QString &key)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    Clock &clock = link_clock();
    const double grace = std::min(idle, reply_grace());
    QByteArray buf;
    const double start = clock.now();
    double last = start;
    double quiet = idle; // silence that ends the read: the grace once the reply is complete
    for (;;) {
        if (abort && abort->is_set())
            throw FlowAborted();
        const qint64 waiting = m_ser->bytes_waiting();
        if (waiting > 0) {
            const QByteArray got = m_ser->read(waiting);
            if (!got.isEmpty()) {
                buf += got;
                last = clock.now();
                quiet = reply_complete(buf, end, key) ? grace : idle;
                // A line that never falls silent (a module streaming radio data) must not hold
                // the exchange past its total; a reply that ends in time is read on at once.
                if (last - start >= total - SLACK)
                    break;
                continue;
            }
        }
        const double t = clock.now();
        if (!buf.isEmpty() && t - last >= quiet - SLACK)
            break;
        if (t - start >= total - SLACK)
            break;
        // Wake no later than the silence or the total ends: a complete reply is not held for the
        // rest of a poll slice.
        double next = start + total;
        if (!buf.isEmpty())
            next = std::min(next, last + quiet);
        m_ser->wait_for_input(std::clamp(next - t, 0.001, POLL_SLICE));
    }
    return QString::fromLatin1(buf);
}

std::pair<bool, QString> LoraLink::enter_cmd(AbortEvent *abort, double total)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    drop_stale_input();
    m_ser->write(QByteArrayLiteral("+++"));
    const QString reply = read(total, ENTER_IDLE, abort);
    return {reply.toLower().contains(QLatin1String("setup")), reply};
}

double LoraLink::effective_total(double total) const
{
    if (m_baud != 0 && m_baud < 9600)
        return std::max(total, 7300.0 / m_baud + 1.5);
    return total;
}

double LoraLink::reply_grace() const
{
    return m_baud > 0 ? std::max(REPLY_GRACE, 3 * 10.0 / m_baud) : REPLY_GRACE;
}

void LoraLink::drop_stale_input()
{
    // Read what is waiting first (the port pulls in what its driver holds), then let the port
    // drop whatever else arrived meanwhile. One pass: a line that never falls silent must not
    // hold the next command back.
    QByteArray stale;
    if (const qint64 waiting = m_ser->bytes_waiting(); waiting > 0)
        stale = m_ser->read(waiting);
    m_ser->discard_input();
    if (!stale.isEmpty())
        qCDebug(lcLink).noquote() << QStringLiteral("%1: %2 bytes after the last reply dropped: %3")
                                         .arg(m_port)
                                         .arg(stale.size())
                                         .arg(loggable(stale));
}

QString LoraLink::at(const QString &cmd, std::optional<double> total, std::optional<double> idle, AbortEvent *abort)
{
    return exchange(cmd, effective_total(total.value_or(AT_TOTAL)), idle.value_or(AT_IDLE), abort);
}

QString LoraLink::at_within(const QString &cmd, double total, AbortEvent *abort)
{
    return exchange(cmd, total, AT_IDLE, abort);
}

QString LoraLink::exchange(const QString &cmd, double total, double idle, AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    drop_stale_input();
    m_ser->write(ascii(cmd) + QByteArrayLiteral("\r\n"));
    // A single-value query ("AT+RSSI=?", "AT+ADDR=?") is answered by its value line, with or
    // without an OK after it.
    thread_local const QRegularExpression query(QStringLiteral("^AT\\+([A-Z]+)=\\?$"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch asked = query.match(cmd);
    const ReplyEnd end = cmd == READ_CMD      ? ReplyEnd::read_record
                         : asked.hasMatch() ? ReplyEnd::value_line
                                            : ReplyEnd::final_line;
    return read(total, idle, abort, end, asked.captured(1));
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
