#pragma once

#include <QString>
#include <stdexcept>

namespace tavimor {

// A flow failed for a reason the user can act on; the message is complete user-facing text.
class FlowError : public std::runtime_error {
public:
    explicit FlowError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

// The user pressed abort. Deliberately unrelated to FlowError so that one handler never catches the other.
class FlowAborted : public std::runtime_error {
public:
    FlowAborted() : std::runtime_error(QStringLiteral("已中斷").toStdString()) {}
    [[nodiscard]] QString message() const { return QStringLiteral("已中斷"); }
};

// Failure of the serial port itself (open, write time-out, unplugged adapter). Carries the
// platform's text; the scan and the reconnection turn it into their own messages.
class PortError : public std::runtime_error {
public:
    explicit PortError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

// Every role-conflict message starts with this text, and no other message does.
inline const QString CONFLICT_MARK = QStringLiteral("⚠ 這台已經寫成");

} // namespace tavimor
