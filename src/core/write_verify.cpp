#include "write_verify.h"

#include "abort_event.h"
#include "errors.h"
#include "parse.h"
#include "scan.h"

#include <functional>

namespace tavimor {

namespace {

QString or_no_answer(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("無回應") : text;
}

// How the module answered a write.
enum class Answer {
    taken,   // a success
    refused, // a refusal in words, and nothing else
    both,    // a success and a refusal: the module may have taken the write, and only its read-back
             // can tell
    none,    // silence, or an answer that neither takes nor refuses
};

Answer answer_of(const QString &reply)
{
    if (is_ambiguous(reply))
        return Answer::both;
    if (is_ok(reply))
        return Answer::taken;
    return is_refusal(reply) ? Answer::refused : Answer::none;
}

// The answer as the messages show it: its last line, or both of its final lines when it held a
// success and a refusal.
QString shown(const QString &reply)
{
    if (!is_ambiguous(reply))
        return or_no_answer(last_line(reply));
    QStringList finals;
    for (const QString &line : reply.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.isEmpty() && is_final_line(l))
            finals << l;
    }
    return finals.join(QStringLiteral("、"));
}

// First phase on the link the flow connected: write (MHz form, then once in Hz form), restart.
// The caller closes the link whatever happens here. `before` is what may already have changed on
// the module (a new radio password). Once the write command has gone out, every failure says the
// module may hold the new settings: a refusal in words twice is what the module said, not proof.
// One whose answer held both a success and a refusal may have been taken: the module is restarted
// all the same and its read-back decides.
void write_and_restart(LoraLink &link, const ModuleParams &params, Changed before, const Progress &progress,
                       AbortEvent *abort)
{
    const Changed sent = raised(before, Changed::params);
    const QString cmd = writ_cmd(params);
    progress.phase(FlowPhase::writing);
    say(progress, QStringLiteral("寫入設定…"));
    QString reply;
    Answer first_answer = Answer::none;
    after_change(sent, [&] {
        reply = link.at(cmd, std::nullopt, std::nullopt, abort);
        first_answer = answer_of(reply);
    });
    bool unclear = false;
    if (first_answer != Answer::taken) {
        const QString first = shown(reply);
        say(progress, QStringLiteral("模組未接受（%1），換一種格式重試…").arg(first));
        const QString hz_cmd = writ_cmd(params, true);
        QString second;
        Answer second_answer = Answer::none;
        after_change(sent, [&] {
            // A rejected command may have dropped the module out of command mode.
            (void)link.enter_cmd(abort);
            second = link.at(hz_cmd, std::nullopt, std::nullopt, abort);
            second_answer = answer_of(second);
        });
        const QString answers = QStringLiteral("%1／%2").arg(first, shown(second));
        if (second_answer != Answer::taken && first_answer != Answer::both && second_answer != Answer::both) {
            after_change(sent, [&] {
                (void)link.enter_cmd(abort);
                link.at(QStringLiteral("AT+EXIT"), 0.6, std::nullopt, abort);
            });
            // Refused in words both times: what the module said, but the write command has gone
            // out, so the failure still says the module may hold the new settings.
            if (first_answer == Answer::refused && second_answer == Answer::refused)
                throw FlowError(QStringLiteral("模組不接受這組設定（回應：%1）。\n"
                                               "請重試一次；若一直失敗，長按模組 Reset 鍵恢復出廠後再寫。")
                                    .arg(answers),
                                sent);
            throw FlowError(QStringLiteral("寫入指令沒有得到模組確認（回應：%1）。").arg(answers), sent);
        }
        if (second_answer != Answer::taken) {
            unclear = true;
            say(progress, QStringLiteral("模組的回應不明確（%1），重新啟動後用回讀確認…").arg(answers));
        }
    }
    after_change(sent, [&] {
        progress.phase(FlowPhase::restarting);
        if (!unclear)
            say(progress, QStringLiteral("寫入成功，重新啟動模組…"));
        link.at(QStringLiteral("AT+REST"), 1.0, std::nullopt, abort);
    });
}

QString names(const std::vector<Key> &keys)
{
    QStringList out;
    for (Key k : keys)
        out << param_name(k);
    return out.join(QStringLiteral("、"));
}

} // namespace

