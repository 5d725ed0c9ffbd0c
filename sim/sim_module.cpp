#include "sim_module.h"

#include "build_settings.h"
#include "clock.h"
#include "errors.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <deque>

namespace tavimor::sim {

namespace {

// Serial frames by format code. Code 2 is 8N1; the rest is this model's own table. A host frame
// and a module frame understand each other when data bits and parity agree: a receiver only checks
// the first stop bit, so 8N2 (code 0) still talks with an 8N1 host.
constexpr Frame FRAMES[] = {
    {8, 'N', 2}, {8, 'E', 1}, {8, 'N', 1}, {8, 'O', 1}, {8, 'E', 2}, {8, 'O', 2}, {7, 'N', 1}, {7, 'E', 1},
    {7, 'O', 1}, {7, 'N', 2}, {7, 'E', 2}, {7, 'O', 2}, {6, 'N', 1}, {6, 'E', 1}, {5, 'N', 1},
};

// Paired by index with WRIT_ORDER: the query for name i answers with the value of WRIT_ORDER[i],
// so the two lists must keep the same order and length.
const char *const QUERY_NAMES[] = {"TFRQ", "RFRQ", "BUAD", "UAMF", "RAPW", "BAND", "SPFT",
                                   "CDRT", "USAD", "USPW", "ADDR", "NTID", "RELY"};

QByteArray line(const QString &text) { return text.toLatin1() + "\r\n"; }

bool is_hex(const QString &s, int len)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]+$"));
    return s.size() == len && re.match(s).hasMatch();
}

bool is_decimal(const QString &s)
{
    // Ten digits at most keep toLongLong far from overflow. Signs, blanks and an empty field fail
    // too, so no field can be negative.
    if (s.isEmpty() || s.size() > 10)
        return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The 13 fields of a write command, frequencies brought to MHz. nullopt when malformed or out of
// range; `hz_form` tells whether a frequency was given in Hz.
std::optional<ModuleParams> parse_write(const QString &fields_text, bool &mhz_form)
{
    // Empty parts are kept, so a field left blank still counts towards the 13 and is then refused
    // by the hexadecimal or decimal test.
    const QStringList f = fields_text.split(QLatin1Char(','));
    if (f.size() != 13)
        return std::nullopt;
    ModuleParams p;
    mhz_form = false;
    for (int i = 0; i < 13; ++i) {
        const Key k = WRIT_ORDER[static_cast<size_t>(i)];
        const QString &v = f[i];
        if (k == Key::addr) {
            if (!is_hex(v, 4))
                return std::nullopt;
            // The text is stored with the letter case the host sent; nothing lowers it here.
            p.addr = v;
        } else if (k == Key::ntid) {
            if (!is_hex(v, 2))
                return std::nullopt;
            p.ntid = v;
        } else {
            if (!is_decimal(v))
                return std::nullopt;
            qint64 n = v.toLongLong();
            if (k == Key::tfrq || k == Key::rfrq) {
                // A value from 1000000 up is taken as Hz, a smaller one as MHz already. So
                // 433000000 becomes 433, 433500000 is refused for its remainder, and 433 stays as
                // it is and sets mhz_form. One frequency in MHz is enough to set the flag for the
                // whole command.
                if (n >= 1000000) {
                    if (n % 1000000 != 0)
                        return std::nullopt; // this module tunes in whole MHz only
                    n /= 1000000;
                } else {
                    mhz_form = true;
                }
            }
            // Tested before the cast: ten digits can exceed an int, as 9999999999 would.
            if (n > 100000)
                return std::nullopt;
            p.set_num(k, static_cast<int>(n));
        }
    }
    // An absent value fails its range just as one outside it does. The range 0 to 14 for uamf
    // covers the 15 entries of FRAMES.
    const auto in = [](std::optional<int> v, int lo, int hi) { return v && *v >= lo && *v <= hi; };
    const bool valid = in(p.tfrq, HW_FMIN, HW_FMAX) && in(p.rfrq, HW_FMIN, HW_FMAX) && in(p.buad, 0, 7) &&
                       in(p.uamf, 0, 14) && in(p.rapw, 1, 22) && in(p.band, 0, 9) && in(p.spft, 6, 12) &&
                       in(p.cdrt, 1, 4) && in(p.usad, 0, 1) && in(p.uspw, 0, 1) && in(p.rely, 0, 1);
    if (!valid)
        return std::nullopt;
    return p;
}

QString factory_pw()
{
    // The length comes from the array itself, so the bytes need no terminating zero.
    return QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof(build::FACTORY_PASSWORD_BYTES));
}

} // namespace

