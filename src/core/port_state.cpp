#include "port_state.h"

namespace tavimor {

namespace {

// A copy that shares no data with `text`. A shared copy detaches with a relaxed look at its count,
// which does not order the other thread's last read of it: what crosses the cache's lock is
// therefore copied whole, in both directions.
QString unshared(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace

void PasswordCache::remember(const QString &pw)
{
    const QString own = unshared(pw);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_list.removeAll(own);
    m_list.prepend(own);
    while (m_list.size() > MAX)
        m_list.removeLast();
}

QStringList PasswordCache::recent() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QStringList copy;
    copy.reserve(m_list.size());
    for (const QString &pw : m_list)
        copy << unshared(pw);
    return copy;
}

void PasswordCache::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_list.clear();
}

PortState::PortState(LinkAccess access, std::shared_ptr<PasswordCache> passwords)
    : m_access(std::move(access)), m_passwords(std::move(passwords))
{
}

const LinkAccess &access_of(const PortState *state)
{
    static const LinkAccess platform;
    return state ? state->access() : platform;
}

PortStates::PortStates(LinkAccess access) : m_access(std::move(access)) {}

std::optional<int> PortState::preferred_baud() const
{
    const int baud = m_baud.load();
    return baud > 0 ? std::optional<int>(baud) : std::nullopt;
}

void PortState::set_preferred_baud(int baud)
{
    m_baud.store(baud);
}

std::shared_ptr<PortState> PortStates::of(const QString &port)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<PortState> &state = m_ports[port.trimmed()];
    if (!state)
        state = std::make_shared<PortState>(m_access, m_passwords);
    return state;
}

} // namespace tavimor
