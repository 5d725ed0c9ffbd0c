#include "readout.h"

#include "plans.h"

#include <cmath>

namespace tavimor {

namespace detail {

// Channel numbers are the table index plus one. Each pair is tried both ways round: the same order
// is the A side, the swapped order the B side.
std::optional<ChannelMatch> match_channel(int tfrq, int rfrq)
{
    const std::vector<ChannelPair> channels = band_channels();
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelPair c = channels[i];
        const int ch = static_cast<int>(i) + 1;
        if (tfrq == c.first && rfrq == c.second)
            return ChannelMatch{ch, QStringLiteral("去程（A 台／主機側）")};
        if (tfrq == c.second && rfrq == c.first)
            return ChannelMatch{ch, QStringLiteral("回程（B 台／接收側）")};
    }
    return std::nullopt;
}

// All three codes must equal those dist_rf() gives for a mode; one differing code makes the
// setting custom.
std::optional<DistMode> match_dist(const ModuleParams &p)
{
    if (!p.band || !p.spft || !p.cdrt)
        return std::nullopt;
    for (const DistMode &m : DIST_MODES()) {
        const AirCodes rf = dist_rf(m.key);
        if (rf.band == *p.band && rf.spft == *p.spft && rf.cdrt == *p.cdrt)
            return m;
    }
    return std::nullopt;
}

std::optional<int> plain_pair_code(const ModuleParams &p)
{
    if (!p.addr || !p.ntid || p.addr->isEmpty() || p.ntid->isEmpty())
        return std::nullopt;
    bool ok = false;
    // Base 16, so address "0050" reads as 80, the highest code, while "0051" reads as 81 and is
    // refused.
    const int c = p.addr->toInt(&ok, 16);
    if (!ok || c < PAIR_MIN || c > PAIR_MAX)
        return std::nullopt;
    // Exact text comparison: upper-case letters, extra digits or a stray prefix make the address
    // something the system did not write, even when it reads as the same number.
    if (pair_addr(c) != *p.addr || pair_ntid(c) != *p.ntid)
        return std::nullopt;
    return c;
}

} // namespace detail

namespace {

// Needs tfrq and rfrq to be set. The A/B side is named only for a plain pairing code on a module
// that is not a relay.
QString channel_line(const ModuleParams &p, bool relay, bool plain)
{
    const int t = *p.tfrq;
    const int r = *p.rfrq;
    if (const auto m = detail::match_channel(t, r)) {
        if (plain && !relay)
            return QStringLiteral("頻道：") + channel_label(m->channel) + QStringLiteral("，") + m->side;
        return QStringLiteral("頻道：%1（中繼組／自訂成員，A/B 面標籤不適用）").arg(channel_label(m->channel));
    }
    // The defaults are tested before the band checks, so an untouched module is reported as such
    // and not as one on a foreign band.
    const ModuleParams defaults = DEFAULTS();
    if (t == *defaults.tfrq && r == *defaults.rfrq)
        return QStringLiteral("頻率：%1 / %2 MHz（預設值，尚未設定過）").arg(t).arg(r);
    if (in_tw_band(t) && in_tw_band(r))
        return QStringLiteral("頻率：發 %1 / 收 %2 MHz（台灣頻段，但不是本工具的頻道）").arg(t).arg(r);
    return QStringLiteral("頻率：發 %1 / 收 %2 MHz（不在台灣 %3–%4，這台目前設在別的頻段）")
        .arg(t)
        .arg(r)
        .arg(BAND_FMIN)
        .arg(BAND_FMAX);
}

bool band_known(int band) { return band >= 0 && band < static_cast<int>(BAND_KHZ.size()); }

// The custom air line. A band code outside the table shows "?" for the bandwidth, as an unknown
// coding-rate code does for the coding rate.
QString custom_air_line(int band, int spft, int cdrt)
{
    // Format 'g' drops trailing zeros, so a whole number of kHz shows no decimals.
    const QString khz = band_known(band) ? QString::number(BAND_KHZ[static_cast<size_t>(band)], 'g', 6)
                                         : QStringLiteral("?");
    return QStringLiteral("空中參數：頻寬 %1 kHz、擴頻 %2、編碼率 %3（自訂）")
        .arg(khz)
        .arg(spft)
        .arg(cdrt_txt(cdrt).value_or(QStringLiteral("?")));
}

// The rate is left out when it cannot be computed (band code outside the table, coding-rate code
// -4) or is not a finite number that fits the display.
std::optional<QString> air_rate_line(int band, int spft, int cdrt)
{
    const double rate = air_baud(spft, band, cdrt);
    constexpr double limit = 9.0e18;
    // The isfinite() test is needed beside the limit: a NaN compares false with it and would pass.
    if (!std::isfinite(rate) || std::fabs(rate) > limit)
        return std::nullopt;
    return QStringLiteral("空中速率：約 %1 bps（兩端要一樣才能通）").arg(round_half_even(rate));
}

QString serial_line(const ModuleParams &p)
{
    QString format;
    if (!p.uamf)
        format = QStringLiteral("格式不明");
    else if (*p.uamf == 2)
        format = QStringLiteral("8N1");
    else
        format = QStringLiteral("格式碼 %1").arg(*p.uamf);

    // Needs buad to be set.
    const std::optional<int> bps = baud_of_code(*p.buad);
    const QString rate = bps ? QString::number(*bps) : QStringLiteral("?");
    // An unknown baud code also gets the note, since an empty optional never equals 9600.
    const QString note = bps == 9600 ? QString() : QStringLiteral("（非預設 9600，接的設備要設一樣）");
    return QStringLiteral("鮑率：") + rate + QStringLiteral(" bps / ") + format + note;
}

} // namespace

