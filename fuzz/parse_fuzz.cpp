// Fuzz entry point over the reply parsers that the read-out and the write use: any bytes, decoded
// as the link decodes them, through every parser. Besides crashes and hangs it checks what the
// results must satisfy, with the reply's wording tested here byte by byte, apart from the parsers:
//  - a single query or signal-strength reply that holds a refusal word yields no value;
//  - a success reply holds "ok" as a word of its own and no refusal word, and a reply with such
//    an "ok" between plain ASCII neighbours and no refusal word is a success reply;
//  - a closing line without a separator ("OK") keeps a single query's value when the line before
//    it gave one with its separator, and never brings another;
//  - the hexadecimal keys come out lower-case, and the same from the reply in lower case;
//  - the frequency fix-up is idempotent and leaves whole MHz.

#include "parse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tavimor;

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "parser property broken: %s\n", what);
        std::abort();
    }
}

bool is_line_end(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0D || u == 0x0B || u == 0x0C || u == 0x1C || u == 0x1D || u == 0x1E || u == 0x85;
}

bool is_space_or_line_end(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x20 || u == 0x09 || u == 0x1F || u == 0xA0 || is_line_end(c);
}

bool trimmed(const QString &s)
{
    return s.isEmpty() || (!is_space_or_line_end(s.front()) && !is_space_or_line_end(s.back()));
}

