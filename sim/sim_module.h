#pragma once

// A model of the LoRa radio module, good enough to run every flow against. Used in-process behind
// SERIAL_FACTORY (fast tests, the demo) and on a pseudo-terminal (end-to-end tests, benchmarks).

#include "module_params.h"
#include "serial_port.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
    std::optional<ModuleParams> readback_override; // after a restart, these values are reported instead
    int silent_after_restart = 0;    // this many "+++" after a restart go unanswered
    bool mute_after_restart = false; // after a restart: "+++" answered, every other command silent
    int unplug_after = -1;           // the port fails after this many commands (-1: never)
    double reply_latency = 0.0;      // seconds from the end of a command to the first reply byte
    bool byte_time = true;           // reply bytes spaced by 10 bits at the serial rate
    bool garbage_at_wrong_rate = true; // a few garbage bytes at a wrong rate, else silence
    bool enter_reply_error = false;  // answers "+++" with "ERROR" once (as if already in command mode)
};

// The module's state. Thread-safe: the pty host serves it from its own thread.
class SimModule {
public:
    explicit SimModule(const ModuleParams &params = DEFAULTS(), int serial_baud = 9600);

    // Host side: bytes written by the host at `host_baud`; returns the reply bytes (possibly none).
    QByteArray feed(const QByteArray &bytes, int host_baud);
    // Seconds the reply of the last command takes to start (latency) and per byte at `baud`.
    [[nodiscard]] double byte_seconds(int baud) const;

    // Inspection and set-up (tests).
    ModuleParams params() const;
    void set_params(const ModuleParams &p);
    int serial_baud() const; // the rate the module runs at now
    QString password() const;
    void set_password(const QString &pw);
    bool in_command_mode() const;
    QStringList commands() const; // every command received, as text without CR LF, in order
    void clear_commands();
    Behaviour &behaviour();       // change before use only
    bool unplugged() const;

private:
    mutable std::mutex m_mutex;
    ModuleParams m_params;
    ModuleParams m_pending; // written, applied by "AT+REST"
    bool m_written = false;
    int m_serial_baud;
    int m_uamf_serial = 2;
    QString m_password;
    bool m_cmd = false;
    bool m_restarted = false;
    int m_restart_silence = 0;
    int m_command_count = 0;
    QByteArray m_line; // partial command text
    QStringList m_commands;
    Behaviour m_b;
};

// In-process attachment: a SerialPort backed by `module`, with replies timed on `clock`
// (a VirtualClock in tests, the monotonic clock in the demo).
std::unique_ptr<SerialPort> open_in_process(SimModule &module, int baud, Clock &clock);

// Installs SERIAL_FACTORY so that the named ports open the given modules; any other name fails
// to open like a missing device. Returns a guard that restores the previous factory.
class FactoryGuard {
public:
    FactoryGuard(std::map<QString, SimModule *> ports, Clock &clock);
    ~FactoryGuard();
    FactoryGuard(const FactoryGuard &) = delete;
    FactoryGuard &operator=(const FactoryGuard &) = delete;
    [[nodiscard]] int open_count() const { return *m_opens; }  // ports opened so far
    [[nodiscard]] int open_now() const { return *m_open_now; } // links not yet closed

private:
    SerialFactory m_previous;
    std::shared_ptr<int> m_opens = std::make_shared<int>(0);
    std::shared_ptr<int> m_open_now = std::make_shared<int>(0);
};

#ifndef _WIN32
// Pseudo-terminal attachment: serves `module` on a pty until stopped. The module reads the rate
// that the host set through the terminal settings.
class PtyHost {
public:
    explicit PtyHost(SimModule &module);
    ~PtyHost();
    [[nodiscard]] QString device_path() const; // /dev/pts/N, for LoraLink / QSerialPort
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
#endif

} // namespace tavimor::sim
