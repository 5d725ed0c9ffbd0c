#include "scan.h"

#include "abort_event.h"
#include "errors.h"
#include "parse.h"

#include <algorithm>
#include <vector>

namespace tavimor {

namespace {

void check_abort(AbortEvent *abort)
{
    if (abort && abort->is_set())
        throw FlowAborted();
}

// SCAN_BAUDS with the port's last good rate moved to the front.
std::vector<int> scan_order(const PortState *state)
{
    std::vector<int> order(SCAN_BAUDS.begin(), SCAN_BAUDS.end());
    const std::optional<int> preferred = state ? state->preferred_baud() : std::nullopt;
    if (preferred) {
        for (auto it = order.begin(); it != order.end(); ++it) {
            if (*it == *preferred) {
                order.erase(it);
                order.insert(order.begin(), *preferred);
                break;
            }
        }
    }
    return order;
}

// One rate's worth of "+++": the module is in command mode when this returns true.
bool try_enter(LoraLink &link, bool first_rate, AbortEvent *abort)
{
    auto [ok, reply] = link.enter_cmd(abort);
    if (!ok && !is_blank(reply)) {
        // Something answered, but not with the command-mode reply: perhaps the module is already
        // in command mode and took "+++" as a bad command.
        link.at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, abort);
        ok = link.enter_cmd(abort).first;
    }
    if (!ok && first_rate)
        ok = link.enter_cmd(abort).first;
    return ok;
}

} // namespace

std::unique_ptr<LoraLink> connect(const QString &port, const Progress &progress, AbortEvent *abort, PortState *state,
                                  int *aborted_at)
{
    if (port.trimmed().isEmpty())
        throw FlowError(QStringLiteral("請先選擇 COM 埠"));
    progress.phase(FlowPhase::connecting);

    const std::vector<int> order = scan_order(state);
    std::optional<QString> last_failure;
    for (size_t i = 0; i < order.size(); ++i) {
        const int rate = order[i];
        check_abort(abort);
        say(progress, QStringLiteral("嘗試連線 %1 @ %2…").arg(port, QString::number(rate)));

        std::unique_ptr<LoraLink> link;
        try {
            link = std::make_unique<LoraLink>(port, rate, access_of(state));
            if (state) // the module this flow talks to, as its links before this one knew it
                link->learn(state->habits().get());
        } catch (const PortError &e) {
            // A port that will not open at one rate will not open at another: stop here.
            QString message = QStringLiteral("無法開啟 %1（%2）。請確認：線有插好、沒被其他程式佔用。").arg(port, e.message());
            if (!e.hint().isEmpty())
                message += QLatin1Char('\n') + e.hint();
            throw FlowError(message);
        }

        try {
            if (try_enter(*link, i == 0, abort)) {
                if (state) {
                    state->set_preferred_baud(rate);
                    link->keep_habits_in(&state->habits());
                }
                say(progress, QStringLiteral("已連上模組（%1 bps）").arg(rate));
                return link;
            }
        } catch (const FlowAborted &) {
            link->close();
            if (aborted_at)
                *aborted_at = rate;
            throw;
        } catch (const PortError &e) {
            last_failure = e.message();
        }
        link->close();
    }

    QString message = NOT_FOUND_MESSAGE;
    if (last_failure)
        message += QStringLiteral("\n（%1）").arg(*last_failure);
    throw FlowError(message);
}

ModuleParams read_params(LoraLink &link, const Progress &progress, AbortEvent *abort)
{
    progress.phase(FlowPhase::reading);
    say(progress, QStringLiteral("讀取模組設定…"));
    const QString read_reply = link.at(QStringLiteral("AT+READ=<0000>"), 3.0, std::nullopt, abort);
    ModuleParams out;
    if (std::optional<ModuleParams> record = parse_read_csv(read_reply)) {
        out = *record;
    } else {
        say(progress, QStringLiteral("讀取模組設定（備用方式）…"));
        const QString quey_reply = link.at(QStringLiteral("AT+QUEY"), QUEY_TOTAL, std::nullopt, abort);
        // The QUEY reply goes first so that its labels win over any found in the READ reply.
        out = parse_query_block(quey_reply + QLatin1Char('\n') + read_reply);
    }

    for (Key k : WRIT_ORDER) {
        if (out.has(k))
            continue;
        const QString name = key_name(k).toUpper();
        const QString reply = link.at(QStringLiteral("AT+%1=?").arg(name), std::nullopt, std::nullopt, abort);
        if (k == Key::addr || k == Key::ntid) {
            if (std::optional<QString> v = single_hex(reply, name, k == Key::addr ? 4 : 2))
                out.set_text(k, *v);
        } else if (std::optional<int> v = single_int(reply, name)) {
            out.set_num(k, *v);
        }
    }
    normalize_freqs(out);
    return out;
}

ModuleParams read_full(LoraLink &link, const Progress &progress, AbortEvent *abort)
{
    ModuleParams out = read_params(link, progress, abort);
    QStringList missing;
    for (Key k : WRIT_ORDER)
        if (!out.has(k))
            missing << param_name(k);
    if (!missing.isEmpty())
        throw FlowError(QStringLiteral("讀不到模組的完整參數（缺 %1），不改寫以免寫壞。請重試。")
                            .arg(missing.join(QStringLiteral("、"))));
    return out;
}

FlowResult flow_read_info(const QString &port, const Progress &progress, AbortEvent *abort, PortState *state)
{
    // On any failure the link is closed (by its destructor) without the exit command.
    std::unique_ptr<LoraLink> link = connect(port, progress, abort, state);
    ModuleParams out = read_params(*link, progress, abort);
    out.rssi = single_int(link->at(QStringLiteral("AT+RSSI=?"), std::nullopt, std::nullopt, abort),
                           QStringLiteral("RSSI"));
    link->at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, abort);
    link->close();
    // A module that answered "+++" but reported nothing is not a module read: an empty read-out
    // would explain, and keep, settings nobody saw.
    if (std::none_of(WRIT_ORDER.begin(), WRIT_ORDER.end(), [&](Key k) { return out.has(k); }))
        throw FlowError(EMPTY_READ_MESSAGE);
    FlowResult result;
    result.readout = out;
    return result;
}

} // namespace tavimor
