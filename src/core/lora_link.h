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

// The rate the next scan tries first; absent at start. Worker thread only.
[[nodiscard]] std::optional<int> &PREFERRED_BAUD();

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
    // Timed read: returns once `idle` s passed after the last byte, or `total` s after the start.
    QString read(double total, double idle, AbortEvent *abort);
    // "+++": (reply contains "setup" in any case, reply text).
    std::pair<bool, QString> enter_cmd(AbortEvent *abort);
    [[nodiscard]] double effective_total(double total) const;
    QString at(const QString &cmd, std::optional<double> total = std::nullopt,
               std::optional<double> idle = std::nullopt, AbortEvent *abort = nullptr);

private:
    QString m_port;
    int m_baud;
    std::unique_ptr<SerialPort> m_ser;
};

// Abortable pause: FlowAborted as soon as the flag is set (at once when it already is).
void wait_abortable(double sec, AbortEvent *abort);
// "AT+EXIT" (0.6 s unless told otherwise, no abort flag), failures ignored, then close. Never throws.
void bail(LoraLink &link, double total = 0.6);

} // namespace tavimor
