#include "flows.h"

#include "errors.h"
#include "membership.h"
#include "password.h"
#include "write_verify.h"

#include <QRegularExpression>
#include <functional>
#include <stdexcept>

namespace tavimor {

namespace {

const QString MISSING_PASSWORD = QStringLiteral("已開加密但缺少密碼（程式內部錯誤，請回報）");

const QString ID_RESCUE = QStringLiteral(
    "請先恢復出廠（長按 Reset，或用「檢查這台／救援」頁的按鈕），然後回對應的情境頁（一對一／一對多／中繼）"
    "把這台整台重寫——恢復出廠會清掉頻道與距離設定，只在本頁重設配對碼是通不了的。");

// The module's serial rate in bps. A code outside BAUD_LIST means the module reports something
// this tool does not understand; writing it back (or any other rate) could leave the module
// unreachable, so refuse.
int module_rate(const ModuleParams &readout)
{
    const std::optional<int> rate = baud_of_code(readout.buad.value_or(-1));
    if (!rate)
        throw FlowError(
            QStringLiteral("模組回報的鮑率代碼 %1 不在支援清單內，不改寫以免寫壞。請先恢復出廠再試。")
                .arg(readout.buad.value_or(-1)));
    return *rate;
}

// Values the flow takes over from the module and writes back: one the parameter model refuses to
// write would be refused by the module too, so the flow stops before anything is written and names
// it. These are the module's values, not the user's choice.
void require_writable(const ModuleParams &p)
{
    if (const std::optional<Key> k = invalid_key(p))
        throw FlowError(QStringLiteral("模組回報的「%1」是 %2，超出可寫入的範圍；請先恢復預設值再設定。")
                            .arg(param_name(*k), p.text(*k).value_or(QStringLiteral("（無）"))));
}

// The 13 writable values of a read-out (drops rssi).
ModuleParams writable(const ModuleParams &readout)
{
    ModuleParams p;
    for (Key k : WRIT_ORDER) {
        if (is_text_key(k)) {
            if (auto v = readout.text(k))
                p.set_text(k, *v);
        } else if (auto v = readout.num(k)) {
            p.set_num(k, *v);
        }
    }
    return p;
}

// What a flow decided to write, with what the module reported when the flow read it first
// (absent when it wrote without reading): the read-back must show at least as much.
struct Write {
    ModuleParams params;
    std::optional<ModuleParams> before;
    Changed changed = Changed::nothing; // a new radio password set while preparing
};

// What a read-then-write flow did: the values written, what the module held before and what it read
// back after the write.
struct Written {
    ModuleParams params;
    std::optional<ModuleParams> before;
    ModuleParams readback;
};

// What `prepare` of a read-then-write flow read from the module, kept as soon as it was read.
using ReadOut = std::optional<ModuleParams>;

// The flows that read and then write: on a link in command mode, let `prepare` read the module
// (into its `ReadOut`) and decide what to write, then write and verify. Until the write starts, any
// failure first leaves command mode and closes the link ("AT+EXIT", then close), so the module is
// never left mid-way. `prepare` returns nothing when there is nothing to write; it has then ended
// the link itself. Every failure after the read carries what the module held before, so that the
// caller can tell which module may have changed: the write's, and one of `prepare` itself after it
// changed something (a new radio password).
std::optional<Written> read_then_write(std::unique_ptr<LoraLink> link, const Progress &progress, AbortEvent *abort,
                                       const std::function<std::optional<Write>(LoraLink &, ReadOut &)> &prepare)
{
    ReadOut held;
    std::optional<Write> w;
    try {
        w = prepare(*link, held);
    } catch (const FlowFailure &e) {
        bail(*link);
        if (held)
            e.rethrow_with(Changed::nothing, std::nullopt, writable(*held));
        throw;
    } catch (...) {
        bail(*link);
        throw;
    }
    if (!w)
        return std::nullopt;
    try {
        const ModuleParams back =
            writ_and_verify(*link, link->port(), w->params, w->before, w->changed, progress, abort);
        return Written{w->params, w->before, back};
    } catch (const FlowFailure &e) {
        if (held)
            e.rethrow_with(Changed::nothing, std::nullopt, writable(*held));
        throw;
    }
}

// True when the module already belongs to a group other than the one `node` is written for: it is
// neither fresh from the factory nor of this group (its channel and pairing code). A node that is
// no plan's node belongs to no group and asks nothing.
bool other_group(const ModuleParams &readout, const ModuleParams &node)
{
    const std::optional<Membership> target = membership_of(node);
    if (!target)
        return false;
    const ModuleIdentity held = identify(readout);
    switch (held.kind) {
    case ModuleKind::factory:
        return false;
    case ModuleKind::pair_code: // given this code on the pairing-code page: of this group but its channel
        return target->relay || held.code != target->code;
    case ModuleKind::plan_role:
        return !Membership{held.relay, held.channel, held.code, {}}.same_group(*target);
    case ModuleKind::custom:
        break;
    }
    return true;
}

bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

} // namespace

namespace {

// A scenario write on a link in command mode; `given` is the module's complete read-out when the
// caller already has it (it is then not read again).
FlowResult write_node(std::unique_ptr<LoraLink> link, const std::optional<ModuleParams> &given,
                      const ModuleParams &params, const Progress &progress, AbortEvent *abort,
                      const std::optional<QString> &password, bool keep_serial, const Others &others, bool force,
                      const std::optional<ModuleParams> &warned, PortState *state)
{
    std::optional<QString> replaced;
    std::optional<bool> already_held;
    const auto prepare = [&](LoraLink &link, ReadOut &held) {
        ModuleParams p = params;
        ModuleParams readout;
        const bool reads_first = keep_serial || !others.empty();
        if (reads_first) {
            readout = given ? *given : read_full(link, progress, abort);
            held = readout;
            already_held = holds_node(readout, params);
        }

        // A confirmation holds for the module it was given for: the one that showed these very
        // values. Another module in its place is asked about again.
        const bool confirmed = force && (!warned || writable(*warned) == writable(readout));
        for (const auto &[name, node] : others) {
            if (!holds_node(readout, node))
                continue;
            if (!confirmed) {
                const QString note = shared_roles_note(readout, name);
                throw FlowError::conflict(
                    CONFLICT_MARK
                        + QStringLiteral("「%1」了%2——是不是忘了換接下一台？\n"
                                         "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")
                              .arg(name, note),
                    writable(readout),
                    Question{CONFLICT_MARK + QStringLiteral("「%1」了——是不是忘了換接下一台？").arg(name), note});
            }
            // A forced write takes that role away, unless the node being written shares it.
            if (!holds_node(params, node)) {
                replaced = name;
                break;
            }
        }
        // A write of one node of a plan (the other nodes given) also asks before it takes a module
        // out of another group.
        if (!confirmed && !others.empty() && !replaced && other_group(readout, params))
            throw FlowError::conflict(QStringLiteral("⚠ 這台目前是%1，不是這一組的——是不是接錯台了？\n"
                                                     "若確定要把它改寫進這一組，再按一次「寫入這台」。")
                                          .arg(module_text(readout)),
                                      writable(readout),
                                      Question{QStringLiteral("⚠ 這台不是這一組的——是不是接錯台了？"),
                                               QStringLiteral("這台目前是%1。").arg(module_text(readout))});

        if (keep_serial) {
            const int rate = module_rate(readout);
            if (readout.buad != p.buad) {
                p.buad = readout.buad;
                say(progress, QStringLiteral("保留這台原本的鮑率 %1 bps").arg(rate));
            }
            if (readout.uamf != 2)
                say(progress, QStringLiteral("通訊格式修正為 8N1"));
            p.uamf = 2;
        }

        Changed changed = Changed::nothing;
        if (p.uspw == 1) {
            if (!password || password->isEmpty())
                throw FlowError(MISSING_PASSWORD);
            say(progress, QStringLiteral("處理無線密碼（同組要同密碼才通）…"));
            changed = ensure_password(link, password, progress, abort, std::nullopt, passwords_of(state));
        }
        return std::optional<Write>(
            Write{p, reads_first ? std::optional<ModuleParams>(readout) : std::nullopt, changed});
    };

    std::optional<Written> written;
    try {
        written = read_then_write(std::move(link), progress, abort, prepare);
    } catch (const FlowFailure &e) {
        // The row of the role this press was taking away reads this, whatever came of the write.
        if (replaced)
            e.rethrow_with(Changed::nothing, replaced);
        throw;
    }

    FlowResult result;
    result.verified = true;
    result.baud = baud_of_code(*written->params.buad);
    result.uamf = written->params.uamf;
    result.replaced = replaced;
    result.already_held = already_held;
    result.before = written->before;
    result.readback = written->readback;
    return result;
}

} // namespace

FlowResult flow_write_node(const QString &port, const ModuleParams &params, const Progress &progress,
                           AbortEvent *abort, const std::optional<QString> &password, bool keep_serial,
                           const Others &others, bool force, const std::optional<ModuleParams> &warned,
                           PortState *state)
{
    (void)writ_cmd(params); // validation only: an invalid set fails before the port is opened
    return write_node(connect(port, progress, abort, state), std::nullopt, params, progress, abort, password,
                      keep_serial, others, force, warned, state);
}

FlowResult flow_write_found(std::unique_ptr<LoraLink> link, const std::optional<ModuleParams> &readout,
                            const ModuleParams &params, const Progress &progress, AbortEvent *abort,
                            const std::optional<QString> &password, const Others &others, PortState *state,
                            bool force, const std::optional<ModuleParams> &warned)
{
    try {
        (void)writ_cmd(params);
    } catch (...) {
        bail(*link);
        throw;
    }
    return write_node(std::move(link), readout, params, progress, abort, password, true, others, force,
                      force ? warned : std::nullopt, state);
}

FlowResult flow_set_baud(const QString &port, int baud, const Progress &progress, AbortEvent *abort, PortState *state)
{
    const std::optional<int> code = baud_code(baud);
    if (!code)
        throw FlowError(QStringLiteral("不支援的鮑率：%1").arg(baud));

    const std::optional<Written> written = read_then_write(connect(port, progress, abort, state), progress, abort, [&](LoraLink &link, ReadOut &held) {
        const ModuleParams readout = read_full(link, progress, abort);
        held = readout;
        ModuleParams p = writable(readout);
        p.buad = *code;
        p.uamf = 2;
        if (state)
            state->set_preferred_baud(baud);
        const int present = module_rate(readout);

        if (readout.buad == code && readout.uamf == 2) {
            say(progress, QStringLiteral("這台已經是 %1 bps / 8N1，不用改。").arg(baud));
            link.at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, abort);
            link.close();
            return std::optional<Write>();
        }
        say(progress, QStringLiteral("目前 %1 bps → 改成 %2 bps…").arg(present).arg(baud));
        require_writable(p);
        return std::optional<Write>(Write{p, readout});
    });