Frame frame_of(int uamf)
{
    // A code outside the table gives a frame with 0 data bits and parity '?', which matches no
    // entry of FRAMES, so a module set to it hears only noise from a host that uses one of those.
    if (uamf < 0 || uamf >= static_cast<int>(std::size(FRAMES)))
        return {0, '?', 0};
    return FRAMES[uamf];
}

bool frames_match(const Frame &a, const Frame &b) { return a.data_bits == b.data_bits && a.parity == b.parity; }

SimModule::SimModule(const ModuleParams &params, int serial_baud)
    : m_params(params), m_serial_baud(serial_baud), m_uamf_serial(params.uamf.value_or(2)), m_password(factory_pw())
{
    // The stored rate follows the rate the module runs at, as after any restart.
    if (const auto code = baud_code(serial_baud))
        m_params.buad = *code;
}

QByteArray SimModule::feed(const QByteArray &bytes, int host_baud) { return feed(bytes, host_baud, Frame{}); }

SimModule::~SimModule()
{
    Air *air = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        air = m_air;
    }
    if (air)
        air->leave(*this);
}

QByteArray SimModule::feed(const QByteArray &bytes, int host_baud, const Frame &host_frame)
{
    Air *air = nullptr;
    QByteArray reply;
    std::vector<AirFrame> out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        air = m_air;
        m_feed_now = air ? air->clock().now() : 0.0;
        m_feed_seconds = (m_b.byte_time && host_baud > 0) ? bytes.size() * 10.0 / host_baud : 0.0;
        reply = feed_locked(bytes, host_baud, host_frame);
        out.swap(m_to_send);
    }
    // Sent once the module's own lock is let go: the air locks every module that may hear it.
    for (const AirFrame &f : out)
        air->transmit(this, f);
    return reply;
}

QByteArray SimModule::feed_locked(const QByteArray &bytes, int host_baud, const Frame &host_frame)
{
    if (is_unplugged() || m_absent || bytes.isEmpty())
        return {};
    if (host_baud != m_serial_baud || !frames_match(host_frame, frame_of(m_uamf_serial))) {
        // The module sees framing noise: nothing it can act on. What comes back is noise as well.
        m_line.clear();
        m_host_log << QStringLiteral("%1 %2").arg(host_baud).arg(QString::fromLatin1(bytes).trimmed());
        return m_b.garbage_at_wrong_rate ? QByteArray("\xF0\x8C\x1E", 3) : QByteArray();
    }
    QByteArray reply;
    m_line += bytes;
    for (;;) {
        // "+++" has no line end: it stands alone, whatever unfinished text came before it.
        if (m_line.endsWith("+++") && !m_line.contains('\n')) {
            m_line.clear();
            reply += handle(QStringLiteral("+++"));
            continue;
        }
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0)
            break;
        QByteArray cmd = m_line.left(end);
        m_line.remove(0, end + 1);
        while (cmd.endsWith('\r'))
            cmd.chop(1);
        if (cmd.isEmpty())
            continue;
        reply += handle(QString::fromLatin1(cmd));
    }
    if (m_line.size() > 4096) // a host that never ends its line
        m_line.clear();
    return reply;
}

// Records and counts the command before answering it, so a command that gets silence counts
// towards unplug_after as well. The echo is put in front only when there is an answer: a silent
// module does not echo either.
QByteArray SimModule::handle(const QString &cmd)
{
    m_commands << cmd;
    m_host_log << QStringLiteral("%1 %2").arg(m_serial_baud).arg(cmd);
    ++m_command_count;
    QByteArray reply = respond(cmd);
    if (m_b.echo && !reply.isEmpty())
        reply.prepend(line(cmd));
    return reply;
}

