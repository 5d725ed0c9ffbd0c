#pragma once

#include "module_params.h"

#include <QString>
#include <optional>

namespace tavimor {

// Reply parsers. Pure; never throw, never hang, whatever bytes arrive.
[[nodiscard]] QString last_line(const QString &text);
[[nodiscard]] QString tail_value(const QString &text);
[[nodiscard]] std::optional<int> parse_int(const QString &text);
// A success reply: "ok" as a word of its own (no letter or digit directly before or after it, any
// letter case), and no refusal word anywhere in the reply.
[[nodiscard]] bool is_ok(const QString &text);
// A reply that holds a refusal word, in any letter case and also inside a longer word: "err",
// "fail", "nok", "not ok" (any spacing, or with "_" or "-"), "invalid", "denied". Such a reply
// carries no value and proves nothing.
[[nodiscard]] bool is_refusal(const QString &text);
// A line that closes a command's reply: a success or a refusal.
[[nodiscard]] bool is_final_line(const QString &line);
// A reply that holds both a success line and a refusal line, in either order: it neither accepts
// nor refuses, since one of the two answered another command.
[[nodiscard]] bool is_ambiguous(const QString &text);
// Single-parameter queries ("AT+ADDR=?", "AT+RSSI=?"): `key` is the queried name in upper case
// ("ADDR", "RSSI"). Only a line that names that key carries its value, in each label form modules
// use ("+ADDR:0102", "ADDR = 0102", "addr=0x0102"), or a bare value on the line right after an
// echo of the query. A line naming another key, the echo itself and a bare "OK" carry none.
// The value text of `line` when it names `key`, else nothing (the value may be empty or no number).
[[nodiscard]] std::optional<QString> key_value(QStringView line, const QString &key);
// Whether `line` is the echo of the query for `key` ("AT+ADDR=?").
[[nodiscard]] bool is_query_echo(QStringView line, const QString &key);
// Whether `value` is a whole value: an optional "-" and digits, or hexadecimal digits (a leading
// "0x" allowed).
[[nodiscard]] bool is_whole_value(QStringView value);
// The address or network ID: exactly `digits` hexadecimal digits (a leading "0x" allowed),
// lower-cased; none from a refusal.
[[nodiscard]] std::optional<QString> single_hex(const QString &reply, const QString &key, int digits);
// An integer: an optional "-" and digits; none from a refusal ("ERROR:5").
[[nodiscard]] std::optional<int> single_int(const QString &reply, const QString &key);
// Whether a line carries one of the query block's labels with a value after it.
[[nodiscard]] bool has_block_label(const QString &line);
[[nodiscard]] std::optional<ModuleParams> parse_read_csv(const QString &text);
[[nodiscard]] ModuleParams parse_query_block(const QString &text);
void normalize_freqs(ModuleParams &out);
// True when the text holds nothing but the module's white space (also FS, GS, RS, US, NEL, 0xA0).
[[nodiscard]] bool is_blank(const QString &text);

} // namespace tavimor
