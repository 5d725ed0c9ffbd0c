#include "port_state.h"

namespace tavimor {

void PasswordCache::remember(const QString &pw)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_list.removeAll(pw);
    m_list.prepend(pw);
    while (m_list.size() > MAX)
        m_list.removeLast();
}

QStringList PasswordCache::recent() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_list;
}

void PasswordCache::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_list.clear();
}

PortState::PortState(std::shared_ptr<PasswordCache> passwords) : m_passwords(std::move(passwords)) {}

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
        state = std::make_shared<PortState>(m_passwords);
    return state;
}

} // namespace tavimor
