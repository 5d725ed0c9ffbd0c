#include "pending_question.h"

#include <chrono>

namespace tavimor {

qint64 PendingQuestion::clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void PendingQuestion::ask(const QString &key, const QString &port, const std::optional<ModuleParams> &values,
                          qint64 now)
{
    m_key = key;
    m_port = port;
    m_values = values;
    m_asked_at = now;
}

bool PendingQuestion::holds_for(const QString &key, const QString &port, qint64 now) const
{
    return m_key == key && m_port == port && now - m_asked_at <= m_hold_ms;
}

std::optional<PendingQuestion::Answer> PendingQuestion::answer(const QString &key, const QString &port,
                                                               qint64 now) const
{
    if (!holds_for(key, port, now))
        return std::nullopt;
    return Answer{m_values};
}

std::optional<PendingQuestion::Answer> PendingQuestion::take(const QString &key, const QString &port, qint64 now)
{
    std::optional<Answer> given = answer(key, port, now);
    clear();
    return given;
}

std::optional<QString> PendingQuestion::drop_unless_on(const QString &port)
{
    if (!m_key || port == m_port)
        return std::nullopt;
    clear();
    return m_port;
}

} // namespace tavimor
