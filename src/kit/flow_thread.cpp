#include "flow_thread.h"

#include "errors.h"
#include "value_error.h"

#include <exception>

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

QString failure_text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FlowAborted &e) {
        return e.message();
    } catch (const FlowError &e) {
        return e.message();
    } catch (const ValueError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return UNEXPECTED.arg(describe(e.what()));
    } catch (...) {
        return UNEXPECTED.arg(NO_DESCRIPTION);
    }
}

FlowThread::FlowThread(FlowFn fn, FlowArgs args, std::shared_ptr<AbortEvent> abort_ev, QObject *parent)
    : QThread(parent), m_fn(std::move(fn)), m_args(std::move(args)), m_abort(std::move(abort_ev))
{
    static const int registered = qRegisterMetaType<tavimor::FlowResult>("tavimor::FlowResult");
    Q_UNUSED(registered);
}

// Worker thread: the flow touches no widget; its lines and its outcome leave by signals only.
void FlowThread::run()
{
    const Progress report = [this](const QString &line) { emit progress(line); };
    FlowResult result;
    try {
        if (m_fn)
            result = m_fn(m_args, report, m_abort.get());
    } catch (...) {
        emit fail(failure_text(std::current_exception()));
        return;
    }
    emit ok(result);
}

} // namespace tavimor
