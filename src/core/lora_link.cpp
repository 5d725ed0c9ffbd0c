#include "lora_link.h"

#include "abort_event.h"
#include "clock.h"
#include "errors.h"
#include "parse.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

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
// The longest late delay waited for before every command: a measure beyond it (a line that was only
// found later) is taken as this long.
constexpr double GAP_CAP = 1.0;
// The longest delay of the answer to "+++" that stands in for the AT commands' own, until one of
// them has been answered.
constexpr double ENTER_DELAY_CAP = 0.3;

bool is_at_command(ReplyShape shape) { return shape != ReplyShape::any && shape != ReplyShape::enter; }

// The lines of one reply as they come, each sorted by the command's shape: kept (part of the
// reply), stale (fits no part of it, or came before the command could be answered: dropped) or
// trailing (came after the reply had ended).
class ReplyLines {
public:
    enum class Sort { kept, stale, trailing };
    struct Line {
        QByteArray bytes;
        double first; // when its first byte came
        Sort sort;
        bool early = false; // complete before its command could have been answered
    };

    // `crossed`: when the command's bytes had reached the module (none for a direct read);
    // `byte_s`: one byte's time on the wire. `late`: the module is known to talk late; `settled`:
    // the delay of its late line when it is, and nothing of the last reply is still due: a final
    // line that comes that long after this reply's own is the reply's late line, not a second
    // answer.
    ReplyLines(ReplyShape shape, QString key, bool late, std::optional<double> settled, std::optional<double> crossed,
               double byte_s)
        : m_shape(shape), m_key(std::move(key)), m_late(late), m_settled(settled), m_crossed(crossed),
          m_byte_s(byte_s)
    {
    }

    // Bytes that came at `t`; returns the lines they completed (or undid) that are not kept in the
    // reply.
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
            const QString text = QString::fromLatin1(bytes);
            if (is_blank(text)) {
                keep(bytes, first, t, false, false);
                continue;
            }
            if (m_crossed && t < *m_crossed + static_cast<double>(m_bytes + bytes.size()) * m_byte_s - SLACK) {
                out.push_back({bytes, first, Sort::stale, true});
                m_late = true;
                continue;
            }
            m_heard = true;
            m_tentative = false;
            Sort sort = sort_line(text, out);
            if (sort == Sort::stale && m_complete)
                sort = Sort::trailing; // after a complete reply: its own late line
            const bool own_late_line = m_settled && first >= m_end + *m_settled - SETTLE_MARGIN - SLACK;
            const bool joins = m_shape == ReplyShape::any || m_shape == ReplyShape::enter ||
                               (m_shape == ReplyShape::final_line && !own_late_line);
            if (sort == Sort::kept || (sort == Sort::trailing && joins))
                keep(bytes, first, t, sort == Sort::kept, m_tentative);
            if (sort != Sort::kept)
                out.push_back({bytes, first, sort});
            if (sort == Sort::trailing)
                m_trailed = true;
            if (sort != Sort::kept)
                m_late = true;
        }
        return out;
    }
    // A reply that may end a grace after its last byte.
    [[nodiscard]] bool complete() const { return m_complete; }
    // Whether anything but lines that came before the command could be answered has come: the idle
    // limit counts from then on.
    [[nodiscard]] bool heard() const { return m_heard || !m_partial.isEmpty(); }
    [[nodiscard]] bool has_reply() const { return m_first.has_value(); }
    [[nodiscard]] double reply_end() const { return m_end; }
    [[nodiscard]] double reply_first() const { return m_first.value_or(m_end); }
    [[nodiscard]] bool trailed() const { return m_trailed; }
    // Whether the reply held what only its own command is answered with: the setup word, a record,
    // a value or labels (a success or a refusal may have answered another command).
    [[nodiscard]] bool own_answer() const
    {
        return m_record || m_value || m_labels || (m_shape == ReplyShape::enter && m_closed);
    }
    // The kept lines and what came of an unfinished line.
    [[nodiscard]] QByteArray text() const
    {
        QByteArray out;
        for (const Kept &k : m_kept)
            out += k.bytes;
        return out + m_partial;
    }

