#pragma once

// A model of the LoRa radio module, good enough to run every flow against. Used in-process through
// the opener SimPorts gives a run (fast tests, the demo) and on a pseudo-terminal (end-to-end tests,
// benchmarks).
//
// What the module says: "+++" -> "Entered setup mode"; "OK" / "ERROR" for commands;
// "+READ:920,920,03,02,20,09,07,02,00,00,0102,00,00,-40" (record on the last line);
// the labelled block for "AT+QUEY" ("TFreq = 920", "RFreq:920", "BaudRate=3", ... then "OK");
// "+TFRQ:920" for single queries and "+RSSI:-40" for the signal strength. In normal mode what the
// host sends goes out over the module's air, line by line, and what the module hears there comes
// out on its serial side (sim_air.h).

#include "link_access.h"
#include "module_params.h"
#include "serial_port.h"
#include "sim_air.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace tavimor {
class Clock;
}

namespace tavimor::sim {

// Dialects and faults, each selectable per module.
struct Behaviour {
    bool read_with_rssi = true;      // READ record carries field 14
    int rssi = -40;                  // value of the RSSI field and of "AT+RSSI=?"
    bool rssi_query_answers = true;  // "AT+RSSI=?" answered with a number
    bool freq_in_hz = false;         // READ / QUEY / single queries report frequencies in Hz
    bool no_read_record = false;     // "AT+READ=<0000>" answered without a record; QUEY works
    bool no_query_block = false;     // QUEY answered without labels either: single queries only
    QStringList silent_queries;      // single queries ("RELY") left unanswered
    bool reject_mhz_write = false;   // MHz write rejected ("ERROR"), Hz write accepted
    bool reject_writes = false;      // every write rejected
    bool silent_writes = false;      // write commands get no reply at all
    bool silent_writes_taken = false; // write commands get no reply, yet the module takes them
    QString write_reply;             // when set: every write is answered with this line and not taken
    std::optional<QByteArray> hz_write_reply; // when set: a Hz-form write is taken, answered with these bytes
    std::optional<ModuleParams> readback_override; // after a restart, these values (only) are reported
    std::vector<Key> dropped_after_restart; // after a restart, these keys are reported nowhere
    QStringList erring_queries;      // single queries ("RAPW", "ADDR", "RSSI") answered with `query_error`
    QString query_error = QStringLiteral("ERROR:5"); // an error reply that carries a code
    bool ok_after_value = false;     // single-query values followed by an "OK" line
    QString password_rejection = QStringLiteral("ERROR"); // reply to a wrong password or a refused set
    int silent_after_restart = 0;    // this many "+++" after a restart go unanswered
    int enter_answers = -1;          // "+++" answered this many times, then never again (-1: always)
    bool mute_after_restart = false; // after a restart: "+++" answered, every other command silent
    int unplug_after = -1;           // the port fails after this many commands (-1: never)
    double reply_latency = 0.0;      // seconds from the end of a command to the first reply byte
    bool byte_time = true;           // reply bytes spaced by 10 bits at the serial rate
    bool garbage_at_wrong_rate = true; // a few garbage bytes at a wrong rate, else silence
    bool enter_reply_error = false;  // answers "+++" with "ERROR" once (as if already in command mode)
    bool echo = false;               // every reply starts with the command echoed on its own line
    // Delivery as a USB serial adapter shapes it (both off by default).
    double burst_gap = 0.0;          // > 0: reply bytes reach the host in bursts this many seconds apart
    QByteArray late_line;            // sent after every reply at the module's rate, `late_gap` s after its last byte
    double late_gap = 0.03;
    // In-process only: a late line not yet begun when the next reply is ready goes out after that
    // reply instead of holding it back.
    bool late_line_yields = false;
    // In-process only: a late line still on its way when the host writes its next command lands
    // this many seconds after that write instead (whole; right after the command's reply when that
    // time falls inside it), as if the module had sent it just then; with `late_line_lands_on_arrival`,
    // counted from when the command has reached the module. Only for commands beginning with one of
    // `late_line_lands_on` (every command when empty). Unset: late lines keep their own time.
    std::optional<double> late_line_lands;
    bool late_line_lands_on_arrival = false;
    QStringList late_line_lands_on;
    // On an air: the share of frames this module fails to hear (0 to 1), drawn from a generator
    // seeded with `air_seed` so that a run can be repeated.
    double air_loss = 0.0;
    unsigned air_seed = 1;
};

// A serial character frame: data bits, parity ('N', 'E', 'O') and stop bits.
struct Frame {
    int data_bits = 8;
    char parity = 'N';
    int stop_bits = 1;
};
// The frame of a format code (2 is 8N1); an unknown code gives a frame that matches nothing.
[[nodiscard]] Frame frame_of(int uamf);
// Whether a receiver set to one frame understands a sender set to the other.
[[nodiscard]] bool frames_match(const Frame &a, const Frame &b);

// The module's state. Thread-safe: the pty host serves it from its own thread.
class SimModule {
public:
    // `serial_baud` is the rate the module runs at; the stored `buad` code follows it.
    explicit SimModule(const ModuleParams &params = DEFAULTS(), int serial_baud = 9600);
    ~SimModule(); // leaves its air
    SimModule(const SimModule &) = delete;
    SimModule &operator=(const SimModule &) = delete;

