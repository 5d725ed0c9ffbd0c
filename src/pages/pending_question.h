#pragma once

// The role-conflict question a scenario page has asked and not yet had answered: which node's
// press asked it, about the module on which port, the values that module showed and when. The
// next press of that node on that port, soon enough, answers it: the write is forced, for the
// module with those values only (the flow compares them with what it reads). Any other press
// spends it, and so does a change of the options or of the port.

#include "module_params.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tavimor {

class PendingQuestion {
public:
    // How long a question holds after it was asked.
    static constexpr qint64 HOLD_MS = 60000;

    // The module a forced write is for: the values it showed when the question was asked (none
    // when the flow gave none: then the flow forces without comparing).
    struct Answer {
        std::optional<ModuleParams> values;
    };

    // A monotonic clock in milliseconds for `now` below.
    [[nodiscard]] static qint64 clock_ms();

    // The press of `key` on `port` at `now` met the module `values` in another role.
    void ask(const QString &key, const QString &port, const std::optional<ModuleParams> &values, qint64 now);

    [[nodiscard]] bool asked() const { return m_key.has_value(); }
    // The node whose press asked, while the question stands.
    [[nodiscard]] const std::optional<QString> &key() const { return m_key; }
    // The port of the module asked about.
    [[nodiscard]] const QString &port() const { return m_port; }

    // Whether a press of `key` on `port` at `now` answers the question.
    [[nodiscard]] bool holds_for(const QString &key, const QString &port, qint64 now) const;
    // What a press of `key` on `port` at `now` would answer, the question left as it stands (a
    // press that the window refuses spends nothing).
    [[nodiscard]] std::optional<Answer> answer(const QString &key, const QString &port, qint64 now) const;
    // The next press: the answer when it is one; the question is spent either way.
    [[nodiscard]] std::optional<Answer> take(const QString &key, const QString &port, qint64 now);
    // The installer moved to `port`: a question about the module on another port no longer
    // stands. The port it was about when that dropped it.
    [[nodiscard]] std::optional<QString> drop_unless_on(const QString &port);
    void clear() { m_key.reset(); }

    [[nodiscard]] qint64 hold_ms() const { return m_hold_ms; }
    void set_hold_ms(qint64 ms) { m_hold_ms = ms; }

private:
    std::optional<QString> m_key;
    QString m_port;
    std::optional<ModuleParams> m_values;
    qint64 m_asked_at = 0;
    qint64 m_hold_ms = HOLD_MS;
};

} // namespace tavimor
