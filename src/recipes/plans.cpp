#include "plans.h"

#include "build_settings.h"
#include "channels.h"
#include "value_error.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace tavimor {

namespace {

QString hex_digits(int v, int width)
{
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0'));
}

struct Role {
    QString key, name, desc;
};

PlanNode make_node(const Role &role, const ModuleParams &base, int tfrq, int rfrq,
                   const QString &addr, const QString &ntid, int rely)
{
    ModuleParams p = base;
    p.usad = 1;
    p.tfrq = tfrq;
    p.rfrq = rfrq;
    p.addr = addr;
    p.ntid = ntid;
    p.rely = rely;
    return {role.key, role.name, role.desc, p};
}

// One-to-one and one-to-many plans share their shape: two nodes on the code's address and
// network ID, the first transmitting on the channel's first frequency.
Plan two_node_plan(int channel, int code, const QString &dist, bool encrypt,
                   const Role &first, const Role &second)
{
    const ChannelPair f = channel_freqs(channel);
    const ModuleParams base = detail::base_params(dist, encrypt);
    const QString addr = pair_addr(code);
    const QString ntid = pair_ntid(code);
    return {
        make_node(first, base, f.first, f.second, addr, ntid, 0),
        make_node(second, base, f.second, f.first, addr, ntid, 0),
    };
}

} // namespace

namespace detail {

void check_pair(int code)
{
    if (code < PAIR_MIN || code > PAIR_MAX)
        throw ValueError(QStringLiteral("配對碼需在 %1~%2").arg(PAIR_MIN).arg(PAIR_MAX));
}

ModuleParams base_params(const QString &dist, bool encrypt)
{
    const AirCodes air = dist_rf(dist);
    ModuleParams p;
    p.buad = 3;
    p.uamf = 2;
    p.rapw = 20;
    p.band = air.band;
    p.spft = air.spft;
    p.cdrt = air.cdrt;
    p.uspw = encrypt ? 1 : 0;
    return p;
}

QString group_password(const QByteArray &prefix, int code)
{
    check_pair(code);
    // Modules in the field hold passwords made this way: the code in decimal, no leading zeros.
    const QByteArray digest = QCryptographicHash::hash(prefix + QByteArray::number(code), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(8));
}

} // namespace detail

QString pair_addr(int code)
{
    detail::check_pair(code);
    return hex_digits(code, 4);
}

QString pair_ntid(int code)
{
    detail::check_pair(code);
    return hex_digits(code, 2);
}

QString pair_password(int code)
{
    // The prefix is a byte list without a terminator.
    return detail::group_password(QByteArray(build::PAIR_PW_PREFIX_BYTES, sizeof build::PAIR_PW_PREFIX_BYTES), code);
}

std::array<QString, 3> relay_seg_ids(int code)
{
    detail::check_pair(code);
    if (code > RELAY_PAIR_MAX)
        throw ValueError(QStringLiteral("中繼情境配對碼需在 %1~%2").arg(PAIR_MIN).arg(RELAY_PAIR_MAX));
    // Three consecutive IDs per group, all above 0x50, the highest plain network ID.
    const int base = 80 + 3 * (code - 1);
    return {hex_digits(base + 1, 2), hex_digits(base + 2, 2), hex_digits(base + 3, 2)};
}

Plan plan_p2p(int channel, int code, const QString &dist, bool encrypt)
{
    return two_node_plan(channel, code, dist, encrypt,
                         {QStringLiteral("A"), QStringLiteral("A 台"), QStringLiteral("接甲地設備")},
                         {QStringLiteral("B"), QStringLiteral("B 台"), QStringLiteral("接乙地設備")});
}

Plan plan_p2mp(int channel, int code, const QString &dist, bool encrypt)
{
    return two_node_plan(channel, code, dist, encrypt,
                         {QStringLiteral("M"), QStringLiteral("主機（發送台）"), QStringLiteral("接主控設備，1 台")},
                         {QStringLiteral("S"), QStringLiteral("接收台"), QStringLiteral("同設定可多台（設備站號需錯開）")});
}

Plan plan_relay(int channel, int code, const QString &dist, int levels, bool encrypt)
{
    if (levels != 1 && levels != 2)
        throw ValueError(QStringLiteral("中繼台數僅支援 1 或 2"));
    const ChannelPair f = channel_freqs(channel);
    const ModuleParams base = detail::base_params(dist, encrypt);
    const QString addr = pair_addr(code);
    const auto seg = relay_seg_ids(code);
    const QString relay_ntid = QStringLiteral("00");

    const Role end_a{QStringLiteral("A"), QStringLiteral("A 台（甲地）"), QStringLiteral("接甲地設備")};
    const Role end_b{QStringLiteral("B"), QStringLiteral("B 台（乙地）"), QStringLiteral("接乙地設備")};

    // Frequencies alternate along the chain so that each module transmits where its neighbours
    // listen. The end modules share the code's address and differ in the segment they sit on; a
    // relay's address names the two segments it joins, the one towards A first.
    if (levels == 1) {
        const Role relay{QStringLiteral("R1"), QStringLiteral("中繼台"), QStringLiteral("放在中間，只接電源")};
        return {
            make_node(end_a, base, f.first, f.second, addr, seg[0], 0),
            make_node(relay, base, f.second, f.first, seg[0] + seg[1], relay_ntid, 1),
            make_node(end_b, base, f.first, f.second, addr, seg[1], 0),
        };
    }
    const Role relay1{QStringLiteral("R1"), QStringLiteral("中繼台 1"), QStringLiteral("靠甲地那台，只接電源")};
    const Role relay2{QStringLiteral("R2"), QStringLiteral("中繼台 2"), QStringLiteral("靠乙地那台，只接電源")};
    return {
        make_node(end_a, base, f.first, f.second, addr, seg[0], 0),
        make_node(relay1, base, f.second, f.first, seg[0] + seg[1], relay_ntid, 1),
        make_node(relay2, base, f.first, f.second, seg[1] + seg[2], relay_ntid, 1),
        make_node(end_b, base, f.second, f.first, addr, seg[2], 0),
    };
}

const PlanNode *plan_node(const Plan &plan, const QString &key)
{
    for (const PlanNode &n : plan)
        if (n.key == key)
            return &n;
    return nullptr;
}

} // namespace tavimor