private:
    struct Kept {
        QByteArray bytes;
        double first;
        double last;
        bool own;       // part of the reply itself (a trailing line that joins it is not)
        bool tentative; // a refusal that a value, a record or labels coming after it undo
    };

    void keep(const QByteArray &bytes, double first, double last, bool own, bool tentative)
    {
        m_kept.push_back({bytes, first, last, own, tentative});
        m_bytes += bytes.size();
        if (own && !is_blank(QString::fromLatin1(bytes))) {
            if (!m_first)
                m_first = first;
            m_end = last;
        }
    }

    // The module answered with what its command asks for: a refusal before it in the same reply
    // answered something else. It leaves the reply, as a stale line.
    void undo_refusal(std::vector<Line> &out)
    {
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (!it->tentative) {
                ++it;
                continue;
            }
            out.push_back({it->bytes, it->first, Sort::stale});
            m_bytes -= it->bytes.size();
            it = m_kept.erase(it);
            m_late = true;
        }
        m_first.reset();
        for (const Kept &k : m_kept)
            if (k.own && !is_blank(QString::fromLatin1(k.bytes)) && !m_first)
                m_first = k.first;
    }

    // A refusal before anything the command asks for: the reply's end, unless its data follows.
    Sort refuse()
    {
        m_complete = true;
        m_tentative = true;
        return Sort::kept;
    }

    Sort sort_line(const QString &line, std::vector<Line> &out)
    {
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
                undo_refusal(out);
                m_record = m_complete = true;
                m_closed = m_late; // a module that talks late follows it with its own line
                return Sort::kept;
            }
            if (is_refusal(line))
                return refuse();
            return is_ok(line) ? Sort::stale : Sort::kept;
        case ReplyShape::query_block:
            if (m_labels && is_final_line(line)) {
                close();
                return Sort::kept;
            }
            if (is_refusal(line))
                return refuse();
            if (is_ok(line))
                return Sort::stale; // an "OK" before any label answers some other command
            if (has_block_label(line)) {
                undo_refusal(out);
                m_labels = true;
                m_complete = false; // the block is complete with its closing line
            }
            return Sort::kept;
        case ReplyShape::value:
            return sort_value(line, out);
        }
        return Sort::kept;
    }

    Sort sort_value(const QString &line, std::vector<Line> &out)
    {
        const bool after_echo = m_after_echo;
        m_after_echo = false;
        if (is_refusal(line)) {
            // A value the query was answered with is not taken back by a refusal after it.
            if (m_value)
                return Sort::stale;
            return refuse();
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
            if (is_whole_value(*v))
                took_value(out);
            return Sort::kept;
        }
        if (after_echo && is_whole_value(QStringView(line).trimmed())) {
            took_value(out);
            return Sort::kept;
        }
        return Sort::stale;
    }

    void took_value(std::vector<Line> &out)
    {
        undo_refusal(out);
        m_value = m_complete = true;
    }

    void close() { m_complete = m_closed = true; }

    ReplyShape m_shape;
    QString m_key;
    bool m_late;
    std::optional<double> m_settled;
    std::optional<double> m_crossed;
    double m_byte_s;
    QByteArray m_partial;
    double m_partial_first = 0;
    std::vector<Kept> m_kept;
    qsizetype m_bytes = 0; // of the kept lines: what has crossed the wire of this reply
    bool m_complete = false;
    bool m_closed = false;
    bool m_tentative = false; // the line being sorted is a refusal that data after it would undo
    bool m_heard = false;
    std::optional<double> m_first;
    double m_end = 0;
    bool m_trailed = false;
    bool m_record = false;
    bool m_labels = false;
    bool m_value = false;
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
    if (m_memory)
        m_memory->add(m_habits);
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
    return read_shaped(total, idle, abort, ReplyShape::any, {}, {}, std::nullopt, 0);
}

