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

// Every failure that comes after the module accepted a write ends with this text, and no other
// failure does: the module may already run the new settings.
inline const QString MAYBE_WRITTEN = QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");

[[nodiscard]] inline bool is_maybe_written(const QString &message)
{
    return message.endsWith(MAYBE_WRITTEN);
}

// The user pressed abort. Deliberately unrelated to FlowError so that one handler never catches the other.
// An abort after the write was accepted says so.
class FlowAborted : public std::runtime_error {
public:
    explicit FlowAborted(bool maybe_written = false)
        : std::runtime_error(text(maybe_written).toStdString()), m_maybe_written(maybe_written) {}
    [[nodiscard]] QString message() const { return text(m_maybe_written); }
    [[nodiscard]] bool maybe_written() const { return m_maybe_written; }

private:
    static QString text(bool maybe_written)
    {
        return maybe_written ? QStringLiteral("已中斷。") + MAYBE_WRITTEN : QStringLiteral("已中斷");
    }
    bool m_maybe_written;
};

// Failure of the serial port itself (open, write time-out, unplugged adapter). Carries the
// platform's text; the scan and the reconnection turn it into their own messages.
// A refused open may carry one more line with what the user can do about it.
class PortError : public std::runtime_error {
public:
    explicit PortError(const QString &message, const QString &hint = {})
        : std::runtime_error(message.toStdString()), m_message(message), m_hint(hint) {}
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString hint() const { return m_hint; }

private:
    QString m_message;
    QString m_hint;
};

// Every role-conflict message starts with this text, and no other message does.
inline const QString CONFLICT_MARK = QStringLiteral("⚠ 這台已經寫成");

} // namespace tavimor