    FlowResult result;
    result.verified = true;
    result.unchanged = !written;
    result.baud = baud;
    if (written) {
        result.before = written->before;
        result.readback = written->readback;
    }
    return result;
}

FlowResult flow_set_id(const QString &port, const std::optional<QString> &addr, const std::optional<QString> &ntid,
                       std::optional<bool> encrypt, const std::optional<QString> &password,
                       const Progress &progress, AbortEvent *abort, PortState *state)
{
    if (addr && !matches(QStringLiteral("[0-9a-f]{4}"), *addr))
        throw FlowError(QStringLiteral("位址需 4 位 16 進位（0-9 a-f）"));
    if (ntid && !matches(QStringLiteral("[0-9a-f]{2}"), *ntid))
        throw FlowError(QStringLiteral("網路 ID 需 2 位 16 進位（0-9 a-f）"));
    if (!addr && !ntid && !encrypt)
        throw FlowError(QStringLiteral("沒有要改的項目"));

    const std::optional<Written> written = read_then_write(connect(port, progress, abort, state), progress, abort, [&](LoraLink &link, ReadOut &held) {
        const ModuleParams readout = read_full(link, progress, abort);
        held = readout;
        (void)module_rate(readout); // the reconnection after the write needs a known rate
        ModuleParams p = writable(readout);
        if (addr)
            p.addr = *addr;
        if (ntid)
            p.ntid = *ntid;
        if (readout.usad == 0) {
            say(progress, QStringLiteral("此台未開位址過濾，一併開啟（配對碼才會生效）…"));
            p.usad = 1;
        }
        if (encrypt == true) {
            if (!password || password->isEmpty())
                throw FlowError(MISSING_PASSWORD);
            p.uspw = 1;
        } else if (encrypt == false && readout.uspw != 0) {
            say(progress, QStringLiteral("這台原本有開加密，依選項關閉…"));
            p.uspw = 0;
        }
        require_writable(p);
        Changed changed = Changed::nothing;
        if (encrypt == true) {
            say(progress, QStringLiteral("處理無線密碼（同組要同密碼才通）…"));
            changed = ensure_password(link, password, progress, abort, ID_RESCUE, passwords_of(state));
        }
        return std::optional<Write>(Write{p, readout, changed});
    });

    FlowResult result;
    result.verified = true;
    result.before = written->before;
    result.readback = written->readback;
    return result;
}