QStringList interpret(const ModuleParams &p)
{
    QStringList lines;
    const bool relay = p.rely == 1;
    const std::optional<int> code = detail::plain_pair_code(p);

    // Address filtering is told only from a read `usad`; without it, and without `rely`, nothing
    // tells what the module is.
    if (relay)
        lines << QStringLiteral("身分：📡 中繼台（幫別人轉發訊號）");
    else if (p.usad == 1)
        lines << QStringLiteral("身分：通訊台（有開位址過濾）");
    else if (p.usad)
        lines << QStringLiteral("身分：通訊台（未開位址過濾，同頻率都收得到＝廣播）");
    else if (p.rely)
        lines << QStringLiteral("身分：通訊台");

    if (p.tfrq && p.rfrq)
        lines << channel_line(p, relay, code.has_value());

    if (p.addr && p.ntid && !p.addr->isEmpty() && !p.ntid->isEmpty()) {
        const ModuleParams defaults = DEFAULTS();
        if (code)
            lines << QStringLiteral("配對碼：%1").arg(*code);
        else if (*p.addr == *defaults.addr && *p.ntid == *defaults.ntid)
            lines << QStringLiteral("位址／網路 ID：") + *p.addr + QStringLiteral(" / ") + *p.ntid
                         + QStringLiteral("（出廠值，還沒設過配對碼）");
        else
            lines << QStringLiteral("位址／網路 ID：") + *p.addr + QStringLiteral(" / ") + *p.ntid
                         + QStringLiteral("（非單純配對碼，可能是中繼組成員）");
    }

    if (p.band && p.spft && p.cdrt) {
        if (const auto m = detail::match_dist(p))
            lines << QStringLiteral("距離模式：%1").arg(m->name);
        else
            lines << custom_air_line(*p.band, *p.spft, *p.cdrt);
        if (const auto rate = air_rate_line(*p.band, *p.spft, *p.cdrt))
            lines << *rate;
    }

    if (p.buad)
        lines << serial_line(p);

    if (p.uspw == 1)
        lines << QStringLiteral("加密：已開啟（需密碼相符才能通）");

    if (p.rssi)
        lines << QStringLiteral("訊號強度 RSSI：%1 dBm（越接近 0 越強）").arg(*p.rssi);

    return lines;
}

} // namespace tavimor
