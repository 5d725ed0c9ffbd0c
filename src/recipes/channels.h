#pragma once

#include <QString>
#include <array>
#include <utility>
#include <vector>

namespace tavimor {

struct ChannelPair {
    int first;  // outbound: A module / master transmits here
    int second; // 3 MHz above
};

struct DistMode {
    QString key;  // "std", "far", "xfar"
    QString name; // display name
    int spft;
};

struct AirCodes {
    int band, spft, cdrt;
};

[[nodiscard]] const std::vector<DistMode> &DIST_MODES();
[[nodiscard]] std::vector<ChannelPair> band_channels();
[[nodiscard]] ChannelPair channel_freqs(int ch);  // ValueError outside 1..3
[[nodiscard]] QString channel_label(int ch);      // "頻道 2（921 / 924 MHz）"
[[nodiscard]] DistMode dist_mode(const QString &key); // ValueError for an unknown key
[[nodiscard]] AirCodes dist_rf(const QString &key);
[[nodiscard]] QString dist_label(const QString &key);
// Raw LoRa bit rate, unrounded. Note the argument order: spreading factor first.
// NaN for a band code outside BAND_KHZ or a coding-rate code of -4.
[[nodiscard]] double air_baud(int spft, int band, int cdrt);
// Nearest whole number, exact halves to the even neighbour. v must be finite and fit a long long.
[[nodiscard]] long long round_half_even(double v);

} // namespace tavimor