void after_change(Changed changed, const std::function<void()> &step)
{
    try {
        step();
    } catch (const FlowFailure &e) {
        e.rethrow_with(changed);
    } catch (const PortError &e) {
        throw FlowError(QStringLiteral("連接埠出錯（%1）。").arg(e.message()), changed);
    }
}

std::vector<Key> proof_keys(const std::optional<ModuleParams> &before)
{
    std::vector<Key> keys;
    if (before)
        for (Key k : WRIT_ORDER)
            if (before->has(k))
                keys.push_back(k);
    if (keys.empty()) {
        // Written without reading first (or the read gave nothing): a module need not report
        // its relay flag, every other key it must.
        for (Key k : WRIT_ORDER)
            if (k != Key::rely)
                keys.push_back(k);
    }
    return keys;
}

ModuleParams writ_and_verify(LoraLink &link, const QString &port, const ModuleParams &params,
                             const std::optional<ModuleParams> &before, Changed changed, const Progress &progress,
                             AbortEvent *abort)
{
    const LinkAccess access = link.access();
    try {
        write_and_restart(link, params, changed, progress, abort);
    } catch (...) {
        link.close();
        throw;
    }
    link.close();

    Reconnected fresh;
    after_change(raised(changed, Changed::params), [&] {
        wait_abortable(REST_WAIT, abort, *access.clock);
        fresh = verify_reconnect(port, access, params, proof_keys(before), progress, abort);
        if (!fresh.mismatches.isEmpty()) {
            fresh.link->close();
            throw FlowError(QStringLiteral("寫入後回讀不一致：%1。請重寫一次。")
                                .arg(fresh.mismatches.join(QStringLiteral("；"))),
                            Changed::params);
        }
    });
    say(progress, QStringLiteral("回讀比對一致"));
    // The write is proven: leaving command mode can no longer undo that, so neither an abort nor a
    // port failure may turn it into a failure.
    bail(*fresh.link, 0.8);
    return fresh.back;
}

Reconnected verify_reconnect(const QString &port, const LinkAccess &access, const ModuleParams &params,
                             const std::vector<Key> &required, const Progress &progress, AbortEvent *abort)
{
    const std::optional<int> rate = params.buad ? baud_of_code(*params.buad) : std::nullopt;
    if (!rate)
        throw FlowError(QStringLiteral("寫入的鮑率代碼 %1 不在支援清單內，無法重新連線確認。")
                            .arg(params.buad ? QString::number(*params.buad) : QStringLiteral("（無）")));

    progress.phase(FlowPhase::verifying);
    std::unique_ptr<LoraLink> link;
    QString last_answer;
    for (int attempt = 1; attempt <= VERIFY_RETRY && !link; ++attempt) {
        if (abort && abort->is_set())
            throw FlowAborted();
        if (attempt > 1)
            wait_abortable(VERIFY_GAP, abort, *access.clock);
        say(progress, QStringLiteral("重新連線確認（第 %1 次）…").arg(attempt));

        std::unique_ptr<LoraLink> candidate;
        try {
            candidate = std::make_unique<LoraLink>(port, *rate, access);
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
        throw FlowError(QStringLiteral("寫入後重連失敗（%1）。").arg(or_no_answer(last_answer)), Changed::params);

    ModuleParams back;
    try {
        back = read_params(*link, progress, abort);
    } catch (...) {
        link->close();
        throw;
    }

    // Skipping what the read-back lacks would turn a module that stopped reporting a value into a
    // match: only a read-back that holds every required key proves anything.
    std::vector<Key> missing;
    for (Key k : required)
        if (!back.has(k))
            missing.push_back(k);
    if (!missing.empty()) {
        link->close();
        throw FlowError(QStringLiteral("寫入後讀回的參數不完整（缺：%1），無法確認是否寫入成功。").arg(names(missing)),
                        Changed::params);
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
    return {std::move(link), back, mismatches};
}

} // namespace tavimor
