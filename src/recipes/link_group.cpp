#include "link_group.h"

#include "channels.h"
#include "membership.h"
#include "plans.h"
#include "readout.h"

#include <algorithm>
#include <array>

namespace tavimor {

namespace {

QString joined(const QStringList &ports) { return ports.join(QStringLiteral("、")); }

// The distance as a pair of modules is told apart by it: the mode's short name, or "自訂".
QString distance_name(const ModuleParams &p)
{
    if (const std::optional<DistMode> m = detail::match_dist(p))
        return m->name.section(QChar(0xff08), 0, 0);
    return QStringLiteral("自訂");
}

bool same_air(const ModuleParams &a, const ModuleParams &b)
{
    return a.band == b.band && a.spft == b.spft && a.cdrt == b.cdrt;
}

// What keeps two modules of this tool's groups from being one group, in plain words.
QStringList differences(const LinkMember &a, const Membership &ma, const LinkMember &b, const Membership &mb)
{
    QStringList out;
    if (ma.relay != mb.relay)
        out << QStringLiteral("一台是中繼延伸的一組、一台不是");
    if (ma.channel != mb.channel)
        out << QStringLiteral("頻道不同（頻道 %1／頻道 %2）").arg(ma.channel).arg(mb.channel);
    if (ma.code != mb.code)
        out << QStringLiteral("配對碼不同（%1／%2）").arg(ma.code).arg(mb.code);
    if (!same_air(a.values, b.values))
        out << QStringLiteral("距離不同（%1／%2）").arg(distance_name(a.values), distance_name(b.values));
    const bool enc_a = a.values.uspw == 1, enc_b = b.values.uspw == 1;
    if (enc_a != enc_b)
        out << QStringLiteral("加密不同（%1 開、%2 關）").arg(enc_a ? a.port : b.port, enc_a ? b.port : a.port);
    return out;
}

QString node_name(const Plan &plan, const QString &key)
{
    const PlanNode *n = plan_node(plan, key);
    return n ? n->name : key;
}

// A plain group: one A side (A or the master) and the other side (B or the receivers).
void plain_group(const std::vector<LinkMember> &members, const QString &kind, LinkCheck &out)
{
    LinkGroup &g = *out.group;
    const int f1 = channel_freqs(g.channel).first;
    std::vector<int> outbound, inbound;
    for (int i = 0; i < static_cast<int>(members.size()); ++i)
        (members[static_cast<size_t>(i)].values.tfrq == f1 ? outbound : inbound).push_back(i);
    const auto ports = [&](const std::vector<int> &idx) {
        QStringList p;
        for (int i : idx)
            p << members[static_cast<size_t>(i)].port;
        return joined(p);
    };
    if (outbound.empty())
        out.problems << QStringLiteral("%1 都是「B 台／接收台」，彼此不會互通；請把同一組的 A 台或主機也接上一起測。")
                            .arg(ports(inbound));
    if (outbound.size() > 1)
        out.problems << QStringLiteral("%1 都是「A 台／主機」，同一組只能有一台；請只留一台再測。").arg(ports(outbound));
    if (!out.problems.isEmpty())
        return;
    const bool many = kind == QLatin1String("p2mp") || inbound.size() > 1;
    g.kind = many ? QStringLiteral("p2mp") : QStringLiteral("p2p");
    const Plan plan = many ? plan_p2mp(g.channel, g.code, DIST_MODES().front().key)
                           : plan_p2p(g.channel, g.code, DIST_MODES().front().key);
    for (int i = 0; i < static_cast<int>(members.size()); ++i)
        g.roles[i] = plan[members[static_cast<size_t>(i)].values.tfrq == f1 ? 0 : 1].name;
    for (int i : inbound)
        g.pairs.emplace_back(outbound.front(), i);
}

// A relay chain: its two ends are tested end to end; relays only pass frames on.
void chain_group(const std::vector<LinkMember> &members, const Membership &m, LinkCheck &out)
{
    LinkGroup &g = *out.group;
    const std::array<QString, 3> segs = relay_seg_ids(m.code);
    std::vector<int> a_ends, b_one, b_two, first_relays, second_relays;
    for (int i = 0; i < static_cast<int>(members.size()); ++i) {
        const ModuleParams &p = members[static_cast<size_t>(i)].values;
        if (p.rely == 1) {
            const std::optional<Membership> own = membership_of(p);
            const bool second = own && std::any_of(own->roles.begin(), own->roles.end(), [](const PlanRole &r) {
                return r.name == QStringLiteral("中繼台 2");
            });
            (second ? second_relays : first_relays).push_back(i);
        } else if (p.ntid == segs[0]) {
            a_ends.push_back(i);
        } else if (p.ntid == segs[1]) {
            b_one.push_back(i);
        } else {
            b_two.push_back(i);
        }
    }
    const auto ports = [&](const std::vector<int> &idx) {
        QStringList p;
        for (int i : idx)
            p << members[static_cast<size_t>(i)].port;
        return joined(p);
    };
    if (a_ends.empty() || (b_one.empty() && b_two.empty()))
        out.problems << QStringLiteral("中繼延伸要把兩端（A 台和 B 台）都接上才能測；中繼台放在別處接上電源就好。");
    if (a_ends.size() > 1)
        out.problems << QStringLiteral("%1 都是「A 台（甲地）」，一條中繼鏈只能有一台。").arg(ports(a_ends));
    if (b_one.size() + b_two.size() > 1) {
        std::vector<int> bs = b_one;
        bs.insert(bs.end(), b_two.begin(), b_two.end());
        out.problems << QStringLiteral("%1 都是「B 台（乙地）」，一條中繼鏈只能有一台。").arg(ports(bs));
    }
    if (!b_one.empty() && !second_relays.empty())
        out.problems << QStringLiteral("%1 是 2 台中繼的「中繼台 2」，%2 卻是 1 台中繼的「B 台（乙地）」：不是同一條中繼鏈。")
                            .arg(ports(second_relays), ports(b_one));
    if (!out.problems.isEmpty())
        return;
    g.kind = QStringLiteral("relay");
    g.relays = b_two.empty() ? 1 : 2;
    const Plan plan = plan_relay(g.channel, g.code, DIST_MODES().front().key, g.relays);
    const int b = b_two.empty() ? b_one.front() : b_two.front();
    g.roles[a_ends.front()] = node_name(plan, QStringLiteral("A"));
    g.roles[b] = node_name(plan, QStringLiteral("B"));
    for (int i : first_relays) {
        g.roles[i] = node_name(plan, QStringLiteral("R1"));
        g.is_relay[static_cast<size_t>(i)] = true;
    }
    for (int i : second_relays) {
        g.roles[i] = node_name(plan, QStringLiteral("R2"));
        g.is_relay[static_cast<size_t>(i)] = true;
    }
    g.pairs.emplace_back(a_ends.front(), b);
}

} // namespace

LinkCheck link_group(const std::vector<LinkMember> &members, const QString &kind)
{
    LinkCheck out;
    if (members.size() < 2) {
        out.problems << QStringLiteral("至少要接上兩台模組才能測。");
        return out;
    }
    std::vector<Membership> groups;
    for (const LinkMember &m : members) {
        if (std::optional<Membership> g = membership_of(m.values)) {
            groups.push_back(*g);
            continue;
        }
        out.problems << QStringLiteral("%1 這台是%2，不是本工具寫好的一組，看不出該跟誰通；請先在情境頁把它寫進這一組再測。")
                            .arg(m.port, module_text(m.values));
    }
    if (!out.problems.isEmpty())
        return out;
    for (size_t i = 1; i < members.size(); ++i) {
        const QStringList d = differences(members[0], groups[0], members[i], groups[i]);
        if (!d.isEmpty())
            out.problems << QStringLiteral("這兩台不是同一組：%1 與 %2 的%3。").arg(members[0].port, members[i].port, d.join(QStringLiteral("、")));
    }
    if (!out.problems.isEmpty())
        return out;

    const ModuleParams &first = members[0].values;
    LinkGroup g;
    g.relay_group = groups[0].relay;
    g.channel = groups[0].channel;
    g.code = groups[0].code;
    g.band = first.band.value_or(0);
    g.spft = first.spft.value_or(0);
    g.cdrt = first.cdrt.value_or(0);
    if (const std::optional<DistMode> d = detail::match_dist(first))
        g.distance = d->key;
    g.encrypted = first.uspw == 1;
    g.roles = QStringList(static_cast<int>(members.size()), QString());
    g.is_relay.assign(members.size(), false);
    out.group = g;
    if (g.relay_group)
        chain_group(members, groups[0], out);
    else
        plain_group(members, kind, out);
    if (!out.problems.isEmpty()) {
        out.group.reset();
        return out;
    }
    if (g.encrypted) {
        QStringList ports;
        for (const LinkMember &m : members)
            ports << m.port;
        out.notes << QStringLiteral("%1 開了加密：無線密碼從讀出的設定看不出來，照模組現在的密碼測（兩台密碼不一樣就會收不到）。")
                         .arg(joined(ports));
    }
    return out;
}

QString link_label(const QString &port, const QString &role)
{
    return role.isEmpty() ? port : QStringLiteral("%1「%2」").arg(port, role);
}

namespace {

QString dbm(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("—"); }

QString signal_text(const LinkFacts &f)
{
    if (!f.rssi_a && !f.rssi_b)
        return {};
    return QStringLiteral("訊號 %1 / %2 dBm").arg(dbm(f.rssi_a), dbm(f.rssi_b));
}

// One way that did not come through whole: "SIM3「B 台」收不到 SIM1「A 台」（0/20）" or
// "SIM3「B 台」只收到 SIM1「A 台」的 15/20".
QString short_way(const QString &to, const QString &from, int got, int sent)
{
    if (got == 0)
        return QStringLiteral("%1 收不到 %2（0/%3）").arg(to, from).arg(sent);
    return QStringLiteral("%1 只收到 %2 的 %3/%4").arg(to, from).arg(got).arg(sent);
}

} // namespace

QString link_verdict(const LinkFacts &f)
{
    if (f.ok())
        return QStringLiteral("✅ %1 ↔ %2 通訊正常（%3/%4、%5/%6，%7）")
            .arg(f.a, f.b)
            .arg(f.got_ab)
            .arg(f.sent_ab)
            .arg(f.got_ba)
            .arg(f.sent_ba)
            .arg(signal_text(f).isEmpty() ? QStringLiteral("訊號讀不到") : signal_text(f));
    const QString counts = QStringLiteral("%1→%2 %3/%4、%2→%1 %5/%6")
                               .arg(f.a, f.b)
                               .arg(f.got_ab)
                               .arg(f.sent_ab)
                               .arg(f.got_ba)
                               .arg(f.sent_ba);
    switch (f.stop) {
    case LinkFacts::Stop::aborted:
        return QStringLiteral("⏹ %1 ↔ %2 已中斷，沒測完（%3）").arg(f.a, f.b, counts);
    case LinkFacts::Stop::lost_a:
    case LinkFacts::Stop::lost_b:
        return QStringLiteral("❌ %1 ↔ %2 沒測完：%3 的轉接器在測試途中斷線（%4）")
            .arg(f.a, f.b, f.stop == LinkFacts::Stop::lost_a ? f.a : f.b, counts);
    case LinkFacts::Stop::none:
        break;
    }
    QStringList ways;
    const bool ab_whole = f.got_ab == f.sent_ab, ba_whole = f.got_ba == f.sent_ba;
    if (!ab_whole)
        ways << short_way(f.b, f.a, f.got_ab, f.sent_ab);
    if (!ba_whole)
        ways << short_way(f.a, f.b, f.got_ba, f.sent_ba);
    QString text = QStringLiteral("❌ ") + ways.join(QStringLiteral("，"));
    if (ab_whole)
        text += QStringLiteral("；%1→%2 正常（%3/%4）").arg(f.a, f.b).arg(f.got_ab).arg(f.sent_ab);
    if (ba_whole)
        text += QStringLiteral("；%1→%2 正常（%3/%4）").arg(f.b, f.a).arg(f.got_ba).arg(f.sent_ba);
    if (const QString s = signal_text(f); !s.isEmpty())
        text += QStringLiteral("；") + s;
    return text;
}

QStringList link_checks(const LinkFacts &f)
{
    if (f.ok())
        return {};
    switch (f.stop) {
    case LinkFacts::Stop::aborted:
        return {QStringLiteral("測試在中途停下，結果不完整；要知道這一對通不通，請再測一次。")};
    case LinkFacts::Stop::lost_a:
    case LinkFacts::Stop::lost_b:
        return {QStringLiteral("把 %1 的轉接器插好，再測一次。").arg(f.stop == LinkFacts::Stop::lost_a ? f.a : f.b)};
    case LinkFacts::Stop::none:
        break;
    }
    const bool none_ab = f.got_ab == 0, none_ba = f.got_ba == 0;
    QStringList out;
    if (none_ab && none_ba) {
        out << QStringLiteral("兩個方向都沒有收到任何測試封包。請檢查：");
        out << QStringLiteral("兩台都接上了天線、都有上電");
        if (f.relay_group)
            out << QStringLiteral("中繼台有上電、擺在兩端之間，而且是在中繼延伸頁用同一組設定寫的");
        if (f.encrypted)
            out << QStringLiteral("兩台都開了加密：無線密碼要一樣；密碼讀不出來，不確定時請在情境頁把這一組每台重寫一次");
        out << QStringLiteral("桌上測試時兩台相隔 1 公尺以上（靠太近也可能收不好）");
        return out;
    }
    if (none_ab || none_ba) {
        const QString deaf = none_ab ? f.b : f.a;
        out << QStringLiteral("一個方向正常、另一個方向一個都沒收到。請檢查：");
        out << QStringLiteral("%1 的天線有沒有接好").arg(deaf);
        if (f.relay_group)
            out << QStringLiteral("中繼台的擺放：兩個方向都要經過它");
        out << QStringLiteral("兩台相隔 1 公尺以上，再測一次看看是否一樣");
        return out;
    }
    const int lost = (f.sent_ab - f.got_ab) + (f.sent_ba - f.got_ba);
    out << QStringLiteral("有 %1 個測試封包沒收到。請檢查：").arg(lost);
    out << QStringLiteral("天線有沒有接好");
    out << QStringLiteral("兩台的距離與擺放（太近、太遠或中間有金屬都會影響）");
    out << QStringLiteral("附近是否有其他設備在同一頻道發送；再測一次看看");
    return out;
}

QStringList link_check_lines(const LinkFacts &f)
{
    QStringList lines = link_checks(f);
    for (int i = 1; i < lines.size(); ++i)
        lines[i].prepend(QStringLiteral("・"));
    return lines;
}

QString round_trip_text(const LinkFacts &f)
{
    if (!f.round_trip)
        return {};
    return QStringLiteral("來回約 %1 秒（一個封包過去、一個回來）").arg(*f.round_trip, 0, 'f', 2);
}

QString link_module_text(bool ok, int got, int sent, std::optional<int> rssi)
{
    // The marks the report draws its states with: its font has no emoji.
    QString text = QStringLiteral("通訊測試 %1 %2/%3").arg(ok ? QStringLiteral("✓") : QStringLiteral("✗")).arg(got).arg(sent);
    if (rssi)
        text += QStringLiteral("，%1 dBm").arg(*rssi);
    return text;
}

} // namespace tavimor
