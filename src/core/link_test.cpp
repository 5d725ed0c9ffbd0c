#include "link_test.h"

#include "abort_event.h"
#include "channels.h"
#include "clock.h"
#include "membership.h"
#include "parse.h"
#include "scan.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>

namespace tavimor {

namespace {

// Where a module stands, as far as the test knows.
enum class Mode {
    setup,   // answered "+++"
    normal,  // told to leave setup mode
    unknown, // "+++" went out and its answer was not waited for (an abort, a lost port)
    silent,  // "+++" went out and nothing came back: the module never left normal mode
};

// The adapter of one module failed: the test goes on with the pairs that do not need it.
struct Lost {
    int end;
};

struct Station {
    std::unique_ptr<LoraLink> link;
    Mode mode = Mode::setup;
    bool exit_answered = false; // in normal mode: the exit command was answered with OK
};

double serial_seconds(int bytes, int baud) { return baud > 0 ? bytes * 10.0 / baud : 0.0; }

QString way_line(const QString &from, const QString &to, const LinkWay &w)
{
    return QStringLiteral("%1 → %2：收到 %3/%4").arg(from, to).arg(w.received).arg(w.sent);
}

// The test itself, one object per run: the stations, what was read and measured.
class LinkTest {
public:
    LinkTest(const std::vector<LinkPort> &ports, int frames, QString kind, const Progress &progress, AbortEvent *abort)
        : m_ports(ports), m_kind(std::move(kind)), m_progress(progress), m_abort(abort), m_st(ports.size())
    {
        m_r.frames = frames;
    }

    ~LinkTest() { leave_all(); }

    LinkTestResult run()
    {
        try {
            read_all();
            if (!check_group())
                return finish();
            // Relays pass frames on from the start; one whose adapter fails is left as it is.
            for (size_t i = 0; i < m_r.ends.size(); ++i) {
                try {
                    if (m_r.group->is_relay[i])
                        to_normal(static_cast<int>(i));
                } catch (const Lost &) {
                }
            }
            for (const auto &[a, b] : m_r.group->pairs)
                test_pair(a, b);
        } catch (const FlowAborted &) {
            m_r.aborted = true;
            say(m_progress, QStringLiteral("已中斷"));
        }
        return finish();
    }

private:
    // Every port of one test reaches its module the same way; the first's clock times it.
    Clock &clock() const { return *access_of(m_ports.front().state).clock; }

    LinkEnd &end(int i) { return m_r.ends[static_cast<size_t>(i)]; }
    Station &st(int i) { return m_st[static_cast<size_t>(i)]; }
    QString label(int i) const
    {
        const LinkEnd &e = m_r.ends[static_cast<size_t>(i)];
        return link_label(e.port, e.role);
    }

    // Runs `f` on the link of end `i`; a failing port marks the end lost and throws Lost.
    template <typename F>
    auto on(int i, F f)
    {
        Station &s = st(i);
        try {
            return f(*s.link);
        } catch (const PortError &e) {
            end(i).lost = true;
            end(i).lost_in_setup = s.mode != Mode::normal;
            s.link->close();
            say(m_progress, QStringLiteral("%1 的轉接器斷線（%2）").arg(end(i).port, e.message()));
            throw Lost{i};
        }
    }

    void read_all()
    {
        for (size_t i = 0; i < m_ports.size(); ++i) {
            const LinkPort &p = m_ports[i];
            say(m_progress, QStringLiteral("讀取 %1 的模組…").arg(p.port));
            try {
                int aborted_at = 0;
                try {
                    m_st[i].link = connect(p.port, m_progress, m_abort, p.state, &aborted_at);
                } catch (const FlowAborted &) {
                    // "+++" may have been taken at that rate: the module leaves setup mode again.
                    if (aborted_at)
                        leave_scan(p, aborted_at);
                    throw;
                }
                m_st[i].mode = Mode::setup;
                LinkEnd e;
                e.port = p.port;
                m_r.ends.push_back(e);
                m_r.ends.back().values = read_full(*m_st[i].link, m_progress, m_abort);
            } catch (const FlowError &e) {
                throw FlowError(QStringLiteral("%1：%2").arg(p.port, e.message()));
            } catch (const PortError &e) {
                throw FlowError(QStringLiteral("%1：讀取時轉接器斷線（%2）。請把轉接器插好再測。").arg(p.port, e.message()));
            }
            say(m_progress, QStringLiteral("%1：這台是%2").arg(p.port, module_text(m_r.ends.back().values)));
        }
    }

    // The exit command at `rate` on a port whose scan was cut short; never throws.
    void leave_scan(const LinkPort &p, int rate)
    {
        try {
            LoraLink link(p.port, rate, access_of(p.state));
            bail(link);
        } catch (...) {
            // The port will not open again: nothing more can be done from here.
        }
    }

