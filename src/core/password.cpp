#include "password.h"

#include "abort_event.h"
#include "build_settings.h"
#include "errors.h"
#include "parse.h"
#include "plans.h"
#include "write_verify.h"

#include <QRegularExpression>
#include <QSet>

namespace tavimor {

namespace {

bool is_password_form(const std::optional<QString> &pw)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{8}")));
    return pw && form.match(*pw).hasMatch();
}

// A module that echoes its command would hand a password back inside its reply; blank out every
// known password before a reply reaches a message.
QString without_passwords(QString text, const QStringList &passwords)
{
    for (const QString &pw : passwords)
        text.replace(pw, QStringLiteral("********"), Qt::CaseInsensitive);
    return text;
}

// Whether the module holds `pw`: the proving command's answer says so, and that answer is its own.
// An answer that holds both a success and a refusal (the late line of an earlier reply met the
// module's own answer) proves nothing yet: the command goes out once more when the line has gone
// quiet, and that answer decides. The answer that decided goes to `reply`.
bool proves(LoraLink &link, const QString &pw, AbortEvent *abort, QString &reply)
{
    const QString cmd = QStringLiteral("AT+VFPW=<%1>").arg(pw);
    reply = link.at(cmd, 0.8, 0.08, abort);
    if (is_ambiguous(reply)) {
        link.quiet_down(abort);
        reply = link.at(cmd, 0.8, 0.08, abort);
        if (is_ambiguous(reply))
            return false;
    }
    return is_ok(reply);
}

} // namespace

QString factory_password()
{
    return QString::fromLatin1(build::FACTORY_PASSWORD_BYTES, sizeof build::FACTORY_PASSWORD_BYTES);
}

Changed ensure_password(LoraLink &link, const std::optional<QString> &target_pw, const Progress &progress,
                     AbortEvent *abort, const std::optional<QString> &rescue, PasswordCache *cache)
{
    const auto remember_pw = [cache](const QString &pw) {
        if (cache)
            cache->remember(pw);
    };
    if (!is_password_form(target_pw))
        throw FlowError(QStringLiteral("密碼格式錯誤（需 8 位 0-9a-f）"));
    const QString target = *target_pw;

    // Most likely first: a new module, a module already in this group, a module set earlier in
    // this run; then every group password this tool can derive.
    QStringList candidates;
    candidates << factory_password() << target;
    if (cache)
        candidates << cache->recent();
    for (int code = PAIR_MIN; code <= PAIR_MAX; ++code)
        candidates << pair_password(code);

    QSet<QString> tried;
    std::optional<QString> proven;
    for (const QString &pw : candidates) {
        if (tried.contains(pw))
            continue;
        if (abort && abort->is_set())
            throw FlowAborted();
        if (tried.size() == 2)
            say(progress, QStringLiteral("常用密碼不符，掃描本工具各配對碼的密碼…（最多幾十秒）"));
        tried.insert(pw);
        QString reply;
        if (proves(link, pw, abort, reply)) {
            proven = pw;
            remember_pw(pw);
            break;
        }
    }

    if (!proven) {
        QString message = QStringLiteral("這台模組的無線密碼不明，無法開啟加密。\n"
                                         "（模組原本的密碼本工具無從得知，這不是設定錯誤。）\n"
                                         "解法：把「加密」取消勾選再寫一次，其他功能完全不受影響。\n");
        if (rescue)
            message += *rescue;
        throw FlowError(message);
    }

    if (*proven == target)
        return Changed::nothing;
    progress.phase(FlowPhase::writing); // the first command that changes the module
    say(progress, QStringLiteral("設定本組密碼…"));
    const auto answer_of = [&](const QString &reply) {
        const QString answer = without_passwords(last_line(reply), candidates);
        return answer.isEmpty() ? QStringLiteral("無") : answer;
    };
    // From here on the module may carry the new password, whatever its answer says: a module that
    // took it can no longer talk to its old group.
    // An answer to the set command that holds both a success and a refusal does not tell: the proof
    // of the new password that follows it does.
    QString reply;
    after_change(Changed::password, [&] {
        reply = link.at(QStringLiteral("AT+STPW=<%1>").arg(target), std::nullopt, std::nullopt, abort);
    });
    if (!is_ok(reply) && !is_ambiguous(reply))
        throw FlowError(QStringLiteral("設定密碼失敗（回應：%1）。").arg(answer_of(reply)), Changed::password);
    QString proof;
    bool proven_now = false;
    after_change(Changed::password, [&] { proven_now = proves(link, target, abort, proof); });
    if (!proven_now)
        throw FlowError(QStringLiteral("新密碼設定後驗證不過（回應：%1）。").arg(answer_of(proof)), Changed::password);
    remember_pw(target);
    return Changed::password;
}

} // namespace tavimor
