#include "server_address.h"

#include <QUrl>

namespace tavimor {

namespace {

const QString PASSWORD_REFUSED = QStringLiteral(
    "公司紀錄伺服器的網址裡不能放密碼：Tavimor 不存、不顯示密碼。請把密碼放在 PostgreSQL 的密碼檔"
    "（Windows：%APPDATA%\\postgresql\\pgpass.conf；其他系統：~/.pgpass）或環境變數 PGPASSWORD，網址只寫帳號。");

QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A value as the client library's key=value form reads it.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

QString parse_server_address(const QString &given, ServerAddress *out)
{
    const QString text = given.trimmed();
    *out = ServerAddress{};
    QString rest;
    for (const char *scheme : {"postgresql://", "postgres://"})
        if (text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            rest = text.mid(static_cast<int>(qstrlen(scheme)));
    if (rest.isNull())
        return QStringLiteral("公司紀錄伺服器要寫成 postgresql://帳號@主機:埠/資料庫 的網址（例如 "
                              "postgresql://installer@db.example.com/tavimor?sslmode=require）。");
    ServerAddress a;
    QString query;
    if (const int q = static_cast<int>(rest.indexOf(QLatin1Char('?'))); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    QString authority = rest;
    if (const int slash = static_cast<int>(rest.indexOf(QLatin1Char('/'))); slash >= 0) {
        authority = rest.left(slash);
        a.database = decoded(rest.mid(slash + 1));
    }
    if (const int at = static_cast<int>(authority.lastIndexOf(QLatin1Char('@'))); at >= 0) {
        const QString user_info = authority.left(at);
        if (user_info.contains(QLatin1Char(':')))
            return PASSWORD_REFUSED;
        a.user = decoded(user_info);
        authority = authority.mid(at + 1);
    }
    // "[::1]:5432", "host:5432", "host"; a socket folder is percent-encoded, so a colon is a port.
    QString port_text;
    if (authority.startsWith(QLatin1Char('['))) {
        const int end = static_cast<int>(authority.indexOf(QLatin1Char(']')));
        if (end < 0)
            return QStringLiteral("公司紀錄伺服器網址的主機位址少了「]」。");
        a.host = authority.mid(1, end - 1);
        if (authority.mid(end + 1).startsWith(QLatin1Char(':')))
            port_text = authority.mid(end + 2);
    } else if (const int colon = static_cast<int>(authority.lastIndexOf(QLatin1Char(':'))); colon >= 0) {
        a.host = decoded(authority.left(colon));
        port_text = authority.mid(colon + 1);
    } else {
        a.host = decoded(authority);
    }
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int eq = static_cast<int>(item.indexOf(QLatin1Char('=')));
        const QString key = decoded(eq < 0 ? item : item.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : decoded(item.mid(eq + 1));
        if (key == QLatin1String("password"))
            return PASSWORD_REFUSED;
        if (key == QLatin1String("host"))
            a.host = value;
        else if (key == QLatin1String("port"))
            port_text = value;
        else if (key == QLatin1String("dbname"))
            a.database = value;
        else if (key == QLatin1String("user"))
            a.user = value;
        else if (!key.isEmpty())
            a.options << key + QLatin1Char('=') + quoted(value);
    }
    if (!port_text.isEmpty()) {
        bool ok = false;
        a.port = port_text.toInt(&ok);
        if (!ok || a.port < 1 || a.port > 65535)
            return QStringLiteral("公司紀錄伺服器網址的埠「%1」不是 1~65535 的數字。").arg(port_text);
    }
    a.text = text;
    *out = a;
    return {};
}

} // namespace tavimor
