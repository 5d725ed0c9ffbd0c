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
// The value of a single-parameter query ("AT+ADDR=?"): the whole tail value, else the last line's
// own tail, when it is exactly `digits` hexadecimal digits (a leading "0x" allowed), lower-cased;
// none from a refusal.
[[nodiscard]] std::optional<QString> single_hex(const QString &reply, int digits);
// The integer of a single-parameter query or of the signal-strength query ("AT+RSSI=?"): the whole
// tail value (or the last line's own tail) when it is an optional "-" and digits; none from a
// refusal ("ERROR:5").
[[nodiscard]] std::optional<int> single_int(const QString &reply);
[[nodiscard]] std::optional<ModuleParams> parse_read_csv(const QString &text);
[[nodiscard]] ModuleParams parse_query_block(const QString &text);
void normalize_freqs(ModuleParams &out);
// True when the text holds nothing but the module's white space (also FS, GS, RS, US, NEL, 0xA0).
[[nodiscard]] bool is_blank(const QString &text);

} // namespace tavimor
