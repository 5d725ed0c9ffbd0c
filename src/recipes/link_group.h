#pragma once

// The link test's model: which modules in front of the installer form one group and which pairs of
// them must talk, from their values alone, and the plain words of what a pair's test showed.

#include "module_params.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor {

// One module the test reads: its port and its 13 values.
struct LinkMember {
    QString port;
    ModuleParams values;
};

// The group the modules form and what the test does with each.
struct LinkGroup {
    QString kind; // "p2p", "p2mp", "relay"
    bool relay_group = false;
    int channel = 0, code = 0;
    int band = 0, spft = 0, cdrt = 0; // the air codes all share
    QString distance;                 // the distance key of those codes; empty for others
    bool encrypted = false;
    int relays = 0; // relay chain: relays between A and B (powered elsewhere, or ticked too)
    // Per member, in the order given: its role in this group ("A 台", "接收台", "中繼台 1") and
    // whether it is a relay, which only passes frames on.
    QStringList roles;
    std::vector<bool> is_relay;
    // The members that must hear each other: (the A, master or A-end side, the other side).
    std::vector<std::pair<int, int>> pairs;

    // Radio hops a frame takes from one end of a pair to the other.
    [[nodiscard]] int hops() const { return relay_group ? relays + 1 : 1; }
};

// What the read-outs say before anything is sent: the group, or why the modules do not form one.
struct LinkCheck {
    std::optional<LinkGroup> group;
    QStringList problems; // each in plain words, naming the ports
    // Modules tested as they are: encryption on, whose radio password a read-out cannot show.
    QStringList notes;
};

// The group `members` form. `kind` is the page asking ("p2p", "p2mp", "relay"; empty for none):
// it only names the roles of a plain group that both pages write alike.
[[nodiscard]] LinkCheck link_group(const std::vector<LinkMember> &members, const QString &kind = {});

// What one pair's test showed, as every place that tells it has it: the page, the command line,
// the journal's record and the report.
struct LinkFacts {
    QString a, b; // "SIM1「A 台」": port and role of each end, the A side first
    int frames = 0; // frames sent each way when the test ran through
    int sent_ab = 0, got_ab = 0; // A to B: sent by A, received at B
    int sent_ba = 0, got_ba = 0;
    std::optional<int> rssi_a, rssi_b; // dBm, read at each end after the frames
    std::optional<double> round_trip;  // seconds: a frame there and one back, as measured
    enum class Stop { none, lost_a, lost_b, aborted };
    Stop stop = Stop::none; // the test of this pair ended before its last frame
    bool encrypted = false;
    bool relay_group = false;

    // Every frame of both ways came.
    [[nodiscard]] bool ok() const
    {
        return stop == Stop::none && frames > 0 && sent_ab == frames && sent_ba == frames && got_ab == frames
               && got_ba == frames;
    }
};

// "✅ SIM1「A 台」↔ SIM3「B 台」通訊正常（20/20、20/20，訊號 -45 / -47 dBm）", or what was not
// received: "❌ SIM3「B 台」收不到 SIM1「A 台」（0/20）…".
[[nodiscard]] QString link_verdict(const LinkFacts &f);
// What to check after a pair that did not pass, each a plain line; empty for one that did.
[[nodiscard]] QStringList link_checks(const LinkFacts &f);
// The same as the installer reads them: the first line as it is, each after it marked as an item
// of the list that line opens ("・天線有沒有接好").
[[nodiscard]] QStringList link_check_lines(const LinkFacts &f);
// "來回約 0.08 秒（一個封包過去、一個回來）"; empty without a measure.
[[nodiscard]] QString round_trip_text(const LinkFacts &f);
// "SIM1「A 台」".
[[nodiscard]] QString link_label(const QString &port, const QString &role);
// The one-line summary of a module's last test for the report, in the report's marks: what that
// module received, and its signal strength: "通訊測試 ✓ 20/20，-45 dBm", "通訊測試 ✗ 0/20".
[[nodiscard]] QString link_module_text(bool ok, int got, int sent, std::optional<int> rssi);

} // namespace tavimor
