#include "server_failure.h"

#include <QStringList>

namespace tavimor {

namespace {

bool has(const QString &text, std::initializer_list<const char *> parts)
{
    for (const char *part : parts)
        if (text.contains(QLatin1String(part), Qt::CaseInsensitive))
            return true;
    return false;
}

QString or_else(const QString &value, const QString &otherwise)
{
    return value.isEmpty() ? otherwise : QStringLiteral("「%1」").arg(value);
}

// A host that is a folder holds the server's socket; libpq's default is one too.
bool is_folder(const QString &host)
{
    return host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'));
}

} // namespace

ServerFailure server_failure_of(const QString &text)
{
    // The more particular texts first: a certificate "does not exist", a pg_hba.conf line "SSL off".
    if (has(text, {"certificate verify failed", "root certificate file", "server certificate for", "does not match host name",
                   "certificate has expired", "self-signed certificate", "self signed certificate"}))
        return ServerFailure::tls_certificate;
    if (has(text, {"server does not support ssl", "ssl is not enabled on the server", "ssl support is not compiled in",
                   "ssl was required"}))
        return ServerFailure::tls_unsupported;
    if (has(text, {"ssl connection is required", "requires ssl", "connection requires ssl"})
        || (has(text, {"no pg_hba.conf entry"}) && has(text, {"ssl off", "no encryption"})))
        return ServerFailure::tls_required;
    if (has(text, {"no pg_hba.conf entry", "pg_hba.conf rejects", "permission denied for database",
                   "does not have connect privilege", "peer authentication failed", "ident authentication failed",
                   "is not permitted to log in"}))
        return ServerFailure::not_allowed;
    if (has(text, {"no password supplied", "password is required"}))
        return ServerFailure::no_password;
    if (has(text, {"password authentication failed", "scram authentication failed", "md5 authentication failed"}))
        return ServerFailure::wrong_password;
    if (has(text, {"role \""}) && has(text, {"does not exist"}))
        return ServerFailure::no_role;
    if (has(text, {"database \""}) && has(text, {"does not exist"}))
        return ServerFailure::no_database;
    if (has(text, {"could not translate host name", "name or service not known", "nodename nor servname",
                   "temporary failure in name resolution", "no address associated with hostname", "unknown host"}))
        return ServerFailure::unknown_host;
    if (has(text, {"connection refused"}))
        return ServerFailure::refused;
    if (has(text, {"timeout expired", "timed out"}))
        return ServerFailure::timeout;
    if (has(text, {"too many clients", "connection slots are reserved", "the database system is starting up",
                   "the database system is shutting down", "the database system is in recovery mode",
                   "the database system is not yet accepting connections"}))
        return ServerFailure::unavailable;
    if (has(text, {"server closed the connection unexpectedly", "no connection to the server", "terminating connection",
                   "connection to server was lost", "could not receive data from server", "could not send data to server",
                   "eof detected"}))
        return ServerFailure::lost;
    if (has(text, {"no such file or directory"}) && has(text, {"socket"}))
        return ServerFailure::no_server_here;
    return ServerFailure::other;
}

QString server_failure_text(const QString &text, const ServerAddress &a)
{
    const QString database = or_else(a.database, QStringLiteral("網址裡的資料庫"));
    const QString user = or_else(a.user, QStringLiteral("這台電腦登入的帳號"));
    const QString host = or_else(a.host, QStringLiteral("網址裡的主機"));
    const QString place = is_folder(a.host) ? QStringLiteral("資料夾") : QStringLiteral("主機");
    QString plain;
    switch (server_failure_of(text)) {
    case ServerFailure::no_database:
        plain = QStringLiteral("公司紀錄伺服器上沒有%1這個資料庫。請核對網址最後的資料庫名稱，或請辦公室建立這個資料庫。").arg(database);
        break;
    case ServerFailure::no_role:
        plain = QStringLiteral("公司紀錄伺服器上沒有%1這個帳號。請核對網址裡 @ 前面的帳號，或請辦公室建立這個帳號。").arg(user);
        break;
    case ServerFailure::wrong_password:
        plain = QStringLiteral("公司紀錄伺服器不接受帳號%1的密碼。請核對這台電腦密碼檔（~/.pgpass，Windows："
                               "%APPDATA%\\postgresql\\pgpass.conf）裡這個帳號的那一行，或請辦公室告訴你正確的密碼。")
                    .arg(user);
        break;
    case ServerFailure::no_password:
        plain = QStringLiteral("公司紀錄伺服器要帳號%1的密碼，這台電腦卻沒有。請在密碼檔（~/.pgpass，Windows："
                               "%APPDATA%\\postgresql\\pgpass.conf）加一行「主機:埠:資料庫:帳號:密碼」，密碼請向辦公室要。")
                    .arg(user);
        break;
    case ServerFailure::not_allowed:
        plain = QStringLiteral("公司紀錄伺服器不讓帳號%1從這台電腦連進資料庫%2。請辦公室在伺服器的 pg_hba.conf "
                               "加上這台電腦與這個帳號，並給這個帳號連線的權限。")
                    .arg(user, database);
        break;
    case ServerFailure::tls_required:
        plain = QStringLiteral("公司紀錄伺服器只收加密連線。請在網址後面加上 ?sslmode=require（或辦公室給的設定）。");
        break;
    case ServerFailure::tls_unsupported:
        plain = QStringLiteral("網址要求加密連線，但公司紀錄伺服器（或這台電腦的 PostgreSQL 程式庫）不支援加密。"
                               "請問辦公室：伺服器要開啟 SSL，或網址的 sslmode 該怎麼寫。");
        break;
    case ServerFailure::tls_certificate:
        plain = QStringLiteral("公司紀錄伺服器的憑證驗證不過（網址要求驗證憑證）。請向辦公室要伺服器的根憑證放到這台電腦，"
                               "或問辦公室網址的 sslmode 該怎麼寫。");
        break;
    case ServerFailure::no_server_here:
        plain = QStringLiteral("在資料夾%1找不到公司紀錄伺服器：那裡沒有伺服器在執行。請核對網址裡的資料夾與埠，"
                               "或請辦公室確認伺服器已經啟動。")
                    .arg(host);
        break;
    case ServerFailure::refused:
        plain = QStringLiteral("公司紀錄伺服器的%1%2拒絕連線：那裡沒有伺服器在這個埠等候。請核對網址裡的%1與埠，"
                               "或請辦公室確認伺服器已經啟動、接受網路連線。")
                    .arg(place, host);
        break;
    case ServerFailure::timeout:
        plain = QStringLiteral("公司紀錄伺服器（%1%2）沒有在時限內回應。請確認這台電腦連得上公司網路（或 VPN），"
                               "或請辦公室確認伺服器開著、防火牆讓這個埠通過。")
                    .arg(place, host);
        break;
    case ServerFailure::unknown_host:
        plain = QStringLiteral("找不到公司紀錄伺服器的主機%1。請核對網址裡主機名稱的拼寫，並確認這台電腦連得上網路。").arg(host);
        break;
    case ServerFailure::unavailable:
        plain = QStringLiteral("公司紀錄伺服器暫時不收連線（正在啟動、關閉，或連線已滿），稍後再試。一直如此請告訴辦公室。");
        break;
    case ServerFailure::lost:
        plain = QStringLiteral("和公司紀錄伺服器的連線斷了，稍後再試。一直如此請確認網路，或告訴辦公室。");
        break;
    case ServerFailure::other:
        plain = QStringLiteral("連不上公司紀錄伺服器。請把括號裡的原文告訴辦公室。");
        break;
    }
    // The library's own words, on one line; a password this computer hands it is never repeated.
    QString detail = text.simplified();
    const QString password = qEnvironmentVariable("PGPASSWORD");
    if (!password.isEmpty())
        detail.replace(password, QStringLiteral("＊＊＊"));
    if (detail.isEmpty())
        return plain;
    return plain + QStringLiteral("（原文：%1）").arg(detail);
}

} // namespace tavimor
