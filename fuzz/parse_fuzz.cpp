// Fuzz entry point over the reply parsers: any bytes, decoded as the link decodes them, through
// every parser. Besides crashes and hangs it checks what the parsers promise about their results.

#include "parse.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tavimor;

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "parser property broken: %s\n", what);
        std::abort();
    }
}

bool is_space_or_line_end(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x20 || u == 0x09 || u == 0x0A || u == 0x0D || u == 0x0B || u == 0x0C || u == 0x1C ||
           u == 0x1D || u == 0x1E || u == 0x1F || u == 0x85 || u == 0xA0;
}

bool trimmed(const QString &s)
{
    return s.isEmpty() || (!is_space_or_line_end(s.front()) && !is_space_or_line_end(s.back()));
}

bool lower_hex(const std::optional<QString> &v, int exact_len)
{
    if (!v)
        return true;
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]+$"));
    return re.match(*v).hasMatch() && (exact_len == 0 || v->size() == exact_len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QString line = last_line(text);
    require(trimmed(line), "last line is trimmed");
    for (QChar c : line)
        require(c != u'\n' && c != u'\r' && c != QChar(0x85) && c != QChar(0x1E), "last line is one line");

    const QString tail = tail_value(text);
    require(trimmed(tail) && !tail.contains(u'=') && !tail.contains(u':'), "tail value has no separator");

    const auto n = parse_int(text);
    bool any_digit = false;
    for (QChar c : text)
        any_digit = any_digit || (c >= u'0' && c <= u'9');
    require(any_digit || !n, "an integer needs a digit");

    (void)is_ok(text);

    if (auto rec = parse_read_csv(text)) {
        require(rec->missing().isEmpty(), "a read record has all 13 values");
        require(lower_hex(rec->addr, 4) && lower_hex(rec->ntid, 2), "record address and network id");
        for (Key k : {Key::buad, Key::uamf, Key::rapw, Key::band, Key::spft, Key::cdrt, Key::usad, Key::uspw, Key::rely})
            require(*rec->num(k) >= 0 && *rec->num(k) <= 99, "two-digit fields");
        normalize_freqs(*rec);
        require(*rec->tfrq < 1000000 && *rec->rfrq < 1000000, "frequencies in MHz after normalizing");
    }

    ModuleParams block = parse_query_block(text);
    require(lower_hex(block.addr, 0) && lower_hex(block.ntid, 0), "block hexadecimal values");
    normalize_freqs(block);
    require(!block.tfrq || *block.tfrq < 1000000, "block frequency in MHz after normalizing");
    return 0;
}