QString LoraLink::read_shaped(double total, double idle, AbortEvent *abort, ReplyShape shape, const QString &cmd,
                              const QString &key, std::optional<double> written, qsizetype sent)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    Clock &clock = *m_access.clock;
    const bool at_command = is_at_command(shape);
    const double grace = std::min(idle, reply_grace());
    const double byte_s = m_baud > 0 ? 10.0 / m_baud : 0.0;
    std::optional<double> crossed;
    if (written)
        crossed = *written + static_cast<double>(sent) * byte_s;
    std::optional<double> settled;
    if (m_habits.late && m_reply_trailed)
        settled = m_habits.late_gap;
    ReplyLines lines(shape, key, m_habits.late, settled, crossed, byte_s);
    // A complete answer does not end the exchange before the module's quickest answer could have
    // come: a line of another reply that came early then meets the command's own answer here.
    std::optional<double> not_before;
    std::optional<double> delay = m_habits.answer_delay;
    if (!delay && m_habits.enter_delay)
        delay = std::min(*m_habits.enter_delay, ENTER_DELAY_CAP);
    if (at_command && crossed && delay)
        not_before = *crossed + *delay + grace;
    bool got_any = false;
    const double start = clock.now();
    double last = start;
    const auto quiet = [&] { return at_command && lines.complete() ? grace : idle; };
    const auto may_end = [&](double t) {
        return !(at_command && lines.complete() && not_before && t < *not_before - SLACK);
    };
    for (;;) {
        if (abort && abort->is_set())
            throw FlowAborted();
        const qint64 waiting = m_ser->bytes_waiting();
        if (waiting > 0) {
            const QByteArray got = m_ser->read(waiting);
            if (!got.isEmpty()) {
                const double now = clock.now();
                const std::vector<ReplyLines::Line> out = lines.add(got, now);
                if (lines.heard()) {
                    got_any = true;
                    // The guard after the setup word counts from it: the module's late line after
                    // it does not hold "+++" for a guard of its own.
                    last = shape == ReplyShape::enter && lines.complete() ? lines.reply_end() : now;
                }
                for (const ReplyLines::Line &line : out) {
                    const bool trailing = line.sort == ReplyLines::Sort::trailing;
                    std::optional<double> gap;
                    if (trailing) {
                        gap = line.first - lines.reply_end();
                    } else if (m_reply_end) {
                        // Before this reply's own lines, or in their place: the late line of the
                        // last one.
                        gap = line.first - *m_reply_end;
                        m_reply_trailed = true;
                    }
                    QString what = trailing ? QStringLiteral("line after the reply to %1")
                                            : QStringLiteral("line out of turn dropped while waiting for the reply to %1");
                    if (line.early)
                        what = QStringLiteral("line that came before %1 could be answered, dropped");
                    saw_stale(line.bytes, what.arg(loggable(ascii(cmd))), gap);
                }
                // A line that never falls silent (a module streaming radio data) must not hold
                // the exchange past its total; a reply that ends in time is read on at once.
                if (now - start >= total - SLACK)
                    break;
                continue;
            }
        }
        const double t = clock.now();
        const double silence = quiet();
        if (got_any && t - last >= silence - SLACK && may_end(t))
            break;
        if (t - start >= total - SLACK)
            break;
        // Wake no later than the silence or the total ends: a complete reply is not held for the
        // rest of a poll slice.
        double next = start + total;
        if (got_any)
            next = std::min(next, std::max(last + silence, may_end(last + silence) ? 0.0 : *not_before));
        m_ser->wait_for_input(std::clamp(next - t, 0.001, POLL_SLICE), clock);
    }
    if (lines.has_reply()) {
        m_reply_end = lines.reply_end();
        m_reply_trailed = lines.trailed();
        if (crossed && lines.own_answer()) {
            const double took = std::max(0.0, lines.reply_first() - *crossed);
            std::optional<double> &seen = at_command ? m_habits.answer_delay : m_habits.enter_delay;
            if (shape != ReplyShape::any)
                seen = std::min(seen.value_or(took), took);
        }
    } else {
        m_reply_trailed = true; // nothing of this reply is still to come
    }
    return QString::fromLatin1(lines.text());
}