QByteArray SimModule::respond(const QString &cmd)
{
    if (cmd == QLatin1String("+++")) {
        if (m_b.enter_reply_error && !m_enter_error_done) {
            // As if the module had been left in command mode: it refuses a second entry.
            m_enter_error_done = true;
            m_cmd = true;
            return line(QStringLiteral("ERROR"));
        }
        if (m_restarted && m_restart_silence > 0) {
            --m_restart_silence;
            return {};
        }
        if (m_b.enter_answers >= 0 && m_enters_answered >= m_b.enter_answers)
            return {};
        ++m_enters_answered;
        m_cmd = true;
        m_proven = false;
        // A frame still on its way is not handed over in setup mode.
        m_air_out.erase(std::remove_if(m_air_out.begin(), m_air_out.end(),
                                       [&](const AirOut &o) { return o.at > m_feed_now; }),
                        m_air_out.end());
        return line(QStringLiteral("Entered setup mode"));
    }
    if (!m_cmd) {
        radio(cmd.toLatin1() + "\r\n"); // normal mode: the text goes out over the radio
        return {};
    }
    if (m_restarted && m_b.mute_after_restart)
        return {};

    const QString upper = cmd.toUpper();
    if (upper == QLatin1String("AT+EXIT")) {
        m_cmd = false;
        return line(QStringLiteral("OK"));
    }
    if (upper == QLatin1String("AT+REST")) {
        if (m_written)
            m_params = m_pending;
        m_written = false;
        restart();
        return line(QStringLiteral("OK"));
    }
    if (upper == QLatin1String("AT+DEFA")) {
        m_params = DEFAULTS();
        m_written = false;
        m_changed = true;
        m_password = factory_pw();
        restart();
        return line(QStringLiteral("OK"));
    }
    if (upper == QLatin1String("AT+READ=<0000>")) {
        if (m_b.no_read_record)
            return line(QStringLiteral("ERROR"));
        const ModuleParams p = reported();
        if (!p.missing().isEmpty())
            return line(QStringLiteral("ERROR"));
        QStringList fields;
        for (Key k : WRIT_ORDER)
            fields << field(p, k, true);
        if (m_b.read_with_rssi)
            fields << QString::number(m_b.rssi);
        return line(QStringLiteral("+READ:") + fields.join(QLatin1Char(',')));
    }
    if (upper == QLatin1String("AT+QUEY")) {
        if (m_b.no_query_block)
            return line(QStringLiteral("ERROR"));
        const ModuleParams p = reported();
        const std::pair<Key, const char *> labels[] = {
            {Key::tfrq, "TFreq = %1"},
            {Key::rfrq, "RFreq:%1"},
            {Key::buad, "BaudRate=%1"},
            {Key::uamf, "Usart Format:%1"},
            {Key::rapw, "Power:%1"},
            {Key::band, "SignalBand:%1"},
            {Key::spft, "SpreadingFactor:%1"},
            {Key::cdrt, "Encoding rate:%1"},
            {Key::usad, "use address headers:%1"},
            {Key::uspw, "encryption or not:%1"},
            {Key::rely, "use Relay:%1"},
            {Key::addr, "machine address:%1"},
            {Key::ntid, "machine network id:%1"},
        };
        QByteArray out;
        for (const auto &[k, label] : labels)
            if (p.has(k))
                out += line(QString::fromLatin1(label).arg(field(p, k, false)));
        return out + line(QStringLiteral("OK"));
    }
    if (upper == QLatin1String("AT+RSSI=?")) {
        if (m_b.erring_queries.contains(QStringLiteral("RSSI"), Qt::CaseInsensitive))
            return line(m_b.query_error);
        if (!m_b.rssi_query_answers)
            return line(QStringLiteral("+RSSI:N/A"));
        return line(QStringLiteral("+RSSI:%1").arg(m_b.rssi));
    }
    for (size_t i = 0; i < WRIT_ORDER.size(); ++i) {
        const QString name = QString::fromLatin1(QUERY_NAMES[i]);
        if (upper != QStringLiteral("AT+%1=?").arg(name))
            continue;
        if (m_b.silent_queries.contains(name, Qt::CaseInsensitive))
            return {};
        if (m_b.erring_queries.contains(name, Qt::CaseInsensitive))
            return line(m_b.query_error);
        const ModuleParams p = reported();
        if (!p.has(WRIT_ORDER[i]))
            return line(QStringLiteral("ERROR"));
        QByteArray out = line(QStringLiteral("+%1:%2").arg(name, field(p, WRIT_ORDER[i], false)));
        if (m_b.ok_after_value)
            out += line(QStringLiteral("OK"));
        return out;
    }
    static const QRegularExpression writ(QStringLiteral("^AT\\+WRIT=<(.*)>$"), QRegularExpression::CaseInsensitiveOption);
    if (const auto m = writ.match(cmd); m.hasMatch()) {
        if (m_b.silent_writes)
            return {};
        if (m_b.reject_writes)
            return line(QStringLiteral("ERROR"));
        if (!m_b.write_reply.isEmpty())
            return line(m_b.write_reply);
        bool mhz_form = false;
        const auto p = parse_write(m.captured(1), mhz_form);
        if (!p || (mhz_form && m_b.reject_mhz_write))
            return line(QStringLiteral("ERROR"));
        m_pending = *p;
        m_written = true;
        m_changed = true;
        if (!mhz_form && m_b.hz_write_reply)
            return *m_b.hz_write_reply;
        if (m_b.silent_writes_taken)
            return {};
        return line(QStringLiteral("OK"));
    }
    static const QRegularExpression pw(QStringLiteral("^AT\\+(VFPW|STPW)=<([0-9a-f]{8})>$"),
                                       QRegularExpression::CaseInsensitiveOption);
    if (const auto m = pw.match(cmd); m.hasMatch()) {
        const QString given = m.captured(2);
        if (m.captured(1).toUpper() == QLatin1String("VFPW")) {
            m_proven = given == m_password;
            return line(m_proven ? QStringLiteral("OK") : m_b.password_rejection);
        }
        // A new password only after the present one was proven in this session.
        if (!m_proven || given != given.toLower())
            return line(m_b.password_rejection);
        m_password = given;
        m_changed = true;
        return line(QStringLiteral("OK"));
    }
    return line(QStringLiteral("ERROR"));
}

