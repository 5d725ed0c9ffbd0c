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
    static const QRegularExpression password(QStringLiteral("(VFPW|STPW)=<[^>\\r\\n]*>?"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromLatin1(bytes);
    text.replace(password, QStringLiteral("\\1=<…>"));
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// How much later than the longest delay seen a module's late line may still come: what a poll and
// an adapter's hand-over add.
constexpr double SETTLE_MARGIN = 0.03;
// A delay known only as "before the next command went out" counts at most this long.
constexpr double GAP_CAP = 0.5;

// Commands whose "OK" proves something: the module took the parameters, the new password, or holds
// the password tried.
bool proves(const QString &cmd)
{
    return cmd.startsWith(QLatin1String("AT+WRIT="), Qt::CaseInsensitive) ||
           cmd.startsWith(QLatin1String("AT+STPW="), Qt::CaseInsensitive) ||
           cmd.startsWith(QLatin1String("AT+VFPW="), Qt::CaseInsensitive);
}

// The lines of one reply as they come, each sorted by the command's shape: kept (part of the
// reply), stale (fits no part of it: dropped) or trailing (came after the reply had ended).
class ReplyLines {
public:
    enum class Sort { kept, stale, trailing };
    struct Line {
        QByteArray bytes;
        double first; // when its first byte came
        Sort sort;
    };

    ReplyLines(ReplyShape shape, QString key, bool late) : m_shape(shape), m_key(std::move(key)), m_late(late) {}

    // Bytes that came at `t`; returns the lines they completed that are not kept in the reply.
    std::vector<Line> add(const QByteArray &got, double t)
    {
        std::vector<Line> out;
        if (m_partial.isEmpty())
            m_partial_first = t;
        m_partial += got;
        for (qsizetype nl = m_partial.indexOf('\n'); nl >= 0; nl = m_partial.indexOf('\n')) {
            const QByteArray bytes = m_partial.left(nl + 1);
            m_partial.remove(0, nl + 1);
            const double first = m_partial_first;
            m_partial_first = t;
            const Sort sort = sort_line(QString::fromLatin1(bytes));
            const bool joins = m_shape == ReplyShape::any || m_shape == ReplyShape::enter ||
                               m_shape == ReplyShape::final_line;
            if (sort == Sort::kept || (sort == Sort::trailing && joins))
                m_kept += bytes;
            if (sort == Sort::kept && !is_blank(QString::fromLatin1(bytes))) {
                m_reply_end = t;
                m_has_reply = true;
            }
            if (sort != Sort::kept)
                out.push_back({bytes, first, sort});
            if (sort == Sort::trailing)
                m_trailed = true;
        }
        return out;
    }
    void set_late() { m_late = true; }
    // A reply that may end a grace after its last byte.
    [[nodiscard]] bool complete() const { return m_complete; }
    [[nodiscard]] bool has_reply() const { return m_has_reply; }
    [[nodiscard]] double reply_end() const { return m_reply_end; }
    [[nodiscard]] bool trailed() const { return m_trailed; }
    // The kept lines and what came of an unfinished line.
    [[nodiscard]] QByteArray text() const { return m_kept + m_partial; }

private:
    Sort sort_line(const QString &line)
    {
        if (is_blank(line))
            return Sort::kept;
        if (m_closed)
            return Sort::trailing;
        switch (m_shape) {
        case ReplyShape::any:
            return Sort::kept;
        case ReplyShape::enter:
            if (line.contains(QLatin1String("setup"), Qt::CaseInsensitive))
                close();
            return Sort::kept;
        case ReplyShape::final_line:
            if (is_final_line(line))
                close();
            return Sort::kept;
        case ReplyShape::read_record:
            if (m_record) { // a line after the record: the record is no longer the last line
                close();
                return Sort::kept;
            }
            if (parse_read_csv(line)) {
                m_record = m_complete = true;
                m_closed = m_late; // a module that talks late follows it with its own line
                return Sort::kept;
            }
            if (is_refusal(line)) {
                close();
                return Sort::kept;
            }
            return is_ok(line) ? Sort::stale : Sort::kept;
        case ReplyShape::query_block:
            if (is_refusal(line) || (is_ok(line) && m_labels)) {
                close();
                return Sort::kept;
            }
            if (is_ok(line))
                return Sort::stale;
            m_labels = m_labels || has_block_label(line);
            return Sort::kept;
        case ReplyShape::value:
            return sort_value(line);
        }
        return Sort::kept;
    }

    Sort sort_value(const QString &line)
    {
        const bool after_echo = m_after_echo;
        m_after_echo = false;
        if (is_refusal(line)) {
            close();
            return Sort::kept;
        }
        if (is_ok(line)) {
            if (!m_complete)
                return Sort::stale; // an "OK" before any value answers some other command
            close();
            return Sort::kept;
        }
        if (is_query_echo(line, m_key)) {
            m_after_echo = true;
            return Sort::kept;
        }
        if (const std::optional<QString> v = key_value(line, m_key)) {
            m_complete = m_complete || is_whole_value(*v);
            return Sort::kept;
        }
        if (after_echo && is_whole_value(QStringView(line).trimmed())) {
            m_complete = true;
            return Sort::kept;
        }
        return Sort::stale;
    }

    void close() { m_complete = m_closed = true; }

    ReplyShape m_shape;
    QString m_key;
    bool m_late;
    QByteArray m_partial;
    double m_partial_first = 0;
    QByteArray m_kept;
    bool m_complete = false;
    bool m_closed = false;
    bool m_has_reply = false;
    double m_reply_end = 0;
    bool m_trailed = false;
    bool m_record = false;
    bool m_labels = false;
    bool m_after_echo = false;
};

} // namespace

ReplyShape shape_of(const QString &cmd, QString *key)
{
    static const QRegularExpression query(QStringLiteral("^AT\\+([A-Z]+)=\\?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (cmd == QLatin1String("+++"))
        return ReplyShape::enter;
    if (cmd.compare(READ_CMD, Qt::CaseInsensitive) == 0)
        return ReplyShape::read_record;
    if (cmd.compare(QLatin1String("AT+QUEY"), Qt::CaseInsensitive) == 0)
        return ReplyShape::query_block;
    if (const QRegularExpressionMatch m = query.match(cmd); m.hasMatch()) {
        if (key)
            *key = m.captured(1).toUpper();
        return ReplyShape::value;
    }
    return ReplyShape::final_line;
}

LoraLink::LoraLink(const QString &port, int baud, LinkAccess access)
    : m_port(port), m_baud(baud), m_access(std::move(access))
{
    m_ser = m_access.open(port, baud);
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

QString LoraLink::read(double total, double idle, AbortEvent *abort)
{
    return read_shaped(total, idle, abort, ReplyShape::any, {}, {});
}

QString LoraLink::read_shaped(double total, double idle, AbortEvent *abort, ReplyShape shape, const QString &cmd,
                              const QString &key)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    Clock &clock = *m_access.clock;
    // A module that talks late is read with the full idle limit of an AT command (also the short
    // one of the password test), so that its late line still joins its own reply.
    const bool at_command = shape != ReplyShape::any && shape != ReplyShape::enter;
    const double late_idle = at_command ? std::max(idle, AT_IDLE) : idle;
    const double grace = std::min(idle, reply_grace());
    ReplyLines lines(shape, key, m_late);
    bool got_any = false;
    const double start = clock.now();
    double last = start;
    const auto quiet = [&] {
        if (m_late)
            return late_idle;
        return at_command && lines.complete() ? grace : idle;
    };
    for (;;) {
        if (abort && abort->is_set())
            throw FlowAborted();
        const qint64 waiting = m_ser->bytes_waiting();
        if (waiting > 0) {
            const QByteArray got = m_ser->read(waiting);
            if (!got.isEmpty()) {
                got_any = true;
                last = clock.now();
                for (const ReplyLines::Line &line : lines.add(got, last)) {
                    const bool trailing = line.sort == ReplyLines::Sort::trailing;
                    std::optional<double> gap;
                    if (trailing || lines.has_reply()) {
                        gap = line.first - lines.reply_end();
                    } else if (m_reply_end) {
                        // Before this reply: the late line of the last one.
                        gap = line.first - *m_reply_end;
                        m_reply_trailed = true;
                    }
                    const QString what = trailing ? QStringLiteral("line after the reply to %1") :
                                                    QStringLiteral("line out of turn dropped while waiting for the reply to %1");
                    saw_stale(line.bytes, what.arg(loggable(ascii(cmd))), gap);
                    lines.set_late();
                }
                // A line that never falls silent (a module streaming radio data) must not hold
                // the exchange past its total; a reply that ends in time is read on at once.
                if (last - start >= total - SLACK)
                    break;
                continue;
            }
        }
        const double t = clock.now();
        const double silence = quiet();
        if (got_any && t - last >= silence - SLACK)
            break;
        if (t - start >= total - SLACK)
            break;
        // Wake no later than the silence or the total ends: a complete reply is not held for the
        // rest of a poll slice.
        double next = start + total;
        if (got_any)
            next = std::min(next, last + silence);
        m_ser->wait_for_input(std::clamp(next - t, 0.001, POLL_SLICE), clock);
    }
    if (lines.has_reply()) {
        m_reply_end = lines.reply_end();
        m_reply_trailed = lines.trailed();
    } else {
        m_reply_trailed = true; // nothing of this reply is still to come
    }
    return QString::fromLatin1(lines.text());
}

std::pair<bool, QString> LoraLink::enter_cmd(AbortEvent *abort, double total)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    drop_stale_input();
    m_ser->write(QByteArrayLiteral("+++"));
    const QString reply = read_shaped(total, ENTER_IDLE, abort, ReplyShape::enter, QStringLiteral("+++"), {});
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

void LoraLink::saw_stale(const QByteArray &bytes, const QString &context, std::optional<double> gap)
{
    m_late = true;
    if (gap)
        m_late_gap = std::max(m_late_gap, std::clamp(*gap, 0.0, GAP_CAP));
    qCDebug(lcLink).noquote() << QStringLiteral("%1: %2: %3").arg(m_port, context, loggable(bytes));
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
    if (stale.isEmpty())
        return;
    std::optional<double> gap;
    if (m_reply_end)
        gap = m_access.clock->now() - *m_reply_end;
    saw_stale(stale, QStringLiteral("%1 bytes after the last reply dropped").arg(stale.size()), gap);
    m_reply_trailed = true;
}

void LoraLink::settle(AbortEvent *abort)
{
    if (!m_late || m_reply_trailed || !m_reply_end)
        return;
    Clock &clock = *m_access.clock;
    const double deadline = *m_reply_end + m_late_gap + SETTLE_MARGIN;
    QByteArray got;
    double first = 0;
    for (double t = clock.now(); t < deadline - SLACK; t = clock.now()) {
        if (abort && abort->is_set())
            throw FlowAborted();
        if (const qint64 waiting = m_ser->bytes_waiting(); waiting > 0) {
            if (got.isEmpty())
                first = t;
            got += m_ser->read(waiting);
            if (got.contains('\n'))
                break; // the late line has come: the line is quiet now
            continue;
        }
        m_ser->wait_for_input(std::clamp(deadline - t, 0.001, POLL_SLICE), clock);
    }
    m_reply_trailed = true;
    if (!got.isEmpty())
        saw_stale(got, QStringLiteral("%1 bytes after the last reply dropped").arg(got.size()), first - *m_reply_end);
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
    QString key;
    const ReplyShape shape = shape_of(cmd, &key);
    if (proves(cmd))
        settle(abort);
    drop_stale_input();
    m_ser->write(ascii(cmd) + QByteArrayLiteral("\r\n"));
    return read_shaped(total, idle, abort, shape, cmd, key);
}

void LoraLink::send_raw(const QByteArray &bytes)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    m_ser->write(bytes);
}

QByteArray LoraLink::receive_raw(double seconds, AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    Clock &clock = this->clock();
    const double end = clock.now() + seconds;
    for (;;) {
        if (abort && abort->is_set())
            throw FlowAborted();
        if (const qint64 waiting = m_ser->bytes_waiting(); waiting > 0)
            return m_ser->read(waiting);
        const double t = clock.now();
        if (t >= end - SLACK)
            return {};
        m_ser->wait_for_input(std::clamp(end - t, 0.001, POLL_SLICE), clock);
    }
}

void wait_abortable(double sec, AbortEvent *abort, Clock &clock)
{
    if (!abort) {
        clock.sleep(sec);
        return;
    }
    if (clock.wait(*abort, sec))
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
