#include "parse.h"

#include <QRegularExpression>
#include <QVector>
#include <limits>

namespace tavimor {

namespace {

// Line ends: LF, CR (CR LF counts once) and the controls VT, FF, FS, GS, RS and NEL.
bool is_line_end(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0D: case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: case 0x85:
        return true;
    default:
        return false;
    }
}

// White space: the line ends, space, tab, US (0x1F) and the no-break space.
bool is_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x20 || u == 0x09 || u == 0x1F || u == 0xA0 || is_line_end(c);
}

// The same white space as a regular-expression class.
const QString WS = QStringLiteral("[ \\t\\n\\r\\x0b\\x0c\\x1c-\\x1f\\x85\\xa0]");

QStringView trimmed(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// The non-blank lines of a reply, each trimmed, in order.
QList<QStringView> nonblank_lines(const QString &text)
{
    QList<QStringView> out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !is_line_end(text[i]))
            continue;
        const QStringView line = trimmed(QStringView(text).mid(start, i - start));
        if (!line.isEmpty())
            out.append(line);
        if (i + 1 < n && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return out;
}

// What follows the last "=" or ":" of a line, trimmed; the whole line when it has neither.
QStringView line_tail(QStringView line)
{
    qsizetype cut = -1;
    for (qsizetype i = line.size() - 1; i >= 0; --i) {
        if (line[i] == u'=' || line[i] == u':') {
            cut = i;
            break;
        }
    }
    return trimmed(line.mid(cut + 1));
}

bool is_digit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// An optional "-" and ASCII digits as a 64-bit value; nullopt when it does not fit.
std::optional<qint64> to_int64(QStringView run)
{
    bool negative = false;
    if (!run.isEmpty() && run.front() == u'-') {
        negative = true;
        run = run.mid(1);
    }
    qint64 v = 0;
    for (QChar c : run) {
        const int d = c.unicode() - '0';
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

std::optional<int> to_int(QStringView run)
{
    const auto v = to_int64(run);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

// A frequency too large for an int can only be in Hz: bring it to MHz at once (which is what
// normalize_freqs would do with it) rather than lose it.
std::optional<int> to_freq(QStringView run)
{
    if (auto v = to_int(run))
        return v;
    const auto big = to_int64(run);
    if (big && *big > 0 && *big / 1000000 <= std::numeric_limits<int>::max())
        return static_cast<int>(*big / 1000000);
    return std::nullopt;
}

// The leftmost run of an optional "-" followed by one or more digits.
std::optional<QStringView> leftmost_int_run(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!is_digit(s[i]))
            continue;
        qsizetype b = (i > 0 && s[i - 1] == u'-') ? i - 1 : i;
        qsizetype e = i;
        while (e < s.size() && is_digit(s[e]))
            ++e;
        return s.mid(b, e - b);
    }
    return std::nullopt;
}

const QRegularExpression &read_csv_pattern()
{
    // Compiled once and shared by every thread: Qt guards a pattern's compiled form, so several
    // ports may match at once. (A thread_local one would be destroyed at each worker's exit, which
    // MinGW-w64 does after freeing the thread's storage: the heap breaks on Windows.)
    static const QRegularExpression re(QStringLiteral(
        "(?<![0-9])([0-9]{1,10}),([0-9]{1,10}),([0-9]{1,2}),([0-9]{1,2}),([0-9]{1,2}),([0-9]{1,2}),"
        "([0-9]{1,2}),([0-9]{1,2}),([0-9]{1,2}),([0-9]{1,2}),([0-9a-fA-F]{4}),([0-9a-fA-F]{2}),"
        "([0-9]{1,2})(?:,(-?[0-9]{1,4}))?"));
    return re;
}

struct LabelRow {
    Key key;
    const char *label;
};

// Labels of the query block, exactly as the module writes them (inner spaces included).
constexpr LabelRow QBLOCK_INT[] = {
    {Key::tfrq, "TFreq"},          {Key::rfrq, "RFreq"},
    {Key::buad, "BaudRate"},       {Key::uamf, "Usart Format"},
    {Key::rapw, "Power"},          {Key::band, "SignalBand"},
    {Key::spft, "SpreadingFactor"}, {Key::cdrt, "Encoding rate"},
    {Key::usad, "use address headers"}, {Key::uspw, "encryption or not"},
    {Key::rely, "use Relay"},
};
constexpr LabelRow QBLOCK_HEX[] = {
    {Key::addr, "machine address"},
    {Key::ntid, "machine network id"},
};

QRegularExpression label_pattern(const char *label, const QString &value)
{
    return QRegularExpression(QRegularExpression::escape(QLatin1String(label)) + WS + QStringLiteral("*[:=]") +
                                  WS + QStringLiteral("*(") + value + QStringLiteral(")"),
                              QRegularExpression::CaseInsensitiveOption);
}

// One pattern per label of the query block: the integer labels, then the hexadecimal ones.
const QVector<std::pair<Key, QRegularExpression>> &block_patterns()
{
    static const auto patterns = [] {
        QVector<std::pair<Key, QRegularExpression>> list;
        for (const LabelRow &row : QBLOCK_INT)
            list.append({row.key, label_pattern(row.label, QStringLiteral("-?[0-9]+"))});
        for (const LabelRow &row : QBLOCK_HEX)
            list.append({row.key, label_pattern(row.label, QStringLiteral("[0-9a-fA-F]+"))});
        return list;
    }();
    return patterns;
}

} // namespace

QString last_line(const QString &text)
{
    const QList<QStringView> lines = nonblank_lines(text);
    return lines.isEmpty() ? QString() : lines.last().toString();
}

QString tail_value(const QString &text)
{
    // A value line followed by a closing line without a separator ("ADDR=0102", then "OK"): the
    // value is on the last line that has one.
    const QList<QStringView> lines = nonblank_lines(text);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->contains(u'=') || it->contains(u':'))
            return line_tail(*it).toString();
    return lines.isEmpty() ? QString() : line_tail(lines.last()).toString();
}