void SimModule::radio(const QByteArray &payload)
{
    constexpr int KEPT = 1000;
    m_air_sent << payload;
    if (m_air_sent.size() > KEPT)
        m_air_sent.removeFirst();
    const ModuleParams &p = m_params;
    if (!m_air || !p.tfrq || !p.band || !p.spft || !p.cdrt || !p.addr || !p.ntid)
        return;
    const double on_air = air_seconds(static_cast<int>(payload.size()), *p.spft, *p.band, *p.cdrt);
    if (!std::isfinite(on_air))
        return;
    const double per_byte = (m_b.byte_time && m_serial_baud > 0) ? 10.0 / m_serial_baud : 0.0;
    AirFrame f;
    f.origin = m_origin;
    f.seq = ++m_seq;
    f.freq = *p.tfrq;
    f.band = *p.band;
    f.spft = *p.spft;
    f.cdrt = *p.cdrt;
    f.encrypted = p.uspw == 1;
    f.password = m_password;
    f.addr = p.addr->toLower();
    f.ntid = p.ntid->toLower();
    f.payload = payload;
    f.start = m_feed_now + m_feed_seconds + FRAME_GAP_BYTES * per_byte;
    f.end = f.start + on_air;
    m_to_send.push_back(std::move(f));
}

void SimModule::set_air(Air *air)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_air = air;
    m_origin = air ? air->new_origin() : 0;
    m_air_out.clear();
}

std::optional<AirFrame> SimModule::hear(const AirFrame &f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (is_unplugged() || m_absent || m_cmd)
        return std::nullopt;
    const ModuleParams &p = m_params;
    if (p.rfrq != f.freq || p.band != f.band || p.spft != f.spft || p.cdrt != f.cdrt)
        return std::nullopt;
    const bool encrypted = p.uspw == 1;
    if (encrypted != f.encrypted || (encrypted && m_password != f.password))
        return std::nullopt;
    const bool relay = p.rely == 1;
    const QString addr = p.addr.value_or(QString()).toLower();
    const QString ntid = p.ntid.value_or(QString()).toLower();
    QString onward = f.ntid;
    if (p.usad == 1) {
        if (relay) {
            // A relay's address is the segment towards A followed by the one towards B.
            const QString towards_a = addr.left(2), towards_b = addr.mid(2, 2);
            if (f.ntid == towards_a)
                onward = towards_b;
            else if (f.ntid == towards_b)
                onward = towards_a;
            else
                return std::nullopt;
        } else if (f.addr != addr || f.ntid != ntid) {
            return std::nullopt;
        }
    }
    if (m_b.air_loss > 0.0) {
        if (!m_rng_seeded) {
            m_rng.seed(m_b.air_seed);
            m_rng_seeded = true;
        }
        if (std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < m_b.air_loss) {
            ++m_air_lost;
            return std::nullopt;
        }
    }
    ++m_air_heard;
    if (!relay) {
        // Out on the serial side once the whole frame is in; kept in the order it comes out.
        const AirOut out{f.end, f.payload};
        const auto at = std::upper_bound(m_air_out.begin(), m_air_out.end(), out.at,
                                         [](double t, const AirOut &o) { return t < o.at; });
        m_air_out.insert(at, out);
        // Nobody reads a line for minutes: what came out long ago is gone.
        while (m_air_out.size() > 4096)
            m_air_out.pop_front();
        return std::nullopt;
    }
    const std::pair<quint64, quint64> id{f.origin, f.seq};
    if (f.hops >= MAX_HOPS || !p.tfrq
        || std::find(m_relayed.begin(), m_relayed.end(), id) != m_relayed.end())
        return std::nullopt;
    m_relayed.push_back(id);
    if (m_relayed.size() > 256)
        m_relayed.pop_front();
    AirFrame on = f;
    ++on.hops;
    on.freq = *p.tfrq;
    on.encrypted = encrypted;
    on.password = m_password;
    on.ntid = onward;
    on.start = f.end + RELAY_TURN;
    on.end = on.start + air_seconds(static_cast<int>(f.payload.size()), f.spft, f.band, f.cdrt);
    return on;
}