    // Host side: bytes written by the host at `host_baud` (8N1, or `host_frame`); returns the reply
    // bytes (possibly none). Commands may arrive in pieces; "+++" stands alone, others end in LF.
    QByteArray feed(const QByteArray &bytes, int host_baud);
    QByteArray feed(const QByteArray &bytes, int host_baud, const Frame &host_frame);
    // Seconds per byte at `baud` (10 bits, or 0 when byte timing is off) and the reply latency.
    [[nodiscard]] double byte_seconds(int baud) const;
    [[nodiscard]] double reply_latency() const;
    // A piece of a reply and when it reaches the host: seconds after the reply could start, that is
    // after the command has come in and the latency has passed.
    struct Chunk {
        double at;
        QByteArray bytes;
        bool late = false; // the late extra line
    };
    // The reply's bytes as they reach a host at `baud`: one by one at the byte time, or in bursts,
    // then the late extra line if there is one. Empty for an empty reply.
    [[nodiscard]] std::vector<Chunk> delivery(const QByteArray &reply, int baud) const;

    // Inspection and set-up (tests).
    ModuleParams params() const;
    void set_params(const ModuleParams &p); // as if the module had started with them (rate included)
    int serial_baud() const; // the rate the module runs at now
    QString password() const;
    void set_password(const QString &pw);
    // Whether the module took anything that changes it (a write, a new password, a reset to
    // defaults) since it was made or last set up.
    bool changed() const;
    bool in_command_mode() const;
    void set_command_mode(bool on);
    QStringList commands() const; // every command received, as text without CR LF, in order
    // Everything the host sent, as "<host rate> <text>", also what came at a wrong rate.
    QStringList host_log() const;
    void clear_commands();        // clears commands() and host_log()
    Behaviour &behaviour();       // change before use only
    bool unplugged() const;
    void unplug();                // from now on, as if the adapter had been pulled
    // The adapter stays plugged in, its port open, but the module is taken off it: the line is
    // silent until another module is put in.
    void take_away();
    [[nodiscard]] bool present() const;
    // Another module in the place of the one taken away (or of the one still there): its own
    // parameters, serial rate and radio password, just powered up (not in command mode). The
    // behaviour and the command log stay those of the adapter's line.
    void put_in(const ModuleParams &params, int serial_baud, const std::optional<QString> &password = std::nullopt);
    // Counts the modules taken off and put in: what a module still had on its way when it was
    // taken off never arrives.
    [[nodiscard]] int swaps() const;

    // The air (Air::join and Air::leave set it). In normal mode, what the host sends goes out on
    // it line by line; what the module hears there comes out on its serial side.
    void set_air(Air *air);
    // Whether this module receives `frame`, by its settings; a relay gives the frame it sends on.
    // Called by the air.
    std::optional<AirFrame> hear(const AirFrame &frame);
    // What the module has put out on its serial side from the air and a host reading at
    // `host_baud` (in `host_frame`) has not taken yet: every piece whose first byte is due by `now`
    // (air clock), with the time each byte is there. Noise at another rate or frame.
    [[nodiscard]] std::vector<Chunk> take_air_output(double now, int host_baud, const Frame &host_frame = Frame{});
    // Drops what came out from the air before `now`: nobody was there to read it.
    void drop_air_output(double now);
    // When the next piece from the air begins to come out (air clock); none while none is due.
    [[nodiscard]] std::optional<double> next_air_output() const;
    // On the air so far: frames heard, frames missed by the loss rate, and what the module sent
    // (payloads as given by the host, in order).
    [[nodiscard]] int air_heard() const;
    [[nodiscard]] int air_lost() const;
    [[nodiscard]] QList<QByteArray> air_sent() const;

private:
    struct AirOut {
        double at; // the frame's end on the air: the first byte leaves the module then
        QByteArray bytes;
    };
    QByteArray feed_locked(const QByteArray &bytes, int host_baud, const Frame &host_frame);
    void radio(const QByteArray &payload);
    QByteArray handle(const QString &cmd);
    QByteArray respond(const QString &cmd);
    void restart();
    [[nodiscard]] ModuleParams reported() const;
    [[nodiscard]] QString field(const ModuleParams &p, Key k, bool padded) const;
    [[nodiscard]] bool is_unplugged() const;

