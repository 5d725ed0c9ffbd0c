#pragma once

#include "link_access.h"
#include "link_habits.h"
#include "progress.h"
#include "serial_port.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavimor {

class AbortEvent;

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

// What the reply to a command looks like. A line that fits no part of its shape is stale: it is
// dropped (and logged), and never completes, fills, accepts or proves anything. So is any line that
// is complete before its command could have been answered at all: before the command's bytes had
// crossed the wire to the module and the line's own bytes (with those of the reply before it) had
// crossed back.
enum class ReplyShape {
    any,         // a direct read: every byte counts; only the limits end it
    enter,       // "+++": the setup word; its guard (the idle limit) always ends it
    final_line,  // a success or a refusal line: WRIT (either form), STPW, VFPW, REST, DEFA, EXIT
    read_record, // "AT+READ=<0000>": the read record, or a refusal
    query_block, // "AT+QUEY": labelled lines closed by a final line, or a refusal
    value,       // "AT+KEY=?": the line naming KEY with its value, perhaps then "OK"; or a refusal
};
// The shape of `cmd`'s reply; for a single query also its key ("AT+RSSI=?": "RSSI").
[[nodiscard]] ReplyShape shape_of(const QString &cmd, QString *key = nullptr);

// One open serial link to one module, opened through the run's `access` (PortError propagates) and
// timed on its clock; closed by close() or the destructor. Worker thread only.
class LoraLink {
public:
    LoraLink(const QString &port, int baud, LinkAccess access);
    ~LoraLink();
    LoraLink(const LoraLink &) = delete;
    LoraLink &operator=(const LoraLink &) = delete;

    [[nodiscard]] const QString &port() const { return m_port; }
    [[nodiscard]] int baud() const { return m_baud; }
    [[nodiscard]] bool is_open() const { return m_ser != nullptr; }
    // How this link was reached: a new link to the same module (after a restart) opens the same way.
    [[nodiscard]] const LinkAccess &access() const { return m_access; }
    [[nodiscard]] Clock &clock() const { return *m_access.clock; }

    void close(); // ignores failures; harmless when called twice
    // Moves the open port to another rate; false when the port cannot (the caller opens a new link).
    [[nodiscard]] bool set_baud(int baud);
    // Timed read: returns every byte that came, once `idle` s passed after the last byte or `total`
    // s after the start.
    QString read(double total, double idle, AbortEvent *abort);
    // "+++": (reply contains "setup" in any case, reply text). A line that stays silent ends the
    // wait after `total` s (a light probe listens for less than a scan does).
    std::pair<bool, QString> enter_cmd(AbortEvent *abort, double total = ENTER_TOTAL);
    [[nodiscard]] double effective_total(double total) const;
    // Silence that ends a complete reply at this link's rate.
    [[nodiscard]] double reply_grace() const;
    // One exchange: stale input dropped, `cmd` and CR LF written, the lines of its reply read. Only
    // the lines that fit the command's shape are returned. A complete reply ends a grace after its
    // last byte; a bare value ("+ADDR:0102") is complete for its own query only.
    QString at(const QString &cmd, std::optional<double> total = std::nullopt,
               std::optional<double> idle = std::nullopt, AbortEvent *abort = nullptr);
    // As at(), but a silent line ends the wait after `total` s at every rate, also below 9600: a
    // light probe of a module that may have left must not wait out a slow rate's long limit.
    QString at_within(const QString &cmd, double total, AbortEvent *abort);
    // Whether the module has shown a line after its reply had ended, on this connection (or one
    // before it to the same module). From then on every command waits first until that line has
    // come after the last reply, or the longest delay seen has passed.
    [[nodiscard]] bool talks_late() const { return m_habits.late; }
    // Starts from what a link to the same module learnt before.
    void learn(const LinkHabits &habits) { m_habits.add(habits); }
    // Starts from what `memory` holds, and adds to it what this link has learnt when it closes.
    // `memory` must outlive the link.
    void keep_habits_in(HabitsMemory *memory);
    // Waits until the line has been quiet for the longest late delay waited for (and a margin),
    // dropping what comes: nothing of an earlier reply is still due after it. For an answer that
    // could not tell, before the command goes out once more.
    void quiet_down(AbortEvent *abort);

    // Normal mode, where the module sends what it is given over the radio and hands over what it
    // hears: `bytes` written as they are (no line end added, nothing dropped first)...
    void send_raw(const QByteArray &bytes);
    // ...and what has come from the module: returns as soon as some bytes are there, or empty
    // after `seconds`. FlowAborted as soon as the flag is set.
    QByteArray receive_raw(double seconds, AbortEvent *abort);

private:
    QString exchange(const QString &cmd, double total, double idle, AbortEvent *abort);
    // Drops what came after the last exchange ended, so that it is never read as the next reply.
    void drop_stale_input();
    // Before a command to a module that talks late: waits, dropping what comes, until the module's
    // late line after the last reply has come or cannot come any more.
    void settle(AbortEvent *abort);
    // Reads and drops what comes until `stop_at(last)` (`last`: when the last byte came, or the
    // start) has passed, or, with `one_line`, as soon as a whole line has come. Returns what came
    // and when its first byte did.
    std::pair<QByteArray, double> drain(AbortEvent *abort, bool one_line,
                                        const std::function<double(double)> &stop_at);
    // `written`: when the command went out (none for a direct read); `sent` its bytes.
    QString read_shaped(double total, double idle, AbortEvent *abort, ReplyShape shape, const QString &cmd,
                        const QString &key, std::optional<double> written, qsizetype sent);
    // A line out of turn: logged, and the module known as one that talks late. `gap` is how long
    // after the end of the reply it trailed the line came, when that is known.
    void saw_stale(const QByteArray &bytes, const QString &context, std::optional<double> gap);

    QString m_port;
    int m_baud;
    LinkAccess m_access;
    std::unique_ptr<SerialPort> m_ser;
    LinkHabits m_habits;
    HabitsMemory *m_memory = nullptr;
    std::optional<double> m_reply_end;   // when the last reply's own last line came (link clock)
    bool m_reply_trailed = true;         // the line after the last reply has come (or none can be due)
};

// Abortable pause on `clock`: FlowAborted as soon as the flag is set (at once when it already is).
void wait_abortable(double sec, AbortEvent *abort, Clock &clock);
// "AT+EXIT" (0.6 s unless told otherwise, no abort flag), failures ignored, then close. Never throws.
void bail(LoraLink &link, double total = 0.6);

} // namespace tavimor
