#pragma once

#include <QString>
#include <stdexcept>

namespace tavimor {

// A parameter set, channel, distance key or pairing code that cannot be used. The message is the
// complete Traditional-Chinese text that reaches the user unchanged.
class ValueError : public std::runtime_error {
public:
    explicit ValueError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace tavimor
