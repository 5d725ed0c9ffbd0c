#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tavimor {

// The module's 13 writable parameters, in the order of the write command's fields.
enum class Key { tfrq, rfrq, buad, uamf, rapw, band, spft, cdrt, usad, uspw, addr, ntid, rely };

inline constexpr std::array<Key, 13> WRIT_ORDER = {
    Key::tfrq, Key::rfrq, Key::buad, Key::uamf, Key::rapw, Key::band, Key::spft,
    Key::cdrt, Key::usad, Key::uspw, Key::addr, Key::ntid, Key::rely};

// Lower-case key as the system names it ("tfrq"); upper case gives the module's AT name.
[[nodiscard]] QString key_name(Key k);
[[nodiscard]] bool is_text_key(Key k); // addr and ntid hold text, all others integers
[[nodiscard]] QString param_name(Key k); // PARAM_NAMES: the display name ("發送頻率")

// A module's settings. Every key may be absent (a read-out that lacked it); absent is not 0.
// addr and ntid stay text so that leading zeros survive. rssi occurs only in read-outs.
struct ModuleParams {
    std::optional<int> tfrq, rfrq, buad, uamf, rapw, band, spft, cdrt, usad, uspw, rely;
    std::optional<QString> addr, ntid;
    std::optional<int> rssi;

    // Generic access for loops over WRIT_ORDER.
    [[nodiscard]] bool has(Key k) const;
    [[nodiscard]] std::optional<int> num(Key k) const;      // integer keys; nullopt for text keys
    [[nodiscard]] std::optional<QString> text(Key k) const; // text form: decimal, or addr/ntid as held
    void set_num(Key k, int v);                             // integer keys only
    void set_text(Key k, const QString &v);                 // addr / ntid only
    void clear(Key k);
    [[nodiscard]] QStringList missing() const; // keys of WRIT_ORDER that are absent, as key names

    friend bool operator==(const ModuleParams &a, const ModuleParams &b);
    friend bool operator!=(const ModuleParams &a, const ModuleParams &b) { return !(a == b); }
};

// BAUD_LIST: serial rate in bps by buad code; BAND_KHZ: bandwidth in kHz by band code.
inline constexpr std::array<int, 8> BAUD_LIST = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr std::array<double, 10> BAND_KHZ = {7.8, 10.4, 15.6, 20.8, 31.2, 41.6, 62.5, 125, 250, 500};
// CDRT_TXT: "4/5" … "4/8" for codes 1 … 4; nullopt for any other code.
[[nodiscard]] std::optional<QString> cdrt_txt(int code);
// Index of a rate in BAUD_LIST, or nullopt.
[[nodiscard]] std::optional<int> baud_code(int bps);
// BAUD_LIST entry of a code, or nullopt for a code outside 0..7.
[[nodiscard]] std::optional<int> baud_of_code(int code);

inline constexpr int BAND_FMIN = 920, BAND_FMAX = 925;
inline constexpr int HW_FMIN = 410, HW_FMAX = 930;

// The factory-default set: 920/920 MHz, 9600 bps 8N1, power 20, 500 kHz, SF7, 4/6, address 0102.
[[nodiscard]] ModuleParams DEFAULTS();

[[nodiscard]] bool freq_allowed(int mhz);
[[nodiscard]] bool in_tw_band(int mhz);

// The first key, missing ones first, whose value a write may not carry; none for a writable set.
[[nodiscard]] std::optional<Key> invalid_key(const ModuleParams &p);
// Throw ValueError with the message of the first failing test.
void validate_params(const ModuleParams &p);
[[nodiscard]] QStringList writ_values(const ModuleParams &p, bool hz = false);
[[nodiscard]] QString writ_cmd(const ModuleParams &p, bool hz = false);

} // namespace tavimor
