#pragma once

#include "serial_port.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavimor {

class AbortEvent;

using Progress = std::function<void(const QString &)>;
void noop(const QString &line); // the default progress sink
// Sends one progress line, when there is a sink.
void say(const Progress &progress, const QString &line);

inline constexpr std::array<int, 8> SCAN_BAUDS = {9600, 115200, 19200, 57600, 38400, 4800, 2400, 1200};
inline constexpr double ENTER_TOTAL = 1.2;
inline constexpr double ENTER_IDLE = 0.35;
inline constexpr double AT_TOTAL = 2.2;
inline constexpr double AT_IDLE = 0.2;
inline constexpr double QUEY_TOTAL = 4.0;
inline constexpr double REST_WAIT = 2.0;
inline constexpr int VERIFY_RETRY = 3;
inline constexpr double VERIFY_GAP = 1.0;
inline constexpr double POLL_SLICE = 0.01;
// Silence after a complete reply before the exchange ends: covers a USB adapter that hands a reply
// over in bursts up to 30 ms apart. Never less than three byte times at the link's rate.
inline constexpr double REPLY_GRACE = 0.04;

// What, besides silence, tells an exchange that its reply is complete.
enum class ReplyEnd {
    silence,      // only the idle and total limits end it ("+++" and direct reads)
    final_line,   // also: the last line, ended by CR LF, is a success or a refusal line
    read_record,  // also: as final_line, or the last line is a whole read record
    value_line,   // also: as final_line, or the last line is the queried key with its value
};
// Whether `reply` is complete by `end`'s rule. A line without its CR LF is never complete.
// `key` is the queried key of a value_line reply, as in "AT+RSSI=?": "RSSI".
[[nodiscard]] bool reply_complete(const QByteArray &reply, ReplyEnd end, const QString &key = {});

// One open serial link to one module. Opened by the constructor (PortError propagates), closed by
// close() or the destructor. Worker thread only.
class LoraLink {
public:
    LoraLink(const QString &port, int baud);
    ~LoraLink();
    LoraLink(const LoraLink &) = delete;
    LoraLink &operator=(const LoraLink &) = delete;

    [[nodiscard]] const QString &port() const { return m_port; }
    [[nodiscard]] int baud() const { return m_baud; }
    [[nodiscard]] bool is_open() const { return m_ser != nullptr; }

    void close(); // ignores failures; harmless when called twice
    // Moves the open port to another rate; false when the port cannot (the caller opens a new link).
    [[nodiscard]] bool set_baud(int baud);
    // Timed read: returns once `idle` s passed after the last byte, or `total` s after the start;
    // a reply that is complete by `end` (for a value line: of `key`) returns once the grace (or
    // the idle limit, if shorter) has passed after its last byte.
    QString read(double total, double idle, AbortEvent *abort, ReplyEnd end = ReplyEnd::silence,
                 const QString &key = {});
    // "+++": (reply contains "setup" in any case, reply text). A line that stays silent ends the
    // wait after `total` s (a light probe listens for less than a scan does).
    std::pair<bool, QString> enter_cmd(AbortEvent *abort, double total = ENTER_TOTAL);
    [[nodiscard]] double effective_total(double total) const;
    // Silence that ends a complete reply at this link's rate.
    [[nodiscard]] double reply_grace() const;
    // One exchange: stale input dropped, `cmd` and CR LF written, the reply read. Every reply ends
    // early on a final line; the reply to "AT+READ=<0000>" also on its record. A bare value
    // ("+ADDR:0102") is no final line, so a single query without "OK" ends by the idle limit.
    QString at(const QString &cmd, std::optional<double> total = std::nullopt,
               std::optional<double> idle = std::nullopt, AbortEvent *abort = nullptr);
    // As at(), but a silent line ends the wait after `total` s at every rate, also below 9600: a
    // light probe of a module that may have left must not wait out a slow rate's long limit.
    QString at_within(const QString &cmd, double total, AbortEvent *abort);

private:
    QString exchange(const QString &cmd, double total, double idle, AbortEvent *abort);
    // Drops what came after the last exchange ended, so that it is never read as the next reply.
    void drop_stale_input();

    QString m_port;
    int m_baud;
    std::unique_ptr<SerialPort> m_ser;
};

// Abortable pause: FlowAborted as soon as the flag is set (at once when it already is).
void wait_abortable(double sec, AbortEvent *abort);
// "AT+EXIT" (0.6 s unless told otherwise, no abort flag), failures ignored, then close. Never throws.
void bail(LoraLink &link, double total = 0.6);

} // namespace tavimor