    mutable std::mutex m_mutex;
    ModuleParams m_params;
    ModuleParams m_pending; // written, applied by "AT+REST"
    bool m_written = false;
    bool m_changed = false;
    int m_serial_baud;
    int m_uamf_serial = 2;
    QString m_password;
    bool m_cmd = false;
    bool m_proven = false; // the password was proven in this command-mode session
    bool m_restarted = false;
    bool m_enter_error_done = false;
    bool m_unplugged = false;
    bool m_absent = false; // taken away: nothing answers on the line
    int m_swaps = 0;
    int m_restart_silence = 0;
    int m_command_count = 0;
    int m_enters_answered = 0;
    QByteArray m_line; // partial command text
    QStringList m_commands;
    QStringList m_host_log;
    Behaviour m_b;
    // The air, and what concerns the module there.
    Air *m_air = nullptr;
    quint64 m_origin = 0;
    quint64 m_seq = 0;
    double m_feed_now = 0;           // the air clock when the host's bytes came in
    double m_feed_seconds = 0;       // how long they took on the serial line
    std::vector<AirFrame> m_to_send; // made while locked, sent once the lock is let go
    std::deque<AirOut> m_air_out;
    std::deque<std::pair<quint64, quint64>> m_relayed; // frames a relay sent on, newest last
    std::mt19937 m_rng{1};
    bool m_rng_seeded = false;
    int m_air_heard = 0;
    int m_air_lost = 0;
    QList<QByteArray> m_air_sent;
};

// In-process attachment: a SerialPort backed by `module`, with replies timed on `clock`
// (a VirtualClock in tests, the monotonic clock in the demo).
std::unique_ptr<SerialPort> open_in_process(SimModule &module, int baud, Clock &clock);

// Simulated adapters by port name, each with its module, on `clock`. access() is how a run reaches
// them: an opener that opens the named ports on these modules, and the clock. Only the runs given it
// see them. A name that is not in the map, or whose module is unplugged, fails to open like a
// missing device; a name mapped to nullptr, or a port that is already open, fails like a port held
// by another program; once the SimPorts is gone, every name fails like a missing device. The modules
// and the clock must outlive every link opened through it.
class SimPorts {
public:
    SimPorts(std::map<QString, SimModule *> ports, Clock &clock);
    SimPorts(const SimPorts &) = delete;
    SimPorts &operator=(const SimPorts &) = delete;
    [[nodiscard]] LinkAccess access() const;
    // From now on `port` opens on `module` (nullptr: held by another program); a port already open
    // stays on the module it opened on.
    void put(const QString &port, SimModule *module);
    [[nodiscard]] int open_count() const; // ports opened so far
    [[nodiscard]] int open_now() const;   // links not yet closed
    [[nodiscard]] std::vector<std::pair<QString, int>> open_log() const; // (port, baud) of every open

private:
    struct State;
    Clock &m_clock;
    std::shared_ptr<State> m_state;
};

#ifndef _WIN32
// Pseudo-terminal attachment: serves `module` on a pty until stopped. The module reads the rate
// and frame that the host set through the terminal settings. An unplugged module hangs the line up
// as soon as the host sends again.
class PtyHost {
public:
    explicit PtyHost(SimModule &module);
    ~PtyHost();
    PtyHost(const PtyHost &) = delete;
    PtyHost &operator=(const PtyHost &) = delete;
    [[nodiscard]] QString device_path() const; // /dev/pts/N, for LoraLink / QSerialPort
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
#endif

} // namespace tavimor::sim