std::optional<int> parse_int(const QString &text)
{
    // Numbers are taken from the last line's own tail, then from anywhere in the reply.
    const QString last = last_line(text);
    if (auto run = leftmost_int_run(line_tail(last)))
        return to_int(*run);
    if (auto run = leftmost_int_run(text))
        return to_int(*run);
    return std::nullopt;
}

namespace {

// "ok" as a word of its own: no letter or digit directly before or after it.
bool has_ok_word(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (text[i].toLower() != u'o' || text[i + 1].toLower() != u'k')
            continue;
        const bool open_before = i == 0 || !text[i - 1].isLetterOrNumber();
        const bool open_after = i + 2 == n || !text[i + 2].isLetterOrNumber();
        if (open_before && open_after)
            return true;
    }
    return false;
}

} // namespace

bool is_refusal(const QString &text)
{
    // Refusal words stand anywhere, also inside longer words ("TOKEN ERROR", "NOT_OK"): a reply
    // that holds one never proves anything, which is the safe direction.
    static const QRegularExpression re(QStringLiteral("err|fail|nok|not[\\s_-]*ok|invalid|denied"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

bool is_ok(const QString &text)
{
    return has_ok_word(text) && !is_refusal(text);
}

bool is_final_line(const QString &line)
{
    return is_ok(line) || is_refusal(line);
}

bool is_ambiguous(const QString &text)
{
    bool accepted = false, refused = false;
    for (QStringView line : nonblank_lines(text)) {
        const QString l = line.toString();
        accepted = accepted || is_ok(l);
        refused = refused || is_refusal(l);
    }
    return accepted && refused;
}

std::optional<QString> key_value(QStringView line, const QString &key)
{
    line = trimmed(line);
    if (line.startsWith(u'+'))
        line = line.mid(1);
    if (key.isEmpty() || !line.startsWith(key, Qt::CaseInsensitive))
        return std::nullopt;
    line = trimmed(line.mid(key.size()));
    if (line.isEmpty() || (line.front() != u':' && line.front() != u'='))
        return std::nullopt;
    return trimmed(line.mid(1)).toString();
}

bool is_query_echo(QStringView line, const QString &key)
{
    return !key.isEmpty() && trimmed(line).compare(QStringLiteral("AT+%1=?").arg(key), Qt::CaseInsensitive) == 0;
}

bool is_whole_value(QStringView value)
{
    static const QRegularExpression whole(QStringLiteral("^(?:-?[0-9]+|(?:0[xX])?[0-9a-fA-F]+)$"));
    return whole.match(value.toString()).hasMatch();
}

namespace {

// The value the module gave for `key`: that of the last line naming it, or a bare value right
// after the echo of the query. Nothing from a reply that holds a refusal.
std::optional<QString> single_value(const QString &reply, const QString &key)
{
    if (is_refusal(reply)) // "ERR: BAD CMD" holds hex letters but no value
        return std::nullopt;
    std::optional<QString> value;
    bool after_echo = false;
    for (QStringView line : nonblank_lines(reply)) {
        if (std::optional<QString> v = key_value(line, key))
            value = *v;
        else if (after_echo && is_whole_value(line))
            value = line.toString();
        after_echo = is_query_echo(line, key);
    }
    return value;
}

} // namespace

std::optional<QString> single_hex(const QString &reply, const QString &key, int digits)
{
    const std::optional<QString> value = single_value(reply, key);
    if (!value)
        return std::nullopt;
    const QRegularExpression whole(QStringLiteral("^(?:0[xX])?([0-9a-fA-F]{%1})$").arg(digits));
    const QRegularExpressionMatch m = whole.match(*value);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLower();
}

std::optional<int> single_int(const QString &reply, const QString &key)
{
    const std::optional<QString> value = single_value(reply, key);
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
    if (!value || !whole.match(*value).hasMatch())
        return std::nullopt;
    return to_int(*value);
}

bool has_block_label(const QString &line)
{
    for (const auto &[key, re] : block_patterns())
        if (re.match(line).hasMatch())
            return true;
    return false;
}

std::optional<ModuleParams> parse_read_csv(const QString &text)
{
    const QRegularExpressionMatch m = read_csv_pattern().match(last_line(text));
    if (!m.hasMatch())
        return std::nullopt;
    ModuleParams out;
    for (int i = 0; i < 13; ++i) {
        const Key key = WRIT_ORDER[static_cast<size_t>(i)];
        const QStringView field = m.capturedView(i + 1);
        if (is_text_key(key)) {
            out.set_text(key, field.toString().toLower());
        } else {
            const auto v = (key == Key::tfrq || key == Key::rfrq) ? to_freq(field) : to_int(field);
            if (v) // the pattern bounds every other field to two digits
                out.set_num(key, *v);
        }
    }
    if (m.hasCaptured(14))
        out.rssi = to_int(m.capturedView(14));
    return out;
}

ModuleParams parse_query_block(const QString &text)
{
    ModuleParams out;
    for (const auto &[key, re] : block_patterns()) {
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            continue;
        const QStringView value = m.capturedView(1);
        if (is_text_key(key)) {
            out.set_text(key, value.toString().toLower());
        } else {
            // The first occurrence with a value decides; a value no int can hold leaves the key absent.
            const auto v = (key == Key::tfrq || key == Key::rfrq) ? to_freq(value) : to_int(value);
            if (v)
                out.set_num(key, *v);
        }
    }
    return out;
}

void normalize_freqs(ModuleParams &out)
{
    for (auto *f : {&out.tfrq, &out.rfrq})
        if (*f && **f >= 1000000)
            **f = **f / 1000000;
}

bool is_blank(const QString &text)
{
    return trimmed(QStringView(text)).isEmpty();
}

} // namespace tavimor