std::vector<SimModule::Chunk> SimModule::take_air_output(double now, int host_baud, const Frame &host_frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Chunk> out;
    if (is_unplugged() || m_absent) {
        m_air_out.clear();
        return out;
    }
    const bool understood = host_baud == m_serial_baud && frames_match(host_frame, frame_of(m_uamf_serial));
    const double per_byte = (m_b.byte_time && m_serial_baud > 0) ? 10.0 / m_serial_baud : 0.0;
    while (!m_air_out.empty() && m_air_out.front().at <= now) {
        const AirOut o = m_air_out.front();
        m_air_out.pop_front();
        for (qsizetype i = 0; i < o.bytes.size(); ++i) {
            // A host at another rate or frame sees framing noise, one byte for each.
            const char c = understood ? o.bytes[i] : "\xF0\x8C\x1E"[i % 3];
            out.push_back({o.at + static_cast<double>(i + 1) * per_byte, QByteArray(1, c)});
        }
    }
    return out;
}

void SimModule::drop_air_output(double now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_air_out.empty() && m_air_out.front().at <= now)
        m_air_out.pop_front();
}

std::optional<double> SimModule::next_air_output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_air_out.empty())
        return std::nullopt;
    return m_air_out.front().at;
}

int SimModule::air_heard() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_air_heard;
}

int SimModule::air_lost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_air_lost;
}

QList<QByteArray> SimModule::air_sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_air_sent;
}

// Leaves command mode, so the host has to send "+++" again, and at the new rate and frame if they
// changed. A rate code that baud_of_code does not know leaves the old rate in place. m_restarted
// stays set until put_in.
void SimModule::restart()
{
    m_cmd = false;
    m_proven = false;
    m_restarted = true;
    m_restart_silence = m_b.silent_after_restart;
    if (const auto rate = baud_of_code(m_params.buad.value_or(-1)))
        m_serial_baud = *rate;
    m_uamf_serial = m_params.uamf.value_or(m_uamf_serial);
}

// What the module tells the host, which may differ from what it holds: after a restart the
// override replaces the values and the dropped keys go missing, while m_params, and so params(),
// stays as it was.
ModuleParams SimModule::reported() const
{
    if (!m_restarted)
        return m_params;
    ModuleParams p = m_b.readback_override.value_or(m_params);
    for (Key k : m_b.dropped_after_restart)
        p.clear(k);
    return p;
}

// A missing value would come out as empty text or 0, so the callers test for presence first.
QString SimModule::field(const ModuleParams &p, Key k, bool padded) const
{
    if (is_text_key(k))
        return p.text(k).value_or(QString());
    const int v = p.num(k).value_or(0);
    // Widened before multiplying, since 2500 MHz is 2500000000 Hz, more than a 32-bit int holds.
    // Frequencies are never padded; with padding another number 5 becomes "05".
    if (k == Key::tfrq || k == Key::rfrq)
        return m_b.freq_in_hz ? QString::number(static_cast<qint64>(v) * 1000000) : QString::number(v);
    return padded ? QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')) : QString::number(v);
}