std::pair<bool, QString> LoraLink::enter_cmd(AbortEvent *abort, double total)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    settle(abort);
    drop_stale_input();
    const QByteArray plus = QByteArrayLiteral("+++");
    const double written = m_access.clock->now();
    m_ser->write(plus);
    const QString reply = read_shaped(total, ENTER_IDLE, abort, ReplyShape::enter, QStringLiteral("+++"), {}, written,
                                      plus.size());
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

void LoraLink::keep_habits_in(HabitsMemory *memory)
{
    m_memory = memory;
    if (m_memory)
        learn(m_memory->get());
}

void LoraLink::saw_stale(const QByteArray &bytes, const QString &context, std::optional<double> gap)
{
    m_habits.late = true;
    if (gap)
        m_habits.late_gap = std::max(m_habits.late_gap, std::clamp(*gap, 0.0, GAP_CAP));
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

std::pair<QByteArray, double> LoraLink::drain(AbortEvent *abort, bool one_line,
                                              const std::function<double(double)> &stop_at)
{
    Clock &clock = *m_access.clock;
    QByteArray got;
    double first = 0;
    double last = clock.now();
    for (double t = last; t < stop_at(last) - SLACK; t = clock.now()) {
        if (abort && abort->is_set())
            throw FlowAborted();
        if (const qint64 waiting = m_ser->bytes_waiting(); waiting > 0) {
            if (got.isEmpty())
                first = t;
            got += m_ser->read(waiting);
            last = clock.now();
            if (one_line && got.contains('\n'))
                break;
            continue;
        }
        m_ser->wait_for_input(std::clamp(stop_at(last) - t, 0.001, POLL_SLICE), clock);
    }
    return {got, first};
}

void LoraLink::settle(AbortEvent *abort)
{
    if (!m_habits.late || m_reply_trailed || !m_reply_end)
        return;
    // Until the late line has come (the line is quiet then), or cannot come any more.
    const double deadline = *m_reply_end + m_habits.late_gap + SETTLE_MARGIN;
    const auto [got, first] = drain(abort, true, [deadline](double) { return deadline; });
    // A line that did not come in time may still come: the next reply is read as one that may
    // meet it.
    if (got.isEmpty())
        return;
    m_reply_trailed = true;
    saw_stale(got, QStringLiteral("%1 bytes after the last reply dropped").arg(got.size()), first - *m_reply_end);
}

void LoraLink::quiet_down(AbortEvent *abort)
{
    if (!m_ser)
        throw PortError(QStringLiteral("Port is not open"));
    // Which line of an answer that held two came late, and when the other one's late line comes,
    // is not known: the wait is for the longest delay ever waited for.
    const double wait = std::max(m_habits.late_gap, GAP_CAP) + SETTLE_MARGIN;
    const double until = m_access.clock->now() + 3 * wait; // a line that never falls silent ends it too
    const auto [got, first] = drain(abort, false, [&](double last) { return std::min(last + wait, until); });
    m_reply_trailed = true;
    if (!got.isEmpty()) {
        std::optional<double> gap;
        if (m_reply_end)
            gap = first - *m_reply_end;
        saw_stale(got, QStringLiteral("%1 bytes after the last reply dropped").arg(got.size()), gap);
    }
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
    settle(abort);
    drop_stale_input();
    const QByteArray bytes = ascii(cmd) + QByteArrayLiteral("\r\n");
    const double written = m_access.clock->now();
    m_ser->write(bytes);
    return read_shaped(total, idle, abort, shape, cmd, key, written, bytes.size());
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
