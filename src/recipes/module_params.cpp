/*
 * Gives a module's settings access by key, checks them and turns them into the write command. Two
 * helpers map a key to a pointer to the struct member that holds it, and the accessors, comparison
 * and validation build on that mapping. A command passes through presence checks, then value
 * checks, then formatting in WRIT_ORDER, so a set that fails raises ValueError before any text is
 * produced. Small conversions between codes and display values, and the factory set, sit
 * alongside.
 */
#include "module_params.h"

#include "value_error.h"

namespace tavimor {

namespace {

// Together with text_member this splits the enum in two: a key has a member in exactly one of
// them. The accessors rely on that when they dereference one result without a null check after the
// other returned null.
std::optional<int> ModuleParams::*num_member(Key k)
{
    // No default label, so a compiler that warns about unhandled enum values points out a key
    // added without a member.
    switch (k) {
    case Key::tfrq: return &ModuleParams::tfrq;
    case Key::rfrq: return &ModuleParams::rfrq;
    case Key::buad: return &ModuleParams::buad;
    case Key::uamf: return &ModuleParams::uamf;
    case Key::rapw: return &ModuleParams::rapw;
    case Key::band: return &ModuleParams::band;
    case Key::spft: return &ModuleParams::spft;
    case Key::cdrt: return &ModuleParams::cdrt;
    case Key::usad: return &ModuleParams::usad;
    case Key::uspw: return &ModuleParams::uspw;
    case Key::rely: return &ModuleParams::rely;
    case Key::addr:
    case Key::ntid: break;
    }
    return nullptr;
}

std::optional<QString> ModuleParams::*text_member(Key k)
{
    if (k == Key::addr)
        return &ModuleParams::addr;
    if (k == Key::ntid)
        return &ModuleParams::ntid;
    return nullptr;
}

} // namespace

QString key_name(Key k)
{
    // Indexed by the enum's value, so the order must match Key: band is value 5 and names[5] is
    // "band".
    static const char *const names[] = {"tfrq", "rfrq", "buad", "uamf", "rapw", "band", "spft",
                                        "cdrt", "usad", "uspw", "addr", "ntid", "rely"};
    return QString::fromLatin1(names[static_cast<int>(k)]);
}

bool is_text_key(Key k) { return k == Key::addr || k == Key::ntid; }

QString param_name(Key k)
{
    switch (k) {
    case Key::tfrq: return QStringLiteral("發送頻率");
    case Key::rfrq: return QStringLiteral("接收頻率");
    case Key::buad: return QStringLiteral("鮑率");
    case Key::uamf: return QStringLiteral("通訊格式");
    case Key::rapw: return QStringLiteral("功率");
    case Key::band: return QStringLiteral("頻寬");
    case Key::spft: return QStringLiteral("擴頻");
    case Key::cdrt: return QStringLiteral("編碼率");
    case Key::usad: return QStringLiteral("位址過濾");
    case Key::uspw: return QStringLiteral("加密");
    case Key::addr: return QStringLiteral("位址");
    case Key::ntid: return QStringLiteral("網路 ID");
    case Key::rely: return QStringLiteral("中繼");
    }
    // Reached only by a value outside the enum; the result is then a null QString.
    return {};
}

bool ModuleParams::has(Key k) const
{
    if (auto m = text_member(k))
        return (this->*m).has_value();
    return (this->*num_member(k)).has_value();
}

std::optional<int> ModuleParams::num(Key k) const
{
    if (auto m = num_member(k))
        return this->*m;
    return std::nullopt;
}

std::optional<QString> ModuleParams::text(Key k) const
{
    if (auto m = text_member(k))
        return this->*m;
    // Not a text key, so an integer member exists. Its text is plain decimal without padding: buad
    // 3 reads "3" here, while the write command carries "03".
    const auto v = this->*num_member(k);
    if (!v)
        return std::nullopt;
    return QString::number(*v);
}

void ModuleParams::set_num(Key k, int v)
{
    // A text key has no integer member, so the call leaves the set unchanged and reports nothing.
    if (auto m = num_member(k))
        this->*m = v;
}

void ModuleParams::set_text(Key k, const QString &v)
{
    if (auto m = text_member(k))
        this->*m = v;
}

void ModuleParams::clear(Key k)
{
    if (auto m = text_member(k))
        (this->*m).reset();
    else
        (this->*num_member(k)).reset();
}

QStringList ModuleParams::missing() const
{
    QStringList out;
    for (Key k : WRIT_ORDER)
        if (!has(k))
            out << key_name(k);
    return out;
}

bool operator==(const ModuleParams &a, const ModuleParams &b)
{
    // Comparing optionals makes an absent key equal only to another absent one, never to 0. Text
    // is compared exactly, so "00ab" and "00AB" differ.
    for (Key k : WRIT_ORDER)
        if (a.text(k) != b.text(k))
            return false;
    // rssi is not in WRIT_ORDER and needs its own test; two sets with the same settings but
    // different rssi are unequal.
    return a.rssi == b.rssi;
}

std::optional<QString> cdrt_txt(int code)
{
    if (code < 1 || code > 4)
        return std::nullopt;
    // Code 2 gives 4 + 2, so "4/6".
    return QStringLiteral("4/%1").arg(4 + code);
}

std::optional<int> baud_code(int bps)
{
    // Exact matches only: 9600 gives 3, while 9601 gives nullopt.
    for (size_t i = 0; i < BAUD_LIST.size(); ++i)
        if (BAUD_LIST[i] == bps)
            return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> baud_of_code(int code)
{
    if (code < 0 || code >= static_cast<int>(BAUD_LIST.size()))
        return std::nullopt;
    return BAUD_LIST[static_cast<size_t>(code)];
}

ModuleParams DEFAULTS()
{
    ModuleParams p;
    p.tfrq = 920;
    p.rfrq = 920;
    p.buad = 3;
    p.uamf = 2;
    p.rapw = 20;
    p.band = 9;
    p.spft = 7;
    p.cdrt = 2;
    p.usad = 0;
    p.uspw = 0;
    p.addr = QStringLiteral("0102");
    p.ntid = QStringLiteral("00");
    p.rely = 0;
    return p;
}

bool freq_allowed(int mhz) { return mhz >= HW_FMIN && mhz <= HW_FMAX; }

// Narrower than freq_allowed and not part of validation: 915 MHz passes validate_params but fails
// here.
bool in_tw_band(int mhz) { return mhz >= BAND_FMIN && mhz <= BAND_FMAX; }

namespace {

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Exactly `len` characters, each 0-9 or a-f. Lower case only: read-outs come back lower-cased, so a
// written upper-case letter could never pass the read-back comparison.
bool is_lower_hex(const QString &s, int len)
{
    if (s.size() != len)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace

namespace {

// Whether the module takes `k`'s value (present) in a write.
bool value_allowed(Key k, const ModuleParams &p)
{
    // The values are dereferenced unchecked, so the caller must know that the key is present.
    switch (k) {
    case Key::tfrq:
    case Key::rfrq: return freq_allowed(*p.num(k));
    case Key::buad: return in_range(*p.buad, 0, 7);
    case Key::uamf: return in_range(*p.uamf, 0, 14);
    case Key::rapw: return in_range(*p.rapw, 1, 22);
    case Key::band: return in_range(*p.band, 0, 9);
    case Key::spft: return in_range(*p.spft, 6, 12);
    case Key::cdrt: return in_range(*p.cdrt, 1, 4);
    case Key::addr: return is_lower_hex(*p.addr, 4);
    case Key::ntid: return is_lower_hex(*p.ntid, 2);
    case Key::usad:
    case Key::uspw:
    case Key::rely: return *p.num(k) == 0 || *p.num(k) == 1;
    }
    return false;
}

// The keys in the order validation tests them: frequencies, serial codes, power, air codes,
// address, network ID, switches.
constexpr std::array<Key, 13> CHECK_ORDER = {Key::tfrq, Key::rfrq, Key::buad, Key::uamf, Key::rapw,
                                             Key::band, Key::spft, Key::cdrt, Key::addr, Key::ntid,
                                             Key::usad, Key::uspw, Key::rely};

QString invalid_message(Key k)
{
    switch (k) {
    case Key::tfrq:
    case Key::rfrq: return QStringLiteral("頻率超出模組硬體範圍 %1~%2 MHz").arg(HW_FMIN).arg(HW_FMAX);
    case Key::buad:
    case Key::uamf: return QStringLiteral("鮑率／通訊格式代碼超出範圍");
    case Key::rapw: return QStringLiteral("無線功率超出範圍");
    case Key::band:
    case Key::spft:
    case Key::cdrt: return QStringLiteral("空中參數碼超出範圍");
    case Key::addr: return QStringLiteral("位址需 4 位 16 進位");
    case Key::ntid: return QStringLiteral("網路 ID 需 2 位 16 進位");
    case Key::usad:
    case Key::uspw:
    case Key::rely: return QStringLiteral("%1 需為 0/1").arg(key_name(k));
    }
    return {};
}

} // namespace

std::optional<Key> invalid_key(const ModuleParams &p)
{
    for (Key k : WRIT_ORDER)
        if (!p.has(k))
            return k;
    // Runs only once every key is present, as value_allowed requires. CHECK_ORDER decides which
    // fault is reported: with a bad usad and a bad addr, addr comes first, although WRIT_ORDER has
    // usad earlier.
    for (Key k : CHECK_ORDER)
        if (!value_allowed(k, p))
            return k;
    return std::nullopt;
}

void validate_params(const ModuleParams &p)
{
    // invalid_key returns a missing key and a bad value alike. Ruling out absence first gives it
    // its own message and leaves invalid_message only keys whose value is wrong.
    for (Key k : WRIT_ORDER)
        if (!p.has(k))
            throw ValueError(QStringLiteral("缺少參數：%1").arg(key_name(k)));
    if (const std::optional<Key> k = invalid_key(p))
        throw ValueError(invalid_message(*k));
}

QStringList writ_values(const ModuleParams &p, bool hz)
{
    // Must come first: the dereferences below need every key present, and the two-digit fields
    // need the checked ranges.
    validate_params(p);
    QStringList out;
    for (Key k : WRIT_ORDER) {
        switch (k) {
        case Key::tfrq:
        case Key::rfrq: {
            const qint64 mhz = *p.num(k);
            // Frequencies go out unpadded, 920 as "920", or as "920000000" when hz is set.
            out << QString::number(hz ? mhz * 1000000 : mhz);
            break;
        }
        case Key::addr:
        case Key::ntid:
            // Sent as held, so the leading zero of "0102" survives.
            out << *p.text(k);
            break;
        default:
            // The remaining nine go out as zero-filled two-digit decimals; validation keeps
            // them all within 0..22, so none needs more than two digits.
            out << QStringLiteral("%1").arg(*p.num(k), 2, 10, QLatin1Char('0'));
            break;
        }
    }
    return out;
}

QString writ_cmd(const ModuleParams &p, bool hz)
{
    // The factory set gives the fields 920,920,03,02,20,09,07,02,00,00,0102,00,00 between the
    // angle brackets. No line ending is appended.
    return QStringLiteral("AT+WRIT=<%1>").arg(writ_values(p, hz).join(QLatin1Char(',')));
}

} // namespace tavimor
