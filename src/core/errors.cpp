#include "errors.h"

#include "value_error.h"

namespace tavimor {

namespace {

const QString UNEXPECTED = QStringLiteral("發生未預期錯誤：%1");
const QString NO_DESCRIPTION = QStringLiteral("（沒有說明）");

QString describe(const char *what)
{
    const QString text = QString::fromUtf8(what ? what : "");
    return text.isEmpty() ? NO_DESCRIPTION : text;
}

} // namespace

QString changed_text(Changed c)
{
    switch (c) {
    case Changed::nothing:
        return {};
    case Changed::password:
        return QStringLiteral("模組的無線密碼可能已改成新組別的密碼，請拔插模組電源後用「檢查這台」確認。");
    case Changed::params:
        return QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");
    case Changed::defaults:
        return QStringLiteral("模組可能已清除設定、回到預設值，請拔插模組電源後用「檢查這台」確認。");
    }
    return {};
}

FlowFailure::FlowFailure(FailKind kind, const QString &base, Changed changed, std::optional<QString> replaced)
    : std::runtime_error(message_of(kind, base, changed).toStdString()), m_base(base)
{
    m_failure.kind = kind;
    m_failure.changed = changed;
    m_failure.message = message_of(kind, base, changed);
    m_failure.replaced = std::move(replaced);
}

QString FlowFailure::message_of(FailKind kind, const QString &base, Changed changed)
{
    if (changed == Changed::nothing)
        return base;
    // "已中斷" is no sentence of its own; a failure's message already ends in one.
    return base + (kind == FailKind::aborted ? QStringLiteral("。") : QString()) + changed_text(changed);
}

void FlowFailure::rethrow_with(Changed c, const std::optional<QString> &replaced,
                               const std::optional<ModuleParams> &readout) const
{
    const Changed now = raised(m_failure.changed, c);
    std::optional<QString> role = replaced ? replaced : m_failure.replaced;
    const std::optional<ModuleParams> held = readout ? readout : m_failure.readout;
    if (m_failure.kind == FailKind::aborted) {
        FlowAborted e(now, std::move(role));
        e.m_failure.readout = held;
        throw e;
    }
    FlowError e(m_failure.kind, m_base, now, std::move(role));
    e.m_failure.readout = held;
    e.m_failure.question = m_failure.question;
    throw e;
}

FlowError FlowError::conflict(const QString &message, const std::optional<ModuleParams> &readout,
                              std::optional<Question> question)
{
    FlowError e(FailKind::conflict, message, Changed::nothing, std::nullopt);
    e.m_failure.readout = readout;
    e.m_failure.question = std::move(question);
    return e;
}

Failure failure_of(std::exception_ptr failure)
{
    Failure f;
    try {
        // `failure` must not be null: rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(failure);
    } catch (const FlowFailure &e) {
        // Must precede the std::exception handler, which would also match and drop the kind, the
        // change and the readout.
        return e.failure();
    } catch (const ValueError &e) {
        f.message = e.message();
    } catch (const std::exception &e) {
        f.message = UNEXPECTED.arg(describe(e.what()));
    } catch (...) {
        f.message = UNEXPECTED.arg(NO_DESCRIPTION);
    }
    return f;
}

} // namespace tavimor