    bool check_group()
    {
        std::vector<LinkMember> members;
        for (const LinkEnd &e : m_r.ends)
            members.push_back({e.port, e.values});
        const LinkCheck c = link_group(members, m_kind);
        m_r.problems = c.problems;
        m_r.notes = c.notes;
        m_r.group = c.group;
        for (const QString &p : c.problems)
            say(m_progress, QStringLiteral("❌ ") + p);
        if (!c.group)
            return false;
        for (size_t i = 0; i < m_r.ends.size(); ++i)
            m_r.ends[i].role = c.group->roles[static_cast<int>(i)];
        for (const QString &n : c.notes)
            say(m_progress, QStringLiteral("🔒 ") + n);
        say(m_progress, QStringLiteral("要測 %1 對，每對兩個方向各送 %2 個測試封包。").arg(c.group->pairs.size()).arg(m_r.frames));
        return true;
    }

    void to_normal(int i)
    {
        if (st(i).mode == Mode::normal)
            return;
        const QString reply =
            on(i, [&](LoraLink &l) { return l.at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, m_abort); });
        st(i).mode = Mode::normal;
        st(i).exit_answered = is_ok(reply);
    }

    // "+++" (twice at most) and the signal strength; none when the module does not come back.
    std::optional<int> to_setup(int i)
    {
        bool ok = false;
        st(i).mode = Mode::unknown;
        for (int attempt = 0; attempt < 2 && !ok; ++attempt)
            ok = on(i, [&](LoraLink &l) { return l.enter_cmd(m_abort).first; });
        if (!ok) {
            // An exit command now would go out over the radio: it is not sent.
            st(i).mode = Mode::silent;
            end(i).came_back = false;
            say(m_progress, QStringLiteral("⚠ %1 叫不回設定模式（+++ 沒有回應）").arg(end(i).port));
            return std::nullopt;
        }
        st(i).mode = Mode::setup;
        const QString reply = on(i, [&](LoraLink &l) { return l.at(QStringLiteral("AT+RSSI=?"), std::nullopt, std::nullopt, m_abort); });
        return single_int(reply, QStringLiteral("RSSI"));
    }

    // Fills `w` as the frames go, so that a way cut short says what it got to.
    void way(int from, int to, LinkWay &w)
    {
        const QString tag =
            QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(0x1000000), 6, 16, QLatin1Char('0'));
        const int tx_baud = st(from).link->baud(), rx_baud = st(to).link->baud();
        // What came out before this way began is no frame of it.
        (void)on(to, [&](LoraLink &l) { return l.receive_raw(0, m_abort); });
        QByteArray pending;
        std::vector<double> took;
        for (int n = 1; n <= m_r.frames; ++n) {
            const QByteArray frame = link_frame(tag, n, m_r.frames);
            const double wait = link_frame_wait(static_cast<int>(frame.size()), tx_baud, rx_baud, *m_r.group);
            const double t0 = clock().now();
            on(from, [&](LoraLink &l) {
                l.send_raw(frame);
                return 0;
            });
            ++w.sent;
            for (;;) {
                const double left = t0 + wait - clock().now();
                if (left <= 1e-6) // a clock that adds up short steps may stop a hair short
                    break;
                pending += on(to, [&](LoraLink &l) { return l.receive_raw(left, m_abort); });
                bool got = false;
                for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
                    const QByteArray line = pending.left(nl + 1);
                    pending.remove(0, nl + 1);
                    if (line.trimmed() == frame.trimmed())
                        got = true;
                }
                if (got) {
                    ++w.received;
                    took.push_back(clock().now() - t0);
                    w.seconds = std::accumulate(took.begin(), took.end(), 0.0) / static_cast<double>(took.size());
                    break;
                }
            }
        }
    }

    void test_pair(int a, int b)
    {
        m_r.pairs.push_back(LinkPairRun{a, b});
        LinkPairRun &p = m_r.pairs.back();
        if (end(a).lost || end(b).lost) {
            p.stop = end(a).lost ? LinkFacts::Stop::lost_a : LinkFacts::Stop::lost_b;
            p.ended = QDateTime::currentDateTime();
            say(m_progress, link_verdict(m_r.facts(p)));
            return;
        }
        p.started = true;
        say(m_progress, QStringLiteral("測試 %1 ↔ %2…").arg(label(a), label(b)));
        try {
            to_normal(a);
            to_normal(b);
            wait_abortable(LINK_SETTLE, m_abort, clock());
            way(a, b, p.there);
            say(m_progress, way_line(label(a), label(b), p.there));
            way(b, a, p.back);
            say(m_progress, way_line(label(b), label(a), p.back));
            p.rssi_a = to_setup(a);
            p.rssi_b = to_setup(b);
        } catch (const Lost &lost) {
            p.stop = lost.end == a ? LinkFacts::Stop::lost_a : LinkFacts::Stop::lost_b;
        } catch (const FlowAborted &) {
            p.stop = LinkFacts::Stop::aborted;
            p.ended = QDateTime::currentDateTime();
            throw;
        }
        p.ended = QDateTime::currentDateTime();
        say(m_progress, link_verdict(m_r.facts(p)));
    }

    // Every module out of setup mode and every port let go; never throws, never cut short by the
    // abort flag.
    void leave_all()
    {
        for (size_t i = 0; i < m_st.size(); ++i) {
            Station &s = m_st[i];
            if (!s.link || !s.link->is_open())
                continue;
            bool left = s.mode == Mode::normal && s.exit_answered;
            if (!left && s.mode != Mode::silent) {
                try {
                    left = is_ok(s.link->at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, nullptr));
                } catch (...) {
                    left = false;
                }
            }
            s.link->close();
            if (i < m_r.ends.size())
                m_r.ends[i].left_normal = left;
        }
    }

    LinkTestResult finish()
    {
        leave_all();
        for (const QString &n : m_r.left_notes())
            say(m_progress, QStringLiteral("⚠ ") + n);
        if (!m_r.ends.empty() && m_r.left_notes().isEmpty())
            say(m_progress, QStringLiteral("每台模組都已回到一般模式，設定沒有改動（測試不寫入任何設定）。"));
        return m_r;
    }

    const std::vector<LinkPort> &m_ports;
    QString m_kind;
    const Progress &m_progress;
    AbortEvent *m_abort;
    std::vector<Station> m_st;
    LinkTestResult m_r;
};

} // namespace

