#include "server_address.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace tavimor {

namespace {

const QString PASSWORD_REFUSED = QStringLiteral(
    "公司紀錄伺服器的網址裡不能放密碼：Tavimor 不存、不顯示密碼。請把密碼放在 PostgreSQL 的密碼檔"
    "（Windows：%APPDATA%\\postgresql\\pgpass.conf；其他系統：~/.pgpass）或環境變數 PGPASSWORD，網址只寫帳號。");

// What a keyword's value may be.
enum class Kind {
    path,   // a file or folder of this computer
    name,   // a user name of this computer
    choice, // one of the listed words
    flag,   // 0 or 1
    count,  // a whole number, 0 or more
    wait,   // seconds to wait for the server, 1 or more (0 would wait for ever)
};

struct Keyword {
    const char *key;
    Kind kind;
    const char *choices = nullptr; // choice: the words, "|" between them
};

const Keyword KEYWORDS[] = {
    {"sslmode", Kind::choice, "disable|allow|prefer|require|verify-ca|verify-full"},
    {"sslrootcert", Kind::path},
    {"sslcert", Kind::path},
    {"sslkey", Kind::path},
    {"sslcrl", Kind::path},
    {"sslcrldir", Kind::path},
    {"sslsni", Kind::flag},
    {"ssl_min_protocol_version", Kind::choice, "TLSv1|TLSv1.1|TLSv1.2|TLSv1.3"},
    {"ssl_max_protocol_version", Kind::choice, "TLSv1|TLSv1.1|TLSv1.2|TLSv1.3"},
    {"gssencmode", Kind::choice, "disable|prefer|require"},
    {"channel_binding", Kind::choice, "disable|prefer|require"},
    {"requirepeer", Kind::name},
    {"passfile", Kind::path},
    {"connect_timeout", Kind::wait},
    {"keepalives", Kind::flag},
    {"keepalives_idle", Kind::count},
    {"keepalives_interval", Kind::count},
    {"keepalives_count", Kind::count},
    {"tcp_user_timeout", Kind::count},
    {"target_session_attrs", Kind::choice, "any|read-write|read-only|primary|standby|prefer-standby"},
};

// The keywords that go into the connection's own fields rather than its further settings.
const char *const FIELDS[] = {"host", "port", "dbname", "user"};

const Keyword *keyword(const QString &key)
{
    for (const Keyword &k : KEYWORDS)
        if (key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

bool is_field(const QString &key)
{
    return std::any_of(std::begin(FIELDS), std::end(FIELDS), [&key](const char *f) { return key == QLatin1String(f); });
}

QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A password in `text` in any spelling: "password=" (also "sslpassword="), or a user and a
// password before an "@" in an address inside it; looked for again after each decoding, so that
// one encoded twice is found all the same.
bool holds_password(QString text)
{
    static const QRegularExpression written(QStringLiteral(R"(password\s*=|://[^/?#@]*:[^/?#@]*@)"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (int round = 0; round < 4; ++round) {
        if (written.match(text).hasMatch())
            return true;
        const QString once = decoded(text);
        if (once == text)
            break;
        text = once;
    }
    return false;
}

// A key that, in any spelling or encoding, names a password.
bool names_password(QString key)
{
    for (int round = 0; round < 4; ++round) {
        if (key.contains(QLatin1String("password"), Qt::CaseInsensitive))
            return true;
        const QString once = decoded(key);
        if (once == key)
            break;
        key = once;
    }
    return false;
}

bool has_control(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A key as a message may show it: control characters as their code.
QString shown_key(const QString &key)
{
    QString out;
    for (QChar c : key)
        out += c.category() == QChar::Other_Control ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    return out;
}

bool whole_number(const QString &value, qint64 *n)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(value).hasMatch())
        return false;
    *n = value.toLongLong();
    return true;
}

// What is wrong with the value of `k`, or nothing.
QString value_fault(const Keyword &k, const QString &value)
{
    const QString key = QLatin1String(k.key);
    qint64 n = 0;
    switch (k.kind) {
    case Kind::path:
    case Kind::name:
        // Qt's PostgreSQL driver turns every ";" of these settings into a blank.
        if (value.contains(QLatin1Char(';')))
            return QStringLiteral("公司紀錄伺服器網址裡「%1」的值有分號「;」，PostgreSQL 驅動程式會把它換成空格而找錯地方。"
                                  "請把檔案放到名稱沒有分號的資料夾。")
                .arg(key);
        return {};
    case Kind::choice: {
        const QStringList words = QString::fromLatin1(k.choices).split(QLatin1Char('|'));
        if (words.contains(value))
            return {};
        return QStringLiteral("公司紀錄伺服器網址裡「%1」的值「%2」不對，可用：%3。").arg(key, value, words.join(QStringLiteral("、")));
    }
    case Kind::flag:
        if (value == QLatin1String("0") || value == QLatin1String("1"))
            return {};
        return QStringLiteral("公司紀錄伺服器網址裡「%1」的值要是 0 或 1。").arg(key);
    case Kind::count:
        if (whole_number(value, &n))
            return {};
        return QStringLiteral("公司紀錄伺服器網址裡「%1」的值要是 0 以上的整數。").arg(key);
    case Kind::wait:
        if (whole_number(value, &n) && n >= 1)
            return {};
        return QStringLiteral("公司紀錄伺服器網址裡「%1」的值要是 1 以上的秒數（0 會一直等下去）。").arg(key);
    }
    return {};
}

const QString NOT_AN_ADDRESS = QStringLiteral("公司紀錄伺服器要寫成 postgresql://帳號@主機:埠/資料庫 的網址（例如 "
                                              "postgresql://installer@db.example.com/tavimor?sslmode=require）。");

} // namespace

const QStringList &server_keywords()
{
    static const QStringList all = [] {
        QStringList keys;
        for (const char *f : FIELDS)
            keys << QLatin1String(f);
        for (const Keyword &k : KEYWORDS)
            keys << QLatin1String(k.key);
        return keys;
    }();
    return all;
}

bool server_address_has_password(const QString &text)
{
    if (holds_password(text))
        return true;
    QString rest = text;
    QString query;
    if (const int q = static_cast<int>(rest.indexOf(QLatin1Char('?'))); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    // "user:password@host" in the part before the path, the colon written or encoded.
    const int scheme = static_cast<int>(rest.indexOf(QLatin1String("://")));
    const QString authority = rest.mid(scheme < 0 ? 0 : scheme + 3).section(QLatin1Char('/'), 0, 0);
    if (const int at = static_cast<int>(authority.lastIndexOf(QLatin1Char('@'))); at >= 0)
        if (decoded(authority.left(at)).contains(QLatin1Char(':')))
            return true;
    const QStringList items = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    return std::any_of(items.begin(), items.end(), [](const QString &item) { return names_password(item.section(QLatin1Char('='), 0, 0)); });
}

QString parse_server_address(const QString &given, ServerAddress *out)
{
    const QString text = given.trimmed();
    *out = ServerAddress{};
    // A password is looked for first, so that no later message shows it.
    if (server_address_has_password(text))
        return PASSWORD_REFUSED;
    QString rest;
    for (const char *scheme : {"postgresql://", "postgres://"})
        if (text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            rest = text.mid(static_cast<int>(qstrlen(scheme)));
    if (rest.isNull())
        return NOT_AN_ADDRESS;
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

    // The settings after "?": each key, decoded, is one of the keywords as written, given once,
    // with a value; passwords were refused above in every spelling.
    QSet<QString> seen;
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int eq = static_cast<int>(item.indexOf(QLatin1Char('=')));
        const QString key = decoded(eq < 0 ? item : item.left(eq));
        const Keyword *k = keyword(key);
        if (!k && !is_field(key))
            return QStringLiteral("公司紀錄伺服器網址裡的「%1」不是 Tavimor 認得的連線設定。可用：%2。")
                .arg(shown_key(key), server_keywords().join(QStringLiteral("、")));
        if (eq < 0)
            return QStringLiteral("公司紀錄伺服器網址裡的「%1」後面少了「=值」。").arg(key);
        if (seen.contains(key))
            return QStringLiteral("公司紀錄伺服器網址裡的「%1」寫了兩次。").arg(key);
        seen.insert(key);
        const QString value = decoded(item.mid(eq + 1));
        if (value.isEmpty())
            return QStringLiteral("公司紀錄伺服器網址裡的「%1」沒有值。").arg(key);
        if (has_control(value))
            return QStringLiteral("公司紀錄伺服器網址裡「%1」的值有控制字元（例如換行），不是合法的值。").arg(key);
        if (key == QLatin1String("host"))
            a.host = value;
        else if (key == QLatin1String("port"))
            port_text = value;
        else if (key == QLatin1String("dbname"))
            a.database = value;
        else if (key == QLatin1String("user"))
            a.user = value;
        else if (const QString fault = value_fault(*k, value); !fault.isEmpty())
            return fault;
        else
            a.options.emplace_back(key, value);
    }
    for (const auto &[what, part] : {std::pair{QStringLiteral("主機"), a.host}, std::pair{QStringLiteral("資料庫"), a.database},
                                     std::pair{QStringLiteral("帳號"), a.user}})
        if (has_control(part))
            return QStringLiteral("公司紀錄伺服器網址的%1裡有控制字元（例如換行）。").arg(what);
    if (!port_text.isEmpty()) {
        qint64 n = 0;
        a.port = whole_number(port_text, &n) ? static_cast<int>(n) : -1;
        if (a.port < 1 || a.port > 65535)
            return QStringLiteral("公司紀錄伺服器網址的埠「%1」不是 1~65535 的數字。").arg(port_text);
    }
    a.text = text;
    *out = a;
    return {};
}

} // namespace tavimor
