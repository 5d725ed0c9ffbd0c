#include "pdf_text_map.h"

#include <QString>
#include <utility>

namespace tavimor {

namespace {

// Characters a CJK font draws with one glyph that no compatibility form ties together: the
// division slash (U+2215) stands in for the full-width solidus "／" (U+FF0F) of "已確認 7／預計 10".
constexpr std::pair<char16_t, char16_t> LOOK_ALIKES[] = {{0x2215, 0xFF0F}};

// The drawn character that `mapped` stands in for, or `mapped` itself.
char16_t drawn_form(char16_t mapped, const QSet<char16_t> &drawn)
{
    if (drawn.contains(mapped))
        return mapped;
    const QString folded = QString(QChar(mapped)).normalized(QString::NormalizationForm_KC);
    if (folded.size() == 1 && drawn.contains(folded.at(0).unicode()))
        return folded.at(0).unicode();
    for (const auto &[stand_in, real] : LOOK_ALIKES)
        if (mapped == stand_in && drawn.contains(real))
            return real;
    return mapped;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replaces the four hexadecimal digits at `at` ("<2F00>" → "<4E00>") when they name a character
// that stands in for a drawn one.
void mend_entry(QByteArray &pdf, qsizetype at, const QSet<char16_t> &drawn)
{
    int code = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = hex_value(pdf.at(at + i));
        if (v < 0)
            return;
        code = code * 16 + v;
    }
    const char16_t to = drawn_form(static_cast<char16_t>(code), drawn);
    if (to == code)
        return;
    const QByteArray digits = QByteArray::number(static_cast<int>(to), 16).toUpper().rightJustified(4, '0');
    for (int i = 0; i < 4; ++i)
        pdf[at + i] = digits.at(i);
}

// The hexadecimal strings ("<…>") of one line of a map, as (offset of the digits, digit count).
QList<QPair<qsizetype, qsizetype>> hex_strings(const QByteArray &pdf, qsizetype from, qsizetype to)
{
    QList<QPair<qsizetype, qsizetype>> out;
    for (qsizetype i = from; i < to; ++i) {
        if (pdf.at(i) != '<')
            continue;
        const qsizetype end = pdf.indexOf('>', i);
        if (end < 0 || end > to)
            break;
        out.append({i + 1, end - i - 1});
        i = end;
    }
    return out;
}

// Every line between `begin` and `end` markers inside [from, to), mended by
// `mend_line(line start, line end)`.
template <typename Mend>
void each_line_of(QByteArray &pdf, qsizetype from, qsizetype to, const QByteArray &begin, const QByteArray &end,
                  Mend mend_line)
{
    for (qsizetype at = pdf.indexOf(begin, from); at >= 0 && at < to; at = pdf.indexOf(begin, at)) {
        qsizetype line = pdf.indexOf('\n', at);
        const qsizetype stop = pdf.indexOf(end, at);
        if (line < 0 || stop < 0 || stop > to)
            return;
        while (line + 1 < stop) {
            const qsizetype next = pdf.indexOf('\n', line + 1);
            const qsizetype line_end = next < 0 || next > stop ? stop : next;
            mend_line(line + 1, line_end);
            line = line_end;
        }
        at = stop;
    }
}

} // namespace

QByteArray restore_drawn_text(QByteArray pdf, const QSet<char16_t> &drawn)
{
    // Only inside the character maps: a font's own bytes may hold anything.
    for (qsizetype from = pdf.indexOf("begincmap"); from >= 0; from = pdf.indexOf("begincmap", from)) {
        const qsizetype to = pdf.indexOf("endcmap", from);
        if (to < 0)
            break;
        // "<first> <last> <code>": one glyph, or a run of consecutive code points (left alone);
        // "<first> <last> [<code> <code> …]": one code point per glyph.
        each_line_of(pdf, from, to, "beginbfrange", "endbfrange", [&](qsizetype line, qsizetype end) {
            const auto strings = hex_strings(pdf, line, end);
            if (strings.size() < 3)
                return;
            const qsizetype bracket = pdf.indexOf('[', line);
            const bool array = bracket >= 0 && bracket < end;
            const bool single = pdf.mid(strings[0].first, strings[0].second) == pdf.mid(strings[1].first, strings[1].second);
            if (!array && !single)
                return;
            for (qsizetype i = 2; i < strings.size(); ++i)
                if (strings[i].second == 4)
                    mend_entry(pdf, strings[i].first, drawn);
        });
        // "<glyph> <code>"
        each_line_of(pdf, from, to, "beginbfchar", "endbfchar", [&](qsizetype line, qsizetype end) {
            const auto strings = hex_strings(pdf, line, end);
            if (strings.size() == 2 && strings[1].second == 4)
                mend_entry(pdf, strings[1].first, drawn);
        });
        from = to;
    }
    return pdf;
}

} // namespace tavimor