bool LinkTestResult::passed() const
{
    if (!group || aborted || pairs.size() != group->pairs.size())
        return false;
    return std::all_of(pairs.begin(), pairs.end(), [this](const LinkPairRun &p) { return facts(p).ok(); });
}

LinkFacts LinkTestResult::facts(const LinkPairRun &p) const
{
    LinkFacts f;
    const LinkEnd &a = ends[static_cast<size_t>(p.a)];
    const LinkEnd &b = ends[static_cast<size_t>(p.b)];
    f.a = link_label(a.port, a.role);
    f.b = link_label(b.port, b.role);
    f.frames = frames;
    f.sent_ab = p.there.sent;
    f.got_ab = p.there.received;
    f.sent_ba = p.back.sent;
    f.got_ba = p.back.received;
    f.rssi_a = p.rssi_a;
    f.rssi_b = p.rssi_b;
    if (p.there.seconds && p.back.seconds)
        f.round_trip = *p.there.seconds + *p.back.seconds;
    f.stop = p.stop;
    f.encrypted = group && group->encrypted;
    f.relay_group = group && group->relay_group;
    return f;
}

QStringList LinkTestResult::left_notes() const
{
    QStringList out;
    for (const LinkEnd &e : ends) {
        if (e.lost) {
            out << (e.lost_in_setup ? QStringLiteral("%1 的轉接器斷線時模組還在設定模式：重新接上後請把模組斷電再上電，讓它回到一般模式；設定沒有改動。")
                                    : QStringLiteral("%1 的轉接器斷線；模組當時在一般模式，設定沒有改動。"))
                       .arg(e.port);
            continue;
        }
        if (!e.came_back)
            out << QStringLiteral("%1 測完後叫不回設定模式（+++ 沒有回應），讀不到它的訊號強度。測試沒有改動它的設定；要確認的話，請用「檢查這台」讀一次。")
                       .arg(e.port);
        else if (!e.left_normal)
            out << QStringLiteral("%1 沒有回覆離開設定模式的指令：請把模組斷電再上電，讓它回到一般模式；設定沒有改動。").arg(e.port);
    }
    return out;
}

LinkTestResult flow_link_test(const std::vector<LinkPort> &ports, int frames, const QString &kind,
                              const Progress &progress, AbortEvent *abort)
{
    if (ports.size() < 2)
        throw FlowError(QStringLiteral("至少要勾兩個轉接器（各接一台模組）才能測。"));
    std::set<QString> seen;
    for (const LinkPort &p : ports)
        if (!seen.insert(p.port).second)
            throw FlowError(QStringLiteral("%1 勾了兩次：每個轉接器只能用一次。").arg(p.port));
    if (frames < 1 || frames > LINK_FRAMES_MAX)
        throw FlowError(QStringLiteral("測試封包數需在 1~%1").arg(LINK_FRAMES_MAX));
    LinkTest test(ports, frames, kind, progress, abort);
    return test.run();
}

QByteArray link_frame(const QString &tag, int index, int count)
{
    const int width = static_cast<int>(QString::number(count).size());
    return QStringLiteral("LINKTEST %1/%2 %3\r\n")
        .arg(index, std::max(2, width), 10, QLatin1Char('0'))
        .arg(count, std::max(2, width), 10, QLatin1Char('0'))
        .arg(tag)
        .toLatin1();
}

double link_frame_floor(int bytes, int tx_baud, int rx_baud, const LinkGroup &group)
{
    const double air = bytes * 8.0 / air_baud(group.spft, group.band, group.cdrt);
    return serial_seconds(bytes, tx_baud) + group.hops() * (std::isfinite(air) ? air : 0.0)
           + serial_seconds(bytes, rx_baud);
}

double link_frame_wait(int bytes, int tx_baud, int rx_baud, const LinkGroup &group)
{
    return link_frame_floor(bytes, tx_baud, rx_baud, group) + LINK_MARGIN;
}

} // namespace tavimor
