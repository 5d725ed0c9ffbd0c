#pragma once

#include "link_access.h"
#include "link_habits.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tavimor {

// The radio passwords proven or set most recently, most recent first, at most MAX, without
// duplicates. One cache serves every port: a module given a group password on one adapter may be
// plugged into another next. Locked, since flows on several ports may use it at once.
class PasswordCache {
public:
    static constexpr int MAX = 8;

    // Moves `pw` to the front (inserting it when new) and drops what is beyond MAX.
    void remember(const QString &pw);
    // A copy as it stands now.
    [[nodiscard]] QStringList recent() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_list;
};

// What the flows keep between operations on one port: how they reach it (its opener and clock,
// fixed when the state is made), the serial rate at which the module last answered there, or to
// which one was last being set (the next scan of that port tries it first), and the password cache
// it shares with the other ports. Nothing is known at start. One flow at a time uses a port, but
// the object may be handed from one worker thread to the next, so the rate is atomic.
class PortState {
public:
    explicit PortState(LinkAccess access = {},
                       std::shared_ptr<PasswordCache> passwords = std::make_shared<PasswordCache>());
    PortState(const PortState &) = delete;
    PortState &operator=(const PortState &) = delete;

    [[nodiscard]] const LinkAccess &access() const { return m_access; }
    [[nodiscard]] Clock &clock() const { return *m_access.clock; }
    [[nodiscard]] std::optional<int> preferred_baud() const;
    void set_preferred_baud(int baud);
    [[nodiscard]] PasswordCache &passwords() const { return *m_passwords; }
    // What the links of the flow running on the port have learnt of its module.
    [[nodiscard]] HabitsMemory &habits() const { return m_habits; }

private:
    const LinkAccess m_access;
    mutable HabitsMemory m_habits;
    std::atomic<int> m_baud{0}; // 0: none yet
    std::shared_ptr<PasswordCache> m_passwords;
};

// The password cache of `state`; none without a state (then nothing is remembered).
[[nodiscard]] inline PasswordCache *passwords_of(PortState *state)
{
    return state ? &state->passwords() : nullptr;
}

// How a run with `state` reaches its port; without a state, the platform's port on real time.
[[nodiscard]] const LinkAccess &access_of(const PortState *state);

// One PortState per port name, made when a port is first asked for, all reaching their ports
// through `access` and sharing one password cache. Kept by whoever runs flows (the window's runner,
// the command line).
class PortStates {
public:
    explicit PortStates(LinkAccess access = {});
    [[nodiscard]] std::shared_ptr<PortState> of(const QString &port);
    [[nodiscard]] PasswordCache &passwords() const { return *m_passwords; }
    [[nodiscard]] const LinkAccess &access() const { return m_access; }

private:
    const LinkAccess m_access;
    mutable std::mutex m_mutex;
    std::shared_ptr<PasswordCache> m_passwords = std::make_shared<PasswordCache>();
    std::map<QString, std::shared_ptr<PortState>> m_ports;
};

} // namespace tavimor