bool is_lower_hex(const QString &s, qsizetype exact_len)
{
    if (s.isEmpty() || (exact_len != 0 && s.size() != exact_len))
        return false;
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

bool lower_hex(const std::optional<QString> &v, qsizetype exact_len)
{
    return !v || is_lower_hex(*v, exact_len);
}

// The reply as bytes with A-Z lowered and nothing else touched.
std::string ascii_lower(const uint8_t *data, size_t size)
{
    std::string s(reinterpret_cast<const char *>(data), size);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

QString latin1(const std::string &s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

bool says(const std::string &lowered, const char *word)
{
    return lowered.find(word) != std::string::npos;
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "not ok" with any blanks, tabs, line breaks, "_" or "-" between the two words.
bool says_not_ok(const std::string &lowered)
{
    for (size_t at = lowered.find("not"); at != std::string::npos; at = lowered.find("not", at + 1)) {
        size_t i = at + 3;
        while (i < lowered.size() && std::strchr(" \t\r\n\v\f_-", lowered[i]) && lowered[i] != '\0')
            ++i;
        if (lowered.compare(i, 2, "ok") == 0)
            return true;
    }
    return false;
}

bool says_refusal(const std::string &lowered)
{
    for (const char *word : {"err", "fail", "nok", "invalid", "denied"})
        if (says(lowered, word))
            return true;
    return says_not_ok(lowered);
}

// "ok" with an ASCII neighbour on either side that is no letter or digit, or none: the form a
// success must take. `plain` asks for neighbours that are ASCII too, whose verdict is certain.
bool says_ok_word(const std::string &lowered, bool plain)
{
    const auto open = [&](size_t i) {
        const char c = lowered[i];
        return plain ? !is_ascii_alnum(c) && static_cast<unsigned char>(c) < 0x80 : !is_ascii_alnum(c);
    };
    for (size_t at = lowered.find("ok"); at != std::string::npos; at = lowered.find("ok", at + 1))
        if ((at == 0 || open(at - 1)) && (at + 2 == lowered.size() || open(at + 2)))
            return true;
    return false;
}

bool has_separator(const QString &text)
{
    return text.contains(u'=') || text.contains(u':');
}

// Two frequencies taken from the input's first bytes, any int at all.
ModuleParams raw_freqs(const uint8_t *data, size_t size)
{
    ModuleParams p;
    if (size >= 8) {
        int32_t t, r;
        std::memcpy(&t, data, 4);
        std::memcpy(&r, data + 4, 4);
        p.tfrq = t;
        p.rfrq = r;
    }
    return p;
}

void check_fix_up(ModuleParams p, const char *what)
{
    normalize_freqs(p);
    const ModuleParams once = p;
    normalize_freqs(p);
    require(p == once, what);
    require(!p.tfrq || *p.tfrq < 1000000, "frequency in MHz after the fix-up");
    require(!p.rfrq || *p.rfrq < 1000000, "frequency in MHz after the fix-up");
}

const QString CLOSING_LINE = QStringLiteral("\r\nOK");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::string lowered = ascii_lower(data, size);
    const QString lower_text = latin1(lowered);
    const bool error_reply = says_refusal(lowered);

    const QString line = last_line(text);
    require(trimmed(line), "last line is trimmed");
    for (QChar c : line)
        require(!is_line_end(c), "last line is one line");

    const QString tail = tail_value(text);
    require(trimmed(tail) && !has_separator(tail), "tail value has no separator");
    if (has_separator(text))
        require(tail_value(text + CLOSING_LINE) == tail, "a closing line keeps the tail value");

    const auto n = parse_int(text);
    bool any_digit = false;
    for (QChar c : text)
        any_digit = any_digit || (c >= u'0' && c <= u'9');
    require(any_digit || !n, "an integer needs a digit");

    // Single queries and the signal strength.
    const auto single = single_int(text, QStringLiteral("RSSI"));
    require(!error_reply || !single, "no integer from a reply that holds a refusal word");
    require(any_digit || !single, "a single integer needs a digit");
    for (int digits : {4, 2}) {
        const QString key = digits == 4 ? QStringLiteral("ADDR") : QStringLiteral("NTID");
        const auto hex = single_hex(text, key, digits);
        require(!error_reply || !hex, "no hexadecimal value from a reply that holds a refusal word");
        require(!hex || says(lowered, hex->toStdString().c_str()), "the hexadecimal value stands in the reply");
        require(lower_hex(hex, digits), "single hexadecimal value is lower-case, of its length");
        require(single_hex(lower_text, key, digits) == hex, "hexadecimal value the same from the lower-case reply");
        const auto closed = single_hex(text + CLOSING_LINE, key, digits);
        require(!closed || closed == hex, "a closing line never brings another hexadecimal value");
        if (key_value(line, key))
            require(closed == hex, "a closing line keeps the hexadecimal value");
    }

    // Success test.
    const bool ok = is_ok(text);
    if (ok)
        require(!error_reply && says_ok_word(lowered, false), "a success reply has an ok word and no refusal word");
    if (!error_reply && says_ok_word(lowered, true))
        require(ok, "a reply with an ok word and no refusal word is a success reply");

    // Read record.
    const auto rec = parse_read_csv(text);
    if (rec) {
        require(rec->missing().isEmpty(), "a read record has all 13 values");
        require(lower_hex(rec->addr, 4) && lower_hex(rec->ntid, 2), "record address and network id");
        for (Key k : {Key::buad, Key::uamf, Key::rapw, Key::band, Key::spft, Key::cdrt, Key::usad, Key::uspw, Key::rely})
            require(*rec->num(k) >= 0 && *rec->num(k) <= 99, "two-digit fields");
        require(!rec->rssi || (*rec->rssi >= -9999 && *rec->rssi <= 9999), "record signal strength");
        require(!parse_read_csv(text + CLOSING_LINE), "a record followed by another line is not found");
        check_fix_up(*rec, "fix-up of a record is idempotent");
    }
    require(parse_read_csv(lower_text) == rec, "record the same from the lower-case reply");

    // Query block.
    const ModuleParams block = parse_query_block(text);
    require(lower_hex(block.addr, 0) && lower_hex(block.ntid, 0), "block hexadecimal values");
    require(parse_query_block(lower_text) == block, "block the same from the lower-case reply");
    check_fix_up(block, "fix-up of a block is idempotent");

    check_fix_up(raw_freqs(data, size), "fix-up of any frequencies is idempotent");
    return 0;
}