double SimModule::byte_seconds(int baud) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ten bits a byte, as in 8N1 with its start and stop bit: about 1.04 ms at 9600 baud. The
    // module's own frame does not enter into it.
    return (m_b.byte_time && baud > 0) ? 10.0 / baud : 0.0;
}

std::vector<SimModule::Chunk> SimModule::delivery(const QByteArray &reply, int baud) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double per_byte = (m_b.byte_time && baud > 0) ? 10.0 / baud : 0.0;
    std::vector<Chunk> out;
    double t = 0.0;
    for (char c : reply) {
        t += per_byte;
        // An adapter with a latency timer holds what came in and hands it over on the next tick.
        const double at = m_b.burst_gap > 0 ? std::ceil(t / m_b.burst_gap - 1e-9) * m_b.burst_gap : t;
        if (!out.empty() && out.back().at == at)
            out.back().bytes.append(c);
        else
            out.push_back({at, QByteArray(1, c)});
    }
    // Noise at another rate than the module's is no reply of its own: no late line follows it.
    if (!out.empty() && !m_b.late_line.isEmpty() && baud == m_serial_baud)
        out.push_back({out.back().at + m_b.late_gap, m_b.late_line, true});
    return out;
}

double SimModule::reply_latency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_b.reply_latency;
}

ModuleParams SimModule::params() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_params;
}

// Sets the values from outside the serial line: it does not count as a change by the host, needs
// no restart and leaves command mode as it is.
void SimModule::set_params(const ModuleParams &p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_params = p;
    m_changed = false;
    if (const auto rate = baud_of_code(p.buad.value_or(-1)))
        m_serial_baud = *rate;
    m_uamf_serial = p.uamf.value_or(m_uamf_serial);
}

int SimModule::serial_baud() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serial_baud;
}

QString SimModule::password() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_password;
}

void SimModule::set_password(const QString &pw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_password = pw;
}

bool SimModule::changed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set by an accepted write, even before its restart, by a new password and by a return to
    // defaults.
    return m_changed;
}

bool SimModule::in_command_mode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cmd;
}

void SimModule::set_command_mode(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cmd = on;
}

QStringList SimModule::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

QStringList SimModule::host_log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host_log;
}

void SimModule::clear_commands()
{
    // Clears the two lists but not m_command_count, so unplug_after goes on counting from where it
    // was.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
    m_host_log.clear();
}

// Refers to the live settings, so a change made through it applies to later commands without a new
// module.
Behaviour &SimModule::behaviour() { return m_b; }

bool SimModule::unplugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return is_unplugged();
}

// For callers that already hold the mutex. A negative unplug_after turns the count off and 0 means
// unplugged from the start; with 3 the third command is still answered and the next feed gets
// nothing.
bool SimModule::is_unplugged() const
{
    return m_unplugged || (m_b.unplug_after >= 0 && m_command_count >= m_b.unplug_after);
}

void SimModule::unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplugged = true;
}

void SimModule::take_away()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_absent = true;
    m_cmd = false;
    m_line.clear();
    m_air_out.clear();
    ++m_swaps;
}

int SimModule::swaps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_swaps;
}

bool SimModule::present() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_absent;
}

void SimModule::put_in(const ModuleParams &params, int serial_baud, const std::optional<QString> &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_absent = false;
    ++m_swaps;
    m_params = params;
    m_pending = ModuleParams();
    if (const auto code = baud_code(serial_baud))
        m_params.buad = *code;
    m_serial_baud = serial_baud;
    m_uamf_serial = params.uamf.value_or(2);
    m_password = password.value_or(factory_pw());
    m_written = false;
    m_changed = false;
    m_cmd = false;
    m_proven = false;
    m_restarted = false;
    m_enter_error_done = false;
    m_restart_silence = 0;
    m_line.clear();
    m_air_out.clear();
}

// ---- in-process attachment -------------------------------------------------------------------

namespace {

class InProcessPort : public SerialPort {
    struct Byte {
        double at; // when it becomes readable
        char c;
        bool late; // part of a late extra line
    };

public:
    InProcessPort(SimModule &module, int baud, Clock &clock, std::function<void()> on_close)
        : m_module(module), m_baud(baud), m_clock(clock), m_on_close(std::move(on_close)), m_swaps(module.swaps())
    {
        // What the module put out from the air before the port was open reached nobody.
        m_module.drop_air_output(m_clock.now());
    }
    ~InProcessPort() override { close(); }