FlowResult flow_factory(const QString &port, const Progress &progress, AbortEvent *abort, PortState *state)
{
    // Links are closed by their destructors on failure, never with an exit command. From the reset
    // command on, the module may have lost its settings whatever happens next: every failure says so.
    // Its scans share one state, one of its own when none is given.
    PortState own;
    if (!state)
        state = &own;
    FlowResult result;
    std::unique_ptr<LoraLink> link = connect(port, progress, abort, state);
    // What the module held, so that the window knows which module lost its settings. A module that
    // cannot even report them is the one a reset is for: it is reset all the same.
    try {
        result.before = writable(read_params(*link, progress, abort));
    } catch (const FlowError &) {
        say(progress, QStringLiteral("讀不到這台原本的設定，直接清除"));
    }
    progress.phase(FlowPhase::writing); // the reset command: from here on the module may lose its settings
    say(progress, QStringLiteral("清除模組設定…"));
    const auto reset = [&] {
        link->at(QStringLiteral("AT+DEFA"), 1.5, std::nullopt, abort);
        link->close();
        link.reset();
        wait_abortable(REST_WAIT, abort, state->clock());

        const ModuleParams defaults = DEFAULTS();
        say(progress, QStringLiteral("套用預設值（台灣頻段 %1 MHz）…").arg(*defaults.tfrq));
        flow_write_node(port, defaults, progress, abort, std::nullopt, false, {}, false, std::nullopt, state);

        link = connect(port, progress, abort, state);
        result.readout = read_params(*link, progress, abort);
        link->at(QStringLiteral("AT+EXIT"), 0.8, std::nullopt, abort);
        link->close();
    };
    try {
        after_change(Changed::defaults, reset);
    } catch (const FlowFailure &e) {
        e.rethrow_with(Changed::nothing, std::nullopt, result.before);
    }
    result.readback = result.readout;
    return result;
}

