#include "group_code.h"

#include "channels.h"
#include "value_error.h"

#include <array>

namespace tavimor {

namespace {

// Nineteen characters, a prime number of them, so that the weighted check below catches every
// single changed character. Their order is part of every code ever given: never change it.
constexpr std::array<char, 19> ALPHABET = {'2', '3', '4', '5', '6', '7', '8', '9', 'A', 'C',
                                           'F', 'H', 'K', 'M', 'R', 'T', 'W', 'X', 'Y'};
constexpr int BASE = static_cast<int>(ALPHABET.size());
constexpr int SPACE = BASE * BASE * BASE; // 6859 numbers for the three numbering characters
// Spreads neighbouring groups (code 5 and code 6, say) over the whole space. Coprime with SPACE.
constexpr int SPREAD = 2741;
constexpr int SHIFT = 1093;

// The distance keys in the order they were numbered when codes were first given; a new mode
// goes at the end.
constexpr std::array<const char *, 3> DISTANCES = {"std", "far", "xfar"};

constexpr int CHANNELS = 3;
constexpr int TWO_NODE_GROUPS = CHANNELS * PAIR_MAX * 3 * 2; // per two-node scenario

int distance_number(const QString &key)
{
    for (size_t i = 0; i < DISTANCES.size(); ++i)
        if (key == QLatin1String(DISTANCES[i]))
            return static_cast<int>(i);
    throw ValueError(QStringLiteral("未知距離模式：%1").arg(key));
}

// Every group its own number: two-node scenarios first, then relay chains by their relay count.
int group_number(const GroupOptions &o)
{
    const int dist = distance_number(o.distance);
    const int enc = o.encrypt ? 1 : 0;
    if (o.scenario == QLatin1String("relay")) {
        const int within = (((o.relays - 1) * CHANNELS + (o.channel - 1)) * RELAY_PAIR_MAX + (o.code - 1)) * 3 + dist;
        return 2 * TWO_NODE_GROUPS + within * 2 + enc;
    }
    const int first = o.scenario == QLatin1String("p2mp") ? TWO_NODE_GROUPS : 0;
    return first + (((o.channel - 1) * PAIR_MAX + (o.code - 1)) * 3 + dist) * 2 + enc;
}

int check_of(const std::array<int, 3> &digits)
{
    return (digits[0] + 2 * digits[1] + 3 * digits[2]) % BASE;
}

int digit_of(QChar c)
{
    for (int i = 0; i < BASE; ++i)
        if (c == QLatin1Char(ALPHABET[static_cast<size_t>(i)]))
            return i;
    return -1;
}

} // namespace

bool GroupOptions::operator==(const GroupOptions &o) const
{
    const bool relay = scenario == QLatin1String("relay");
    return scenario == o.scenario && channel == o.channel && code == o.code && distance == o.distance
           && encrypt == o.encrypt && (!relay || relays == o.relays);
}

GroupOptions group_options(const QString &scenario, int channel, int code, const QString &distance, bool encrypt,
                           int relays)
{
    GroupOptions o;
    o.scenario = scenario;
    o.channel = channel;
    o.code = code;
    o.distance = distance;
    o.encrypt = encrypt;
    o.relays = relays;
    return o;
}

QString scenario_label(const QString &kind)
{
    if (kind == QLatin1String("p2p"))
        return QStringLiteral("一對一");
    if (kind == QLatin1String("p2mp"))
        return QStringLiteral("一對多");
    if (kind == QLatin1String("relay"))
        return QStringLiteral("中繼延伸");
    return kind;
}

Plan group_plan(const GroupOptions &o)
{
    if (o.scenario == QLatin1String("p2p"))
        return plan_p2p(o.channel, o.code, o.distance, o.encrypt);
    if (o.scenario == QLatin1String("p2mp"))
        return plan_p2mp(o.channel, o.code, o.distance, o.encrypt);
    if (o.scenario == QLatin1String("relay"))
        return plan_relay(o.channel, o.code, o.distance, o.relays, o.encrypt);
    throw ValueError(QStringLiteral("未知情境：%1（可用 p2p、p2mp、relay）").arg(o.scenario));
}

QString group_code(const GroupOptions &o)
{
    (void)group_plan(o); // the options make a plan, so the number below is in range
    const int n = group_number(o);
    const int x = static_cast<int>((static_cast<long long>(n) * SPREAD + SHIFT) % SPACE);
    const std::array<int, 3> d = {x / (BASE * BASE), x / BASE % BASE, x % BASE};
    QString text;
    text += QLatin1Char(ALPHABET[static_cast<size_t>(d[0])]);
    text += QLatin1Char(ALPHABET[static_cast<size_t>(d[1])]);
    text += QLatin1Char('-');
    text += QLatin1Char(ALPHABET[static_cast<size_t>(d[2])]);
    text += QLatin1Char(ALPHABET[static_cast<size_t>(check_of(d))]);
    return text;
}

bool group_code_well_formed(const QString &text)
{
    if (text.size() != 5 || text[2] != QLatin1Char('-'))
        return false;
    const std::array<int, 4> d = {digit_of(text[0]), digit_of(text[1]), digit_of(text[3]), digit_of(text[4])};
    for (int v : d)
        if (v < 0)
            return false;
    return check_of({d[0], d[1], d[2]}) == d[3];
}

QString group_summary(const GroupOptions &o)
{
    QStringList parts = {scenario_label(o.scenario), QStringLiteral("頻道 %1").arg(o.channel),
                         QStringLiteral("配對碼 %1").arg(o.code)};
    try {
        parts << dist_mode(o.distance).name.section(QChar(0xff08), 0, 0);
    } catch (const ValueError &) {
        parts << o.distance;
    }
    parts << (o.encrypt ? QStringLiteral("加密") : QStringLiteral("不加密"));
    if (o.scenario == QLatin1String("relay"))
        parts << QStringLiteral("%1 台中繼").arg(o.relays);
    return parts.join(QStringLiteral("　"));
}

} // namespace tavimor