    qint64 bytes_waiting() override
    {
        check();
        follow_swaps();
        pull_air();
        const double now = m_clock.now();
        qint64 n = 0;
        for (const auto &b : m_in) {
            if (b.at > now)
                break;
            ++n;
        }
        return n;
    }

    QByteArray read(qint64 n) override
    {
        check();
        follow_swaps();
        pull_air();
        const double now = m_clock.now();
        QByteArray out;
        while (n-- > 0 && !m_in.empty() && m_in.front().at <= now) {
            out.append(m_in.front().c);
            m_in.pop_front();
        }
        return out;
    }

    void write(const QByteArray &data) override
    {
        check_plugged();
        follow_swaps();
        pull_air();
        const double now = m_clock.now();
        std::vector<Byte> landing = take_landing(data, now);
        const QByteArray reply = m_module.feed(data, m_baud);
        std::optional<std::pair<double, double>> span; // when the reply's first and last bytes come
        if (!reply.isEmpty())
            span = schedule(reply, now + data.size() * m_module.byte_seconds(m_baud) + m_module.reply_latency());
        if (landing.empty())
            return;
        double at = now + *m_module.behaviour().late_line_lands;
        if (m_module.behaviour().late_line_lands_on_arrival)
            at += data.size() * m_module.byte_seconds(m_baud);
        if (span && at > span->first)
            at = std::max(at, span->second);
        for (Byte &b : landing) {
            b.at = at;
            m_in.push_back(b);
        }
        std::stable_sort(m_in.begin(), m_in.end(), [](const Byte &x, const Byte &y) { return x.at < y.at; });
    }

    // As a port that blocks on its device: back as soon as the next byte has come, so that the link
    // sees each byte at the moment it arrives.
    void wait_for_input(double seconds, Clock &clock) override
    {
        double step = seconds;
        if (!m_in.empty())
            step = std::min(step, m_in.front().at - m_clock.now());
        clock.sleep(std::max(step, 1e-6));
    }

private:
    // A module taken off (or another put in) since the last look: what it still had on its way
    // never comes.
    void follow_swaps()
    {
        const int swaps = m_module.swaps();
        if (swaps == m_swaps)
            return;
        m_swaps = swaps;
        const double now = m_clock.now();
        m_in.erase(std::remove_if(m_in.begin(), m_in.end(), [now](const Byte &b) { return b.at > now; }), m_in.end());
    }

