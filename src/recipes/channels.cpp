#include "channels.h"

#include "module_params.h"
#include "value_error.h"

#include <cmath>

namespace tavimor {

namespace {

// Each channel's second frequency sits 3 MHz above its first; all six lie in 920..925 MHz.
constexpr std::array<ChannelPair, 3> CHANNELS = {{{920, 923}, {921, 924}, {922, 925}}};

// Every distance mode shares 500 kHz and coding rate 4/6; only the spreading factor differs.
constexpr int DIST_BAND = 9;
constexpr int DIST_CDRT = 2;

} // namespace

const std::vector<DistMode> &DIST_MODES()
{
    static const std::vector<DistMode> modes = {
        {QStringLiteral("std"), QStringLiteral("標準（速度快，一般距離）"), 7},
        {QStringLiteral("far"), QStringLiteral("加強（距離較遠，速度中等）"), 9},
        {QStringLiteral("xfar"), QStringLiteral("超遠（距離最遠，速度很慢）"), 12},
    };
    return modes;
}

std::vector<ChannelPair> band_channels() { return {CHANNELS.begin(), CHANNELS.end()}; }

ChannelPair channel_freqs(int ch)
{
    const int count = static_cast<int>(CHANNELS.size());
    if (ch < 1 || ch > count)
        throw ValueError(QStringLiteral("頻道需在 1~%1").arg(count));
    return CHANNELS[static_cast<size_t>(ch - 1)];
}

QString channel_label(int ch)
{
    const ChannelPair c = channel_freqs(ch);
    return QStringLiteral("頻道 %1（%2 / %3 MHz）").arg(ch).arg(c.first).arg(c.second);
}

DistMode dist_mode(const QString &key)
{
    for (const DistMode &m : DIST_MODES())
        if (m.key == key)
            return m;
    throw ValueError(QStringLiteral("未知距離模式：%1").arg(key));
}

AirCodes dist_rf(const QString &key) { return {DIST_BAND, dist_mode(key).spft, DIST_CDRT}; }

QString dist_label(const QString &key)
{
    const DistMode m = dist_mode(key);
    const long long rate = round_half_even(air_baud(m.spft, DIST_BAND, DIST_CDRT));
    return QStringLiteral("%1，空中速率約 %2 bps").arg(m.name).arg(rate);
}

double air_baud(int spft, int band, int cdrt)
{
    // Outside the table the rate is undefined; NaN keeps a stray read-out value from indexing
    // past BAND_KHZ. Callers that show a rate check for it.
    if (band < 0 || band >= static_cast<int>(BAND_KHZ.size()) || cdrt == -4)
        return std::nan("");
    const double bw_hz = BAND_KHZ[static_cast<size_t>(band)] * 1000.0;
    // 4.0 + cdrt in double: a read-out may carry any int, and 4 + INT_MAX would overflow.
    const double fraction = 4.0 / (4.0 + cdrt);
    return ((spft * fraction) * bw_hz) / std::ldexp(1.0, spft);
}

long long round_half_even(double v)
{
    const double lower = std::floor(v);
    const double diff = v - lower;
    double r = lower;
    if (diff > 0.5)
        r = lower + 1.0;
    else if (diff == 0.5)
        r = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    return static_cast<long long>(r);
}

} // namespace tavimor
