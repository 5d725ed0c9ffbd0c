#include "write_verify.h"

#include "abort_event.h"
#include "errors.h"
#include "parse.h"
#include "scan.h"

namespace tavimor {

namespace {

void say(const Progress &progress, const QString &line)
{
    if (progress)
        progress(line);
}

QString or_no_answer(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("無回應") : text;
}

// First phase on the link the flow connected: write (MHz form, then once in Hz form), restart.
// The caller closes the link whatever happens here.
void write_and_restart(LoraLink &link, const ModuleParams &params, const Progress &progress, AbortEvent *abort)
{
    const QString cmd = writ_cmd(params);
    say(progress, QStringLiteral("寫入設定…"));
    const QString reply = link.at(cmd, std::nullopt, std::nullopt, abort);
    if (!is_ok(reply)) {
        const QString first = or_no_answer(last_line(reply));
        say(progress, QStringLiteral("模組未接受（%1），換一種格式重試…").arg(first));
        // A rejected command may have dropped the module out of command mode.
        (void)link.enter_cmd(abort);
        const QString second = link.at(writ_cmd(params, true), std::nullopt, std::nullopt, abort);
        if (!is_ok(second)) {
            (void)link.enter_cmd(abort);
            link.at(QStringLiteral("AT+EXIT"), 0.6, std::nullopt, abort);
            throw FlowError(QStringLiteral("模組不接受這組設定（回應：%1／%2）。\n"
                                           "請重試一次；若一直失敗，長按模組 Reset 鍵恢復出廠後再寫。")
                                .arg(first, or_no_answer(last_line(second))));
        }
    }
    say(progress, QStringLiteral("寫入成功，重新啟動模組…"));
    link.at(QStringLiteral("AT+REST"), 1.0, std::nullopt, abort);
}

bool has_any(const ModuleParams &p)
{
    for (Key k : WRIT_ORDER)
        if (p.has(k))
            return true;
    return false;
}

} // namespace

void writ_and_verify(LoraLink &link, const QString &port, const ModuleParams &params, const Progress &progress,
                     AbortEvent *abort)
{
    try {
        write_and_restart(link, params, progress, abort);
    } catch (...) {
        link.close();
        throw;
    }
    link.close();

    // From here on the new parameters may already be in force.
    wait_abortable(REST_WAIT, abort);
    auto [fresh, mismatches] = verify_reconnect(port, params, progress, abort);
    if (!mismatches.isEmpty()) {
        fresh->close();
        throw FlowError(
            QStringLiteral("寫入後回讀不一致：%1。請重寫一次。").arg(mismatches.join(QStringLiteral("；"))));
    }
    say(progress, QStringLiteral("回讀比對一致"));
    try {
        fresh->at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, abort);
    } catch (...) {
        fresh->close();
        throw;
    }
    fresh->close();
}

std::pair<std::unique_ptr<LoraLink>, QStringList>
verify_reconnect(const QString &port, const ModuleParams &params, const Progress &progress, AbortEvent *abort)
{
    const std::optional<int> rate = params.buad ? baud_of_code(*params.buad) : std::nullopt;
    if (!rate)
        throw FlowError(QStringLiteral("寫入的鮑率代碼 %1 不在支援清單內，無法重新連線確認。")
                            .arg(params.buad ? QString::number(*params.buad) : QStringLiteral("（無）")));

    std::unique_ptr<LoraLink> link;
    QString last_answer;
    for (int attempt = 1; attempt <= VERIFY_RETRY && !link; ++attempt) {
        if (abort && abort->is_set())
            throw FlowAborted();
        if (attempt > 1)
            wait_abortable(VERIFY_GAP, abort);
        say(progress, QStringLiteral("重新連線確認（第 %1 次）…").arg(attempt));

        std::unique_ptr<LoraLink> candidate;
        try {
            candidate = std::make_unique<LoraLink>(port, *rate);
            auto [ok, reply] = candidate->enter_cmd(abort);
            if (ok) {
                link = std::move(candidate);
            } else {
                candidate->close();
                last_answer = reply;
            }
        } catch (const FlowAborted &) {
            if (candidate)
                candidate->close();
            throw;
        } catch (const PortError &e) {
            if (candidate)
                candidate->close();
            last_answer = e.message();
        }
    }
    if (!link)
        throw FlowError(QStringLiteral("寫入後重連失敗（%1）。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。")
                            .arg(or_no_answer(last_answer)));

    ModuleParams back;
    try {
        back = read_params(*link, progress, abort);
    } catch (...) {
        link->close();
        throw;
    }

    // A module that enters command mode but reports nothing has proven nothing: skipping every
    // absent key below would otherwise turn silence into a match.
    if (!has_any(back)) {
        link->close();
        throw FlowError(QStringLiteral("寫入後讀不回任何參數，無法確認是否寫入成功。"
                                       "參數可能已寫入，請拔插模組電源後用「檢查這台」確認。"));
    }

    QStringList mismatches;
    for (Key k : WRIT_ORDER) {
        const std::optional<QString> wrote = params.text(k);
        const std::optional<QString> got = back.text(k);
        if (!wrote || !got)
            continue;
        if (wrote->toLower() != got->toLower())
            mismatches << QStringLiteral("%1：寫 %2 讀回 %3").arg(param_name(k), *wrote, *got);
    }
    return {std::move(link), mismatches};
}

} // namespace tavimor