    // The late line still on its way, taken off the line to land after the command `data`.
    std::vector<Byte> take_landing(const QByteArray &data, double now)
    {
        const sim::Behaviour &b = m_module.behaviour();
        std::vector<Byte> out;
        if (!b.late_line_lands)
            return out;
        const bool named = b.late_line_lands_on.isEmpty() ||
                           std::any_of(b.late_line_lands_on.begin(), b.late_line_lands_on.end(),
                                       [&](const QString &c) { return data.startsWith(c.toLatin1()); });
        if (!named)
            return out;
        for (auto it = m_in.begin(); it != m_in.end();) {
            if (it->late && it->at > now) {
                out.push_back(*it);
                it = m_in.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    // Returns when the reply's first and last bytes come.
    std::pair<double, double> schedule(const QByteArray &reply, double start)
    {
        // The command takes its time on the wire and the module its latency; the reply follows
        // whatever is still on its way, unless that is a late line not yet begun which yields.
        std::vector<Byte> held;
        if (m_module.behaviour().late_line_yields) {
            // The late lines at the end of what is on its way that have not begun by then.
            qsizetype first_late = m_in.size();
            while (first_late > 0 && m_in[first_late - 1].late && m_in[first_late - 1].at > start)
                --first_late;
            while (first_late < m_in.size() && first_late > 0 && m_in[first_late - 1].late &&
                   m_in[first_late - 1].at == m_in[first_late].at)
                ++first_late; // a line whose first byte has gone goes on whole
            if (first_late < m_in.size()) {
                held.assign(m_in.begin() + first_late, m_in.end());
                m_in.erase(m_in.begin() + first_late, m_in.end());
            }
        }
        if (!m_in.empty())
            start = std::max(start, m_in.back().at);
        double reply_end = start;
        std::optional<double> reply_first;
        for (const SimModule::Chunk &chunk : m_module.delivery(reply, m_baud)) {
            for (char c : chunk.bytes)
                m_in.push_back({start + chunk.at, c, chunk.late});
            if (!chunk.late) {
                reply_end = start + chunk.at;
                if (!reply_first)
                    reply_first = reply_end;
            }
        }
        if (!held.empty()) {
            const double shift = std::max(0.0, reply_end - held.front().at);
            for (Byte &b : held) {
                b.at += shift;
                m_in.push_back(b);
            }
            std::stable_sort(m_in.begin(), m_in.end(), [](const Byte &a, const Byte &b) { return a.at < b.at; });
        }
        return {reply_first.value_or(reply_end), reply_end};
    }

public:
    bool set_rate(int baud) override
    {
        check_plugged();
        m_baud = baud;
        return true;
    }

    void discard_input() override
    {
        check_plugged();
        pull_air();
        const double now = m_clock.now();
        while (!m_in.empty() && m_in.front().at <= now)
            m_in.pop_front(); // bytes still on their way arrive later, as on a real line
    }

    void close() override
    {
        if (m_closed)
            return;
        // Set before the callback, and tested above, so that an explicit close followed by the
        // destructor reports the closing once.
        m_closed = true;
        m_in.clear();
        if (m_on_close)
            m_on_close();
    }

private:
    // What the module has begun to put out from the air joins the line's bytes, each at its time.
    void pull_air()
    {
        const std::vector<SimModule::Chunk> got = m_module.take_air_output(m_clock.now(), m_baud);
        if (got.empty())
            return;
        for (const SimModule::Chunk &c : got)
            for (char b : c.bytes)
                m_in.push_back({c.at, b, false});
        std::stable_sort(m_in.begin(), m_in.end(), [](const Byte &a, const Byte &b) { return a.at < b.at; });
    }

    void check()
    {
        // A lost device is reported as disconnected even after the port was closed, since this
        // test comes first.
        if (m_lost)
            throw PortError(QStringLiteral("Device disconnected"));
        if (m_closed)
            throw PortError(QStringLiteral("Port is not open"));
    }

    // The module is unplugged between two exchanges: the next one fails at its first call, and
    // every call after that fails too.
    void check_plugged()
    {
        check();
        if (m_module.unplugged()) {
            m_lost = true;
            check();
        }
    }

    SimModule &m_module;
    int m_baud;
    Clock &m_clock;
    std::function<void()> m_on_close;
    std::deque<Byte> m_in;
    int m_swaps;
    bool m_closed = false;
    bool m_lost = false;
};

} // namespace

std::unique_ptr<SerialPort> open_in_process(SimModule &module, int baud, Clock &clock)
{
    return std::make_unique<InProcessPort>(module, baud, clock, nullptr);
}

struct SimPorts::State {
    std::mutex mutex;
    std::map<QString, SimModule *> ports;
    int opens = 0;
    QStringList open_ports;
    std::vector<std::pair<QString, int>> log;
};

SimPorts::SimPorts(std::map<QString, SimModule *> ports, Clock &clock)
    : m_clock(clock), m_state(std::make_shared<State>())
{
    m_state->ports = std::move(ports);
}

LinkAccess SimPorts::access() const
{
    LinkAccess access;
    access.clock = &m_clock;
    access.open = [&clock = m_clock, weak = std::weak_ptr<State>(m_state)](const QString &port,
                                                                           int baud) -> std::unique_ptr<SerialPort> {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) // the rig, its modules and perhaps its clock are gone
            throw PortError(QStringLiteral("No such file or directory"));
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto it = state->ports.find(port);
        if (it == state->ports.end() || (it->second && it->second->unplugged()))
            throw PortError(QStringLiteral("No such file or directory"));
        SimModule *module = it->second;
        if (!module || state->open_ports.contains(port))
            throw PortError(QStringLiteral("Permission denied"));
        ++state->opens;
        state->open_ports << port;
        state->log.emplace_back(port, baud);
        auto on_close = [state, port] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->open_ports.removeOne(port);
        };
        return std::make_unique<InProcessPort>(*module, baud, clock, on_close);
    };
    return access;
}

void SimPorts::put(const QString &port, SimModule *module)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->ports[port] = module;
}

int SimPorts::open_count() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->opens;
}

int SimPorts::open_now() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<int>(m_state->open_ports.size());
}

std::vector<std::pair<QString, int>> SimPorts::open_log() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->log;
}

} // namespace tavimor::sim
