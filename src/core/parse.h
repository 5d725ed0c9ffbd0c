#pragma once

#include "module_params.h"

#include <QString>
#include <optional>

namespace tavimor {

// Reply parsers. Pure; never throw, never hang, whatever bytes arrive.
[[nodiscard]] QString last_line(const QString &text);
[[nodiscard]] QString tail_value(const QString &text);
[[nodiscard]] std::optional<int> parse_int(const QString &text);
// A success reply: "ok" in any letter case, unless the reply is a refusal or says "not ok".
[[nodiscard]] bool is_ok(const QString &text);
// A reply that reports a failure: "err" or "fail" in any letter case ("ERROR:5", "ERR: BAD CMD").
// Such a reply carries no value, whatever digits it holds.
[[nodiscard]] bool is_refusal(const QString &text);
// The value of a single-parameter query ("AT+ADDR=?"): the leftmost run of exactly `digits`
// hexadecimal digits in the tail value, else in the last line's own tail, lower-cased; none from
// a refusal.
[[nodiscard]] std::optional<QString> single_hex(const QString &reply, int digits);
// The integer of a single-parameter query or of the signal-strength query ("AT+RSSI=?");
// none from a refusal ("ERROR:5").
[[nodiscard]] std::optional<int> single_int(const QString &reply);
[[nodiscard]] std::optional<ModuleParams> parse_read_csv(const QString &text);
[[nodiscard]] ModuleParams parse_query_block(const QString &text);
void normalize_freqs(ModuleParams &out);
// True when the text holds nothing but the module's white space (also FS, GS, RS, US, NEL, 0xA0).
[[nodiscard]] bool is_blank(const QString &text);

} // namespace tavimor
