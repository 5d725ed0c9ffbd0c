#pragma once

// The link test: proof that the modules of one group hear each other over the air, with the
// modules of the group on two or more adapters. Every module is read first and named by its
// values; modules that do not form one group are named before anything is sent. Then, pair by
// pair, both modules leave setup mode, numbered test frames go one way and then the other, each
// waited for no longer than its air time at the group's air rate plus the serial time and a
// margin, and both enter setup mode again to give their signal strength. Nothing is written: every
// module is left with its settings as they were, in normal mode, also when the test is
// interrupted or an adapter is pulled.

#include "errors.h"
#include "link_group.h"
#include "lora_link.h"
#include "module_params.h"
#include "port_state.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tavimor {

class AbortEvent;

inline constexpr int LINK_FRAMES = 20;      // test frames each way, unless told otherwise
inline constexpr int LINK_FRAMES_MAX = 200;
// What a frame may take beyond its own air and serial time: a module's hand-over, a poll, an
// adapter's latency timer.
inline constexpr double LINK_MARGIN = 0.25;
// After the exit command, before the first frame: the module settles in normal mode.
inline constexpr double LINK_SETTLE = 0.1;

// One adapter of the test and what the flows keep about it.
struct LinkPort {
    QString port;
    PortState *state = nullptr;
};

// One module of the test, as it was read and as it was left.
struct LinkEnd {
    QString port;
    ModuleParams values; // the 13 values, read before anything was sent
    QString role;        // its role in the group; empty when the modules form none
    bool lost = false;   // its adapter failed during the test
    bool lost_in_setup = false; // ...while the module was in setup mode
    bool came_back = true;      // answered "+++" after each of its pairs
    bool left_normal = false;   // left in normal mode: the exit command answered, or never re-entered
};

// One way of a pair: frames sent, frames received within their wait, and how long those took on
// average from the write to their last byte.
struct LinkWay {
    int sent = 0;
    int received = 0;
    std::optional<double> seconds;
};

struct LinkPairRun {
    int a = 0, b = 0; // ends: the A side first
    bool started = false;
    LinkWay there, back; // a to b, b to a
    std::optional<int> rssi_a, rssi_b;
    LinkFacts::Stop stop = LinkFacts::Stop::none;
    QDateTime ended;
};

struct LinkTestResult {
    int frames = 0;
    std::vector<LinkEnd> ends; // every port, in the order given
    std::optional<LinkGroup> group;
    QStringList problems; // the modules form no group: nothing was sent
    QStringList notes;    // tested as they are
    std::vector<LinkPairRun> pairs; // every pair of the group, in the order tested
    bool aborted = false;

    // One group, every pair tested through and passed.
    [[nodiscard]] bool passed() const;
    [[nodiscard]] LinkFacts facts(const LinkPairRun &pair) const;
    // What the installer should know about how a module was left: one that did not come back to
    // setup mode, did not answer the exit command, or whose adapter was lost.
    [[nodiscard]] QStringList left_notes() const;
};

// Runs the test on `ports` (two or more, each once) with `frames` frames each way. `kind` is the
// page asking, which only names roles. Options out of range fail with FlowError before any port
// is opened; a module that cannot be read fails with FlowError naming its port, after every module
// already read has left setup mode. An abort ends the test with `aborted` set and what was
// measured so far; it never throws.
[[nodiscard]] LinkTestResult flow_link_test(const std::vector<LinkPort> &ports, int frames = LINK_FRAMES,
                                            const QString &kind = {}, const Progress &progress = noop,
                                            AbortEvent *abort = nullptr);

// Test frame `index` (from 1) of `count`, marked with `tag` (lower-case hex) so that no frame of
// another test or way counts: "LINKTEST 07/20 3f9a1c\r\n". Never holds "+" nor "AT".
[[nodiscard]] QByteArray link_frame(const QString &tag, int index, int count);
// The least a frame of `bytes` takes from the write at `tx_baud` to its last byte at `rx_baud`:
// both serial times, the module's end-of-frame gap and the air time of every hop at the group's
// air rate.
[[nodiscard]] double link_frame_floor(int bytes, int tx_baud, int rx_baud, const LinkGroup &group);
// How long the test waits for that frame: its floor and LINK_MARGIN.
[[nodiscard]] double link_frame_wait(int bytes, int tx_baud, int rx_baud, const LinkGroup &group);

} // namespace tavimor
