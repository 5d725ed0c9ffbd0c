#pragma once

#include "plans.h"

#include <QString>

namespace tavimor {

// The public options of one group of modules: everything two installers must have chosen alike.
// The radio password is not among them: it follows from the pairing code and is never shown.
struct GroupOptions {
    QString scenario = QStringLiteral("p2p"); // plan kind: "p2p", "p2mp", "relay"
    int channel = 1;
    int code = 1;
    QString distance = QStringLiteral("std"); // distance key
    bool encrypt = false;
    int relays = 1; // relay chains only: 1 or 2; ignored for the other scenarios

    [[nodiscard]] bool operator==(const GroupOptions &o) const;
    [[nodiscard]] bool operator!=(const GroupOptions &o) const { return !(*this == o); }
};

[[nodiscard]] GroupOptions group_options(const QString &scenario, int channel, int code, const QString &distance,
                                         bool encrypt = false, int relays = 1);

// "一對一", "一對多", "中繼延伸"; the key itself for anything else.
[[nodiscard]] QString scenario_label(const QString &kind);

// The plan of these options; ValueError as the plan builders fail, or "未知情境：…" for a kind
// that is not one of the three.
[[nodiscard]] Plan group_plan(const GroupOptions &o);

// The group's short code, four characters in two pairs ("7K-3F"), made from the options alone, so
// that two installers can compare their groups by voice. It uses 2-9 and A C F H K M R T W X Y:
// no 0 or 1, and no letter that reads or sounds like one of those (O Q D I L Z S B G N E P U V).
// The first three characters number the group, the fourth checks them: two different groups always
// differ in at least two characters, so one misheard character never makes another group's code.
// A code once given never changes: modules in the field were written under it.
// ValueError for options that make no plan.
[[nodiscard]] QString group_code(const GroupOptions &o);

// True for text in the form of a group code with a right check character.
[[nodiscard]] bool group_code_well_formed(const QString &text);

// One line for people: "一對多　頻道 1　配對碼 5　標準　不加密", with the relay count of a chain.
[[nodiscard]] QString group_summary(const GroupOptions &o);

} // namespace tavimor
