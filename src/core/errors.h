#pragma once

#include "module_params.h"

#include <QMetaType>
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

namespace tavimor {

// How a flow ended when it did not succeed.
enum class FailKind {
    failed,   // for a reason the user can act on; the message says what to do
    aborted,  // the user pressed abort (or closed the window, or pressed Ctrl-C)
    conflict, // the module already holds another node's role; nothing was written
};

// What the module may already carry when the flow failed. Ordered: a later step of a flow can only
// raise it, never lower it.
enum class Changed {
    nothing,  // no command that changes the module had gone out
    password, // the new group's radio password was accepted; the parameters were not written
    params,   // the write command went out: the module may run the new settings
    defaults, // the reset command went out: the module may be back at its factory settings
};

[[nodiscard]] inline Changed raised(Changed a, Changed b) { return a < b ? b : a; }

// The text that ends a failure's message once something may have changed on the module; empty for
// nothing.
[[nodiscard]] QString changed_text(Changed c);

// A question to the user in its parts, so that every place can ask it with the answer its own
// buttons give: the question in one short line ("⚠ 這台已經寫成「B 台」了——是不是忘了換接下一台？")
// and what more there is to know about the module (empty when nothing).
struct Question {
    QString ask;
    QString detail;
};

// Every flow end that is not a success, as the pages, the journal and the command line read it.
struct Failure {
    FailKind kind = FailKind::failed;
    Changed changed = Changed::nothing;
    QString message; // complete, user-facing
    // A forced write: the node whose role the module held before this press.
    std::optional<QString> replaced;
    // The 13 values the module held when the flow read it, before anything was changed. For a role
    // or group conflict they tie a confirmation to this very module; after a change they tell which
    // module may now hold something else.
    std::optional<ModuleParams> readout;
    // A conflict: its question in parts (the message says it whole, with the command line's answer).
    std::optional<Question> question;

    [[nodiscard]] bool maybe_written() const { return changed != Changed::nothing; }
};

// What flows throw. The two kinds below are unrelated to each other, so a handler for one never
// catches the other; a handler for this base sees both.
class FlowFailure : public std::runtime_error {
public:
    [[nodiscard]] const Failure &failure() const { return m_failure; }
    [[nodiscard]] QString message() const { return m_failure.message; }
    [[nodiscard]] Changed changed() const { return m_failure.changed; }
    [[nodiscard]] bool maybe_written() const { return m_failure.maybe_written(); }
    // The same failure, with what may have changed raised to at least `c`, and `replaced` and
    // `readout` set when given. Keeps the kind, and so the exception class, it was thrown as.
    [[noreturn]] void rethrow_with(Changed c, const std::optional<QString> &replaced = std::nullopt,
                                   const std::optional<ModuleParams> &readout = std::nullopt) const;

protected:
    FlowFailure(FailKind kind, const QString &base, Changed changed, std::optional<QString> replaced);
    Failure m_failure;

private:
    static QString message_of(FailKind kind, const QString &base, Changed changed);
    QString m_base; // the message without the text of what may have changed
};

// A flow failed for a reason the user can act on; the message is complete user-facing text.
class FlowError : public FlowFailure {
public:
    explicit FlowError(const QString &message, Changed changed = Changed::nothing,
                       std::optional<QString> replaced = std::nullopt)
        : FlowFailure(FailKind::failed, message, changed, std::move(replaced)) {}
    // The module already holds another node's role: a question to the user, not a fault.
    // `readout` is what the module held; `question` the question in its parts.
    [[nodiscard]] static FlowError conflict(const QString &message,
                                            const std::optional<ModuleParams> &readout = std::nullopt,
                                            std::optional<Question> question = std::nullopt);

private:
    friend class FlowFailure;
    FlowError(FailKind kind, const QString &message, Changed changed, std::optional<QString> replaced)
        : FlowFailure(kind, message, changed, std::move(replaced)) {}
};

// The user pressed abort. An abort after a command that changes the module went out says so.
class FlowAborted : public FlowFailure {
public:
    explicit FlowAborted(Changed changed = Changed::nothing, std::optional<QString> replaced = std::nullopt)
        : FlowFailure(FailKind::aborted, QStringLiteral("已中斷"), changed, std::move(replaced)) {}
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

// The role-conflict message starts with this text.
inline const QString CONFLICT_MARK = QStringLiteral("⚠ 這台已經寫成");

// Any failure a flow let out (a flow failure, a value error of the parameter model, anything
// unexpected) as the one failure value the runner and the command line pass on.
[[nodiscard]] Failure failure_of(std::exception_ptr failure);

} // namespace tavimor

Q_DECLARE_METATYPE(tavimor::Failure)