namespace bound {

namespace {

// A flow of its own talks to whatever module is on the port now: what the links of the flow
// before learnt of theirs does not carry over.
PortState *fresh(const FlowArgs &a)
{
    if (a.state)
        a.state->habits().forget();
    return a.state.get();
}

} // namespace

FlowResult flow_read_info(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    return tavimor::flow_read_info(a.port, progress, abort, fresh(a));
}

FlowResult flow_write_node(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    if (!a.params)
        throw std::invalid_argument("flow_write_node needs the node's parameters");
    return tavimor::flow_write_node(a.port, *a.params, progress, abort, a.password, a.keep_serial, a.others,
                                    a.force, a.warned, fresh(a));
}

FlowResult flow_set_baud(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    if (!a.baud)
        throw std::invalid_argument("flow_set_baud needs a baud rate");
    return tavimor::flow_set_baud(a.port, *a.baud, progress, abort, fresh(a));
}

FlowResult flow_set_id(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    return tavimor::flow_set_id(a.port, a.addr, a.ntid, a.encrypt, a.password, progress, abort, fresh(a));
}

FlowResult flow_factory(const FlowArgs &a, const Progress &progress, AbortEvent *abort)
{
    return tavimor::flow_factory(a.port, progress, abort, fresh(a));
}

} // namespace bound

Flow flow_for(FlowKind kind)
{
    switch (kind) {
    case FlowKind::read: return {kind, bound::flow_read_info};
    case FlowKind::write: return {kind, bound::flow_write_node};
    case FlowKind::baud: return {kind, bound::flow_set_baud};
    case FlowKind::id: return {kind, bound::flow_set_id};
    case FlowKind::factory: return {kind, bound::flow_factory};
    case FlowKind::link: break;
    }
    return {kind, {}};
}

} // namespace tavimor
