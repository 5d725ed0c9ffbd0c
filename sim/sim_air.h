#pragma once

// The air between simulated modules. What a module in normal mode is given on its serial side goes
// out as a radio frame; every other module on the same air that would receive it by its settings
// hands it over on its own serial side once the frame's air time has passed. A relay takes a frame
// of one of its segments and sends it on into the other, as the relay plan sets the chain up.
//
// Who hears whom, by the receiver's settings against the sender's: the sender's transmit frequency
// is the receiver's receive frequency; bandwidth, spreading factor and coding rate are the same;
// encryption is on at both or at neither, and when on, both carry the same radio password; with
// address filtering on, the frame carries the receiver's own address and network ID (a relay's
// address is its two segment IDs, and it takes frames of either). A module in setup mode, taken off
// its adapter or on a pulled adapter, neither sends nor hears.
//
// An air lives in one process. Several processes (tavimor-sim instances) share one air through a
// folder: each puts a socket of its own there and sends every frame to the others.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tavimor {
class Clock;
}

namespace tavimor::sim {

class SimModule;

// One radio frame as it goes over the air.
struct AirFrame {
    quint64 origin = 0; // the module that first sent it, unique within its air (and process)
    quint64 seq = 0;    // that module's count of frames
    int hops = 0;       // relays it went through
    int freq = 0;       // MHz: the transmitter's transmit frequency
    int band = 0, spft = 0, cdrt = 0;
    bool encrypted = false;
    QString password;   // only looked at when encrypted
    QString addr, ntid; // the header: the first sender's address, the segment's network ID
    QByteArray payload;
    double start = 0, end = 0; // on the air's clock: its first bit on the air, its last
};

// Seconds `bytes` bytes take on the air at these air codes: 8 bits a byte at the air rate. NaN for
// codes that give no air rate.
[[nodiscard]] double air_seconds(int bytes, int spft, int band, int cdrt);

// How long a module waits after the last byte on its serial side before it sends (three byte times
// of silence end a frame), and how long a relay takes from a frame received to sending it on.
inline constexpr int FRAME_GAP_BYTES = 3;
inline constexpr double RELAY_TURN = 0.005;
// Relays a frame may go through before the air stops carrying it (the plans have at most two).
inline constexpr int MAX_HOPS = 4;

class Air {
public:
    // Times on `clock`; an air shared with other processes needs the monotonic clock, which all
    // processes on the machine read alike.
    explicit Air(Clock &clock);
    ~Air();
    Air(const Air &) = delete;
    Air &operator=(const Air &) = delete;

    [[nodiscard]] Clock &clock() const { return m_clock; }
    // A module on this air from now on (it leaves when it goes, or when the air does).
    void join(SimModule &module);
    void leave(SimModule &module);

    // `frame` sent by `from` (none: it came from another process): handed to every module that
    // hears it, relays sending it on, and to the other processes of a shared air.
    void transmit(const SimModule *from, const AirFrame &frame);
    // A number for a module's frames, unique on this air.
    [[nodiscard]] quint64 new_origin();

    // Shares this air with every other process that names the same folder (made if missing).
    // False, with `error`, when no socket can be made there.
    bool share_through(const QString &folder, QString *error = nullptr);
    // The frames sent on this air so far, from this process (tests).
    [[nodiscard]] int frames_sent() const;

private:
    struct Shared;
    void deliver(const SimModule *from, const AirFrame &frame);
    void receive_from_peers(Shared &shared);

    Clock &m_clock;
    mutable std::mutex m_mutex;
    std::vector<SimModule *> m_modules;
    std::atomic<quint64> m_next_origin{1};
    int m_sent = 0;
    std::unique_ptr<Shared> m_shared;
};

} // namespace tavimor::sim
